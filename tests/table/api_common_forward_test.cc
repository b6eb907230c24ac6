// The engine's one-line entry points for front ends, against the stand-in's
// table servers.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/table/api_common.h"
#include "fs/client/fileclient/cc/table/dbclient_create.h"
#include "fs/client/fileclient/cc/table/table_state.h"
#include "fs/proto/table_schema.pb.h"
#include "tests/table/table_fixture.h"

namespace tyrn::fs::testing {
namespace {

class ApiCommonForwardTest : public TableTest {
 protected:
  void SetUp() override {
    Start();
    fid_ = MakeTable("/tables/t");
    int err = -1;
    table_ = apiCommonOpenTable(client_.get(), "/tables/t", nullptr, &err);
    ASSERT_EQ(err, 0);
    ASSERT_NE(table_, nullptr);
  }
  void TearDown() override {
    if (table_ != nullptr) client_->Close(table_, true);
    TableTest::TearDown();
  }

  FidMsg fid_;
  Inode* table_ = nullptr;
};

TEST_F(ApiCommonForwardTest, FamiliesAreMadeNamedAndDropped) {
  FenClient* c = client_.get();
  ColumnFamilyAttr attr;
  attr.mutable_schfamily()->set_name("cf");
  attr.mutable_schfamily()->set_maxversions(1);
  ASSERT_EQ(apiCommonCreateColumnFamily(c, &fid_, "cf", &attr), 0);
  int id = 0;
  // A name given by its length, as the front ends hold it.
  ASSERT_EQ(apiCommonGetFamilyId(c, table_, "cfx", 2, &id), 0);
  ASSERT_NE(id, 0);
  int byText = 0;
  EXPECT_EQ(apiCommonGetFamilyId(c, table_, "cf", &byText), 0);
  EXPECT_EQ(byText, id);
  char* name = apiCommonGetFamilyName(c, table_, id);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "cf");
  delete[] name;
  attr.mutable_schfamily()->set_maxversions(3);
  EXPECT_EQ(apiCommonModifyColumnFamily(c, &fid_, "cf", &attr), 0);
  EXPECT_EQ(apiCommonDeleteColumnFamily(c, &fid_, "cf"), 0);
  EXPECT_EQ(apiCommonDeleteColumnFamily(c, &fid_, "cf"), ENOENT);
  EXPECT_EQ(apiCommonGetFamilyId(c, table_, "cf", &id), ENOENT);
  EXPECT_EQ(id, 0);
}

TEST_F(ApiCommonForwardTest, FlushPutsReportsABackgroundFailureOnce) {
  TableStateOf(table_)->set_periodic_flush_failed(EIO);
  EXPECT_EQ(apiCommonFlushPuts(client_.get(), table_), EIO);
  EXPECT_EQ(TableStateOf(table_)->periodic_flush_error(), 0);
  EXPECT_EQ(apiCommonFlushPuts(client_.get(), table_), 0);
}

TEST_F(ApiCommonForwardTest, RefusesMissingArgumentsBeforeCallingOn) {
  FenClient* c = client_.get();
  ColumnFamilyAttr attr;
  const int before = Calls(30) + Calls(31) + Calls(32) + Calls(33);
  int id = 5;
  EXPECT_EQ(apiCommonGetFamilyId(c, table_, nullptr, &id), ENOENT);
  EXPECT_EQ(id, 0);
  id = 5;
  EXPECT_EQ(apiCommonGetFamilyId(c, table_, nullptr, 3, &id), ENOENT);
  EXPECT_EQ(id, 0);
  EXPECT_EQ(apiCommonGetFamilyId(c, nullptr, "cf", &id), EINVAL);
  EXPECT_EQ(apiCommonGetFamilyId(c, table_, "cf", 2, nullptr), EINVAL);
  EXPECT_EQ(apiCommonGetFamilyName(c, nullptr, 1), nullptr);
  EXPECT_EQ(apiCommonFlushPuts(nullptr, table_), EINVAL);
  EXPECT_EQ(apiCommonDeleteColumnFamily(c, nullptr, "cf"), EINVAL);
  EXPECT_EQ(apiCommonDeleteColumnFamily(c, &fid_, nullptr), EINVAL);
  EXPECT_EQ(apiCommonCreateColumnFamily(c, &fid_, "cf", nullptr), EINVAL);
  EXPECT_EQ(apiCommonModifyColumnFamily(c, &fid_, nullptr, &attr), EINVAL);
  EXPECT_EQ(Calls(30) + Calls(31) + Calls(32) + Calls(33), before);
  int err = 0;
  EXPECT_EQ(apiCommonOpenTable(c, nullptr, nullptr, &err), nullptr);
  EXPECT_EQ(err, EINVAL);
  EXPECT_EQ(apiCommonOpenTable(nullptr, "/tables/t", nullptr, nullptr), nullptr);
}

// Creation is an entry point of the front ends too: a missing client, path
// or fid is refused before anything is looked up or sent.
TEST_F(ApiCommonForwardTest, CreationRefusesMissingArgumentsUnsent) {
  FenClient* c = client_.get();
  FidMsg fid;
  const int before = Calls(TableCreateProc);
  EXPECT_EQ(apiCommonCreateTable(c, nullptr, &fid, nullptr, 0644, nullptr, nullptr, nullptr, 0, -1),
            EINVAL);
  EXPECT_EQ(apiCommonCreateTable(c, "/tables/u", nullptr, nullptr, 0644, nullptr, nullptr, nullptr,
                                 0, -1),
            EINVAL);
  EXPECT_EQ(apiCommonCreateTable(nullptr, "/tables/u", &fid, nullptr, 0644, nullptr, nullptr,
                                 nullptr, 0, -1),
            EINVAL);
  EXPECT_EQ(Calls(TableCreateProc), before);
  EXPECT_FALSE(fid.has_cid());
}

}  // namespace
}  // namespace tyrn::fs::testing
