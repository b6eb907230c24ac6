// The front ends' scan entries: a scanner made from a scan object sends
// nothing; its rows reach the result objects through slots the scanner
// keeps; a refusing result fails the call; a JSON table's invalid-request
// failure comes back for a retry.
#include "fs/client/fileclient/cc/table/api_scan.h"

#include <cerrno>
#include <memory>
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/table/api_common.h"
#include "tests/table/scanner_fixture.h"

namespace tyrn::fs::testing {
namespace {

using standin::Fault;

// A scan description that counts what the engine releases.
class TestScan final : public ApiCommonScan {
 public:
  TestScan(std::string start, std::string stop) : start_(std::move(start)), stop_(std::move(stop)) {
    startRef_ = StringRef(start_);
    stopRef_ = StringRef(stop_);
  }
  ApiCommonRowConstraint* getRowConstraint() override { return nullptr; }
  void releaseRowConstraint(ApiCommonRowConstraint*) override { released++; }
  FilterMsg* getFilterMsg() override { return nullptr; }
  void releaseFilterMsg(FilterMsg*) override { released++; }
  StringRef* getStartKey() override { return &startRef_; }
  StringRef* getStopKey() override { return &stopRef_; }
  void releaseStartKey(StringRef*) override { released++; }
  void releaseStopKey(StringRef*) override { released++; }
  bool getShouldFlush() override { return false; }
  bool getShouldDecompress() override { return false; }

  int released = 0;

 private:
  std::string start_, stop_;
  StringRef startRef_, stopRef_;
};

// Keeps the key of the row it was given; refuses keys named "bad".
class TestResult final : public ApiCommonResult {
 public:
  int parseScannedRow(ScannedRow& row, rowfmt::ParsedRow&, bool) override {
    key.assign(row.data, row.keyLength);
    return key == "bad" ? ENOMSG : 0;
  }
  int extractResult(const char*, const CompressedRow*) override { return 0; }
  std::string key;
};

struct Results {
  explicit Results(size_t n) {
    for (size_t i = 0; i < n; i++) {
      owned.push_back(std::make_unique<TestResult>());
      ptrs.push_back(owned.back().get());
    }
  }
  std::vector<std::unique_ptr<TestResult>> owned;
  std::vector<ApiCommonResult*> ptrs;
};

using ApiScanTest = ScannerTest;

TEST_P(ApiScanTest, ScannersSendNothingUntilRowsAreAskedFor) {
  OpenScanTable("api", {"m"});
  PutRows({"a", "b", "m", "n"});
  TestScan scan("b", "");
  std::unique_ptr<Scanner> s(apiCommonGetScanner(&scan, inode_, client_.get()));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(Calls(ScanProc), 0);
  EXPECT_EQ(scan.released, 3) << "keys and filter released, no constraint given";
  Results two(2);
  int got = 0;
  ASSERT_EQ(apiCommonScanNext(two.ptrs, inode_, s.get(), &got), 0);
  ASSERT_EQ(got, 1) << "never from two buffers in one call";
  EXPECT_EQ(two.owned[0]->key, "b");
  const ScannedRow* slots = s->slots_.data();
  ASSERT_EQ(apiCommonScanNext(two.ptrs, inode_, s.get(), &got), 0);
  ASSERT_EQ(got, 2);
  EXPECT_EQ(two.owned[0]->key, "m");
  EXPECT_EQ(two.owned[1]->key, "n");
  EXPECT_EQ(s->slots_.data(), slots) << "the slots are kept";
  ASSERT_EQ(apiCommonScanNext(two.ptrs, inode_, s.get(), &got), 0);
  EXPECT_EQ(got, 0);
}

TEST_P(ApiScanTest, ManyResultsAndARefusingResult) {
  OpenScanTable("many");
  auto keys = Keys("k", 5000);
  keys.push_back("bad");
  PutRows(keys);
  TestScan scan("", "");
  std::unique_ptr<Scanner> s(apiCommonGetScanner(&scan, inode_, client_.get()));
  Results many(5000);
  int got = 0;
  int total = 0;
  int err = 0;
  while ((err = apiCommonScanNext(many.ptrs, inode_, s.get(), &got)) == 0 && got > 0) total += got;
  EXPECT_EQ(err, ENOMSG);
  EXPECT_EQ(s->slots_.size(), 5000u);
  EXPECT_LE(total, 5000);
}

TEST_P(ApiScanTest, AJsonTablesInvalidRequestIsRetried) {
  standin::TableShape json;
  json.attr.set_json(true);
  json.families = {"x"};
  json.jsonPaths = {"doc.x"};
  MakeTable(std::string(kDir) + "/json", json);
  char* trail = nullptr;
  int err = 0;
  inode_ = client_->OpenTable("/tables/json", &trail, &err);
  free(trail);
  ASSERT_NE(inode_, nullptr) << err;
  OnAllNodes(ScanProc, Fault::Status(EINVAL), 0, 10);
  TestScan scan("", "");
  std::unique_ptr<Scanner> s(apiCommonGetScanner(&scan, inode_, client_.get()));
  Results one(1);
  int got = 0;
  EXPECT_EQ(apiCommonScanNext(one.ptrs, inode_, s.get(), &got), EAGAIN);
  EXPECT_EQ(got, 0);
}

INSTANTIATE_TEST_SUITE_P(Setups, ApiScanTest, ::testing::ValuesIn(kTableSetups), TableSetupName);

}  // namespace
}  // namespace tyrn::fs::testing
