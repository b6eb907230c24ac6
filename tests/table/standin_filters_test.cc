// Filters as the table servers receive and apply them: the envelope the
// filter language builds reaches the server byte for byte, kinds the server
// does not evaluate pass every row, and list, prefix, page and row filters
// pick the rows they name, in gets and in scans over two tablets.
#include <cerrno>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/table/api_put.h"
#include "fs/client/fileclient/cc/tableapi/tyrn_c_filtser.h"
#include "fs/common/arena.h"
#include "fs/proto/proto_io.h"
#include "fs/proto/table_rows.pb.h"
#include "tests/table/fake_put.h"
#include "tests/table/table_fixture.h"
#include "tests/tableapi/filter_bytes.h"

namespace tyrn::fs::testing {
namespace {

// Below "m", in the first tablet.
const std::vector<std::string> kFirstKeys = {"apple", "apricot", "banana", "cherry"};
const std::vector<std::string> kLastKeys = {"mango", "melon", "peach"};

std::string Joined(const std::vector<std::string>& keys) {
  std::string s;
  for (const std::string& k : keys) s += (s.empty() ? "" : " ") + k;
  return s;
}

// The envelope an expression yields.
FilterMsg Parsed(const std::string& text) {
  FilterSerializer ser(text.data(), static_cast<uint32_t>(text.size()));
  FilterMsg* msg = ser.parseFilter();
  FilterMsg out;
  EXPECT_NE(msg, nullptr) << text;
  if (msg) out = *msg;
  return out;
}

class StandinFiltersTest : public TableTest, public ::testing::WithParamInterface<TableSetup> {
 protected:
  void SetUp() override {
    Start(GetParam());
    if (HasFatalFailure()) return;
    standin::TableShape shape;
    shape.families = {"f"};
    shape.splitKeys = {"m"};
    inode_ = MakeAndOpenTable("filters", shape, &table_);
    ASSERT_NE(inode_, nullptr);
    for (const auto& t : tables().Tablets(table_)) tablets_.push_back(t.fid);
    ASSERT_EQ(tablets_.size(), 2u);
    std::vector<std::unique_ptr<FakePut>> rows;
    std::vector<ApiCommonPut*> v;
    for (const auto* keys : {&kFirstKeys, &kLastKeys}) {
      for (const std::string& k : *keys) {
        rows.push_back(std::make_unique<FakePut>(0, std::vector<Family>{{1, {{"q", 5, k}}}}));
        rows.back()->SetKey(k);
        rows.back()->cells_ = 1;
        rows.back()->rowSize_ = static_cast<int>(k.size() + 1);
        v.push_back(rows.back().get());
      }
    }
    ASSERT_EQ(apiCommonPutOrDelete(v, inode_, client_.get(), true, true, false), 0);
  }
  void TearDown() override {
    if (inode_ != nullptr) client_->Close(inode_, true);
    TableTest::TearDown();
  }

  // One scan request to tablet i from `start` with `filter`; the keys of
  // the rows it answered.
  int Scan(int i, const FilterMsg& filter, std::vector<std::string>* keys,
           ScanResponse* resp = nullptr, const std::string& start = "", uint32_t bufsz = 65536) {
    ScanRequest req;
    EXPECT_EQ(client_->AddCredentials(req.mutable_creds(), nullptr, nullptr), 0);
    req.set_startkey(start);
    req.set_bufsz(bufsz);
    req.mutable_constraint()->set_maxversions(1);
    *req.mutable_filter() = filter;
    ScanResponse own;
    if (!resp) resp = &own;
    char* data = nullptr;
    size_t size = 0;
    size_t copied = 0;
    int err = client_->DBScanRPC(inode_, &tablets_[static_cast<size_t>(i)], &req, resp, nullptr,
                                 nullptr, &data, &size, &copied);
    keys->clear();
    size_t at = 0;
    for (const ScanRow& row : resp->rows()) {
      keys->emplace_back(data + at, row.keylength());
      at += row.keylength();
      for (const FamilyValueIndex& f : row.values()) at += f.length();
    }
    EXPECT_EQ(at, copied);
    delete[] data;
    return err != 0 ? err : resp->status();
  }
  // The filter of the last scan request the servers got.
  FilterMsg LastScanFilter() {
    auto sent = Sent<ScanRequest>(ScanProc);
    return sent.empty() ? FilterMsg() : sent.back().filter();
  }

  FidMsg table_;
  std::vector<FidMsg> tablets_;
  Inode* inode_ = nullptr;
};

// Every envelope reaches the server as the filter language built it, and
// kinds the server does not evaluate pass every row.
TEST_P(StandinFiltersTest, TheServerGetsEachKindsBytesAndPassesWhatItDoesNotEvaluate) {
  // The server takes no other comparator than the binary ones.
  const std::set<std::string> refused = {
      "SingleColumnValueFilter('cf', 'q', !=, 'regexstring:v.*', true, false)",
      "RowFilter('', '')"};
  const std::map<std::string, std::string> picks = {
      {"PrefixFilter('row')", ""}, {"RowFilter(=, 'binary:abc')", ""}, {"PageFilter('')", ""}};
  for (const BytesCase& c : kFilterBytes) {
    SCOPED_TRACE(c.expression);
    std::vector<std::string> keys;
    int status = Scan(0, Parsed(c.expression), &keys);
    EXPECT_EQ(Hex(LastScanFilter().SerializeAsString()), c.hex);
    if (refused.count(c.expression)) {
      EXPECT_EQ(status, EINVAL);
      continue;
    }
    ASSERT_EQ(status, 0);
    auto pick = picks.find(c.expression);
    EXPECT_EQ(Joined(keys), pick != picks.end() ? pick->second : Joined(kFirstKeys));
  }
}

TEST_P(StandinFiltersTest, ListPrefixAndRowFiltersPickTheirRows) {
  struct Case {
    const char* expression;
    const char* keys;
    int status = 0;
  };
  const Case cases[] = {
      {"PrefixFilter('ap')", "apple apricot"},
      {"RowFilter(>=, 'binary:b')", "banana cherry"},
      {"RowFilter(<, 'binary:banana')", "apple apricot"},
      {"RowFilter(<=, 'binary:banana')", "apple apricot banana"},
      {"RowFilter(!=, 'binary:banana')", "apple apricot cherry"},
      {"RowFilter(=, 'binaryprefix:ap')", "apple apricot"},
      {"RowFilter(>, 'binaryprefix:b')", "cherry"},
      {"RowFilter(<, 'binaryprefix:apr')", "apple"},
      {"PrefixFilter('ap') OR RowFilter(=, 'binary:cherry')", "apple apricot cherry"},
      {"PrefixFilter('a') AND RowFilter(>, 'binary:apple')", "apricot"},
      // The page counts only the rows the members before it let through.
      {"(PrefixFilter('b') OR PrefixFilter('c')) AND PageFilter(1)", "banana"},
      {"PrefixFilter('x') OR ValueFilter(=, 'binary:none')", "apple apricot banana cherry"},
      {"RowFilter(=, 'regexstring:a.*')", "apple apricot banana"},
      {"PrefixFilter('a') AND RowFilter(=, 'substring:p')", "", EINVAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression);
    std::vector<std::string> keys;
    EXPECT_EQ(Scan(0, Parsed(c.expression), &keys), c.status);
    EXPECT_EQ(Joined(keys), c.keys);
  }

  // A get applies each key's filter to its row: one filtered out is
  // answered 0 without values.
  GetRequest req;
  ASSERT_EQ(client_->AddCredentials(req.mutable_creds(), nullptr, nullptr), 0);
  for (const std::string& k : kFirstKeys) {
    GetRequest::Row* row = req.add_keys();
    row->set_key(k);
    row->mutable_constraint()->set_maxversions(1);
    *row->mutable_filter() = Parsed("RowFilter(>, 'binaryprefix:ap') AND PrefixFilter('b')");
  }
  GetResponse resp;
  Arena arena;
  iovec iov{nullptr, 0};
  ASSERT_EQ(client_->DBGetRPC(inode_, &tablets_[0], &req, &resp, &iov, &arena), 0);
  ASSERT_EQ(resp.rows_size(), 4);
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(resp.rows(i).row_status(), 0);
    EXPECT_EQ(resp.rows(i).values_size(), i == 2 ? 1 : 0) << kFirstKeys[static_cast<size_t>(i)];
  }
}

// A scan carries the page filter the server returned into its next
// request, reply after reply and from one tablet to the next, and the page
// ends where its rows are counted.
TEST_P(StandinFiltersTest, APageCountsAcrossRepliesAndTablets) {
  FilterMsg filter = Parsed("PageFilter(5)");
  std::vector<std::string> got;
  std::vector<int64_t> accepted;
  std::string start;
  for (int tablet = 0; tablet < 2;) {
    ScanResponse resp;
    std::vector<std::string> keys;
    // One row a reply.
    ASSERT_EQ(Scan(tablet, filter, &keys, &resp, start, 1), 0);
    got.insert(got.end(), keys.begin(), keys.end());
    ASSERT_TRUE(resp.has_filter());
    filter = resp.filter();
    PageFilterProto page;
    ASSERT_TRUE(ParseMessage(&page, filter.serializedstate()));
    accepted.push_back(page.rowsaccepted());
    if (!resp.has_nextkey()) break;
    start = resp.nextkey();
    if (start == "m") tablet++;
  }
  EXPECT_EQ(Joined(got), "apple apricot banana cherry mango");
  EXPECT_EQ(accepted.back(), 5);
  EXPECT_EQ(accepted[4], 5) << "the fifth row, the first of the second tablet, fills the page";
}

INSTANTIATE_TEST_SUITE_P(Setups, StandinFiltersTest, ::testing::ValuesIn(kTableSetups),
                         TableSetupName);

}  // namespace
}  // namespace tyrn::fs::testing
