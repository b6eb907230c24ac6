// The exported table functions against the stand-in's table servers, plain
// and secure: pre-encoded rows put one by one and in lists from several
// threads, flushed by their stream and read back from the store.
#include "fs/client/fileclient/cc/libdb/libdb.h"

#include <gtest/gtest.h>
#include <sys/uio.h>

#include <atomic>
#include <cerrno>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/support/inode_plus.h"
#include "fs/proto/table_rows.pb.h"
#include "fs/proto/table_schema.pb.h"
#include "tests/libdb/encoded_row.h"
#include "tests/table/table_fixture.h"

namespace tyrn::fs::testing {
namespace {

// Joins texts (operator+ on temporaries trips a false warning of g++ 12).
std::string Cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out.append(p);
  return out;
}

constexpr auto Done = EncodedRow::Done;

class LibdbTest : public TableTest, public ::testing::WithParamInterface<TableSetup> {
 protected:
  void SetUp() override {
    Start(GetParam());
    standin::TableShape shape;
    shape.families = {"cf"};
    fid_ = MakeTable(path_, shape);
  }
  void TearDown() override {
    if (record_ != nullptr) {
      EXPECT_EQ(record_->closeFile(record_->client_, true), 0);
      delete record_;
    }
    TableTest::TearDown();
  }
  InodePlus* Open() {
    int err = -1;
    record_ = OpenTable(client_.get(), path_.c_str(), &err);
    EXPECT_EQ(err, 0);
    return record_;
  }
  std::string Stored(const std::string& key) {
    auto row = tables().Row(fid_, key);
    if (!row.has_value() || row->cells[1]["q"].empty()) return "";
    return row->cells[1]["q"][0].value;
  }

  const std::string path_ = Cat({kDir, "/libdb"});
  FidMsg fid_;
  InodePlus* record_ = nullptr;
};

TEST_P(LibdbTest, RowsPutFromEightThreadsAreStoredOnceTheirStreamsAreFlushed) {
  InodePlus* t = Open();
  ASSERT_NE(t, nullptr);
  constexpr int kThreads = 8;
  constexpr int kRows = 40;
  std::vector<std::vector<std::unique_ptr<EncodedRow>>> rows(kThreads);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int w = 0; w < kThreads; w++) {
    for (int i = 0; i < kRows; i++) {
      const std::string key = Cat({"w", std::to_string(w), "r", std::to_string(i)});
      rows[w].push_back(std::make_unique<EncodedRow>(key, Cat({"v", key}), 1));
    }
  }
  for (int w = 0; w < kThreads; w++) {
    threads.emplace_back([&, w] {
      auto& mine = rows[w];
      // Half one by one, half as lists of ten; each writer its own stream.
      for (int i = 0; i < kRows / 2; i++) {
        EncodedRow& r = *mine[i];
        if (PutRow(client_.get(), t, w + 1, &r.crow, r.iov, 2, false, Done, &r) != 0) failures++;
      }
      for (int i = kRows / 2; i < kRows; i += 10) {
        MultiPutOne list[10];
        for (int j = 0; j < 10; j++) {
          EncodedRow& r = *mine[i + j];
          list[j] = {&r.crow, r.iov, 2, Done, &r};
        }
        if (PutMultiRows(client_.get(), t, w + 1, list, 10, false) != 0) failures++;
      }
      if (Flush(client_.get(), t, w + 1) != 0) failures++;
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
  for (auto& mine : rows) {
    for (auto& r : mine) {
      EXPECT_EQ(r->calls, 1) << r->key;
      EXPECT_EQ(r->status, 0) << r->key;
      EXPECT_EQ(Stored(r->key), Cat({"v", r->key}));
    }
  }
}

TEST_P(LibdbTest, ARefusedRowInAListFailsItAndTheRowsAfterItInOrder) {
  InodePlus* t = Open();
  ASSERT_NE(t, nullptr);
  std::vector<std::unique_ptr<EncodedRow>> rows;
  for (int i = 0; i < 4; i++)
    rows.push_back(std::make_unique<EncodedRow>(Cat({"m", std::to_string(i)}), "x", 1));
  // The third row's record claims more bytes than its vectors hold.
  rows[2]->crow.set_payloadlength(rows[2]->crow.payloadlength() + 1);
  MultiPutOne list[4];
  for (int i = 0; i < 4; i++) list[i] = {&rows[i]->crow, rows[i]->iov, 2, Done, rows[i].get()};
  EXPECT_EQ(PutMultiRows(client_.get(), t, 3, list, 4, false), EINVAL);
  EXPECT_EQ(rows[2]->status, EINVAL);
  EXPECT_EQ(rows[3]->status, EINVAL);
  EXPECT_EQ(rows[2]->calls, 1);
  EXPECT_EQ(rows[0]->calls, 0);
  EXPECT_EQ(Flush(client_.get(), t, 3), 0);
  EXPECT_EQ(rows[0]->status, 0);
  EXPECT_EQ(rows[1]->status, 0);
  EXPECT_EQ(Stored("m1"), "x");
  EXPECT_EQ(Stored("m2"), "");
  EXPECT_EQ(PutMultiRows(client_.get(), t, 3, list, 0, false), 0);
}

TEST_P(LibdbTest, RowsWhoseRecordDisagreesWithTheirBytesAreRefusedUncalled) {
  InodePlus* t = Open();
  ASSERT_NE(t, nullptr);
  struct Case {
    const char* name;
    void (*spoil)(EncodedRow*);
  } cases[] = {
      {"KeyPastTheFirstVector",
       [](EncodedRow* r) {
         r->crow.set_compressedkeylength(static_cast<uint32_t>(r->key.size() + 1));
       }},
      {"PayloadShort", [](EncodedRow* r) { r->crow.set_payloadlength(1); }},
      {"NoVectors",
       [](EncodedRow* r) {
         r->iov[0] = {nullptr, 4};
       }},
  };
  for (const Case& c : cases) {
    EncodedRow r("bad", "x", 1);
    c.spoil(&r);
    EXPECT_EQ(PutRow(client_.get(), t, 4, &r.crow, r.iov, 2, false, Done, &r), EINVAL) << c.name;
    EXPECT_EQ(r.calls, 0) << c.name;
  }
  EncodedRow r("ok", "y", 1);
  EXPECT_EQ(PutRow(client_.get(), t, 4, &r.crow, nullptr, 0, false, Done, &r), EINVAL);
  EXPECT_EQ(PutRow(client_.get(), nullptr, 4, &r.crow, r.iov, 2, false, Done, &r), EINVAL);
  EXPECT_EQ(Flush(client_.get(), t, 4), 0);
  EXPECT_EQ(Stored("bad"), "");
}

TEST_P(LibdbTest, TheRecordAnswersItsFidAttributesAndFamilies) {
  int err = -1;
  EXPECT_EQ(OpenTable(client_.get(), Cat({kDir, "/none"}).c_str(), &err), nullptr);
  EXPECT_EQ(err, ENOENT);
  EXPECT_EQ(OpenTable(client_.get(), kDir, nullptr), nullptr);
  InodePlus* t = Open();
  ASSERT_NE(t, nullptr);
  const FidMsg* fid = GetPrimaryFid(t);
  ASSERT_NE(fid, nullptr);
  EXPECT_EQ(fid->cid(), fid_.cid());
  EXPECT_EQ(fid->cinum(), fid_.cinum());
  GetTableSchemaResponse attrs;
  EXPECT_EQ(GetTableAttr(client_.get(), t, &attrs), 0);
  ColumnFamilyScanResponse families;
  EXPECT_EQ(ListColumnFamily(client_.get(), t, &families), 0);
  EXPECT_GT(families.ByteSizeLong(), 0u);
  ClientStats* stats = GetClientStats();
  ASSERT_NE(stats, nullptr);
  EXPECT_GT(stats->totalrpcscompleted, 0u);
}

INSTANTIATE_TEST_SUITE_P(Setups, LibdbTest, ::testing::ValuesIn(kTableSetups), TableSetupName);

}  // namespace
}  // namespace tyrn::fs::testing
