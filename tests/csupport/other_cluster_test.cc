#include "fs/client/fileclient/cc/support/other_cluster.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/libdb/libdb.h"
#include "fs/client/fileclient/cc/support/inode_plus.h"
#include "fs/client/fileclient/cc/support/listing.h"
#include "fs/client/fileclient/cc/support/path_ops.h"
#include "fs/client/fileclient/cc/support/registry.h"
#include "tests/csupport/ops_fixture.h"
#include "tests/libdb/encoded_row.h"

namespace tyrn::fs::testing {
namespace {

// Cluster A (c_) holds /out, a link to /d of cluster B.
class OtherClusterTest : public OpsTest {
 protected:
  void SetUp() override {
    OpsTest::SetUp();
    b_ = AddCluster("b");
    b_->files().MakeDir("/d", 0777);
    bf_ = b_->files().MakeFile("/d/f", 0666, {}, 3).value_or(FidMsg());
    Symlink("/out", "/tyrn/" + b_->name() + "/d");
  }
  bool InB(const std::string& path) { return b_->files().Resolve(path).has_value(); }

  standin::Cluster* b_ = nullptr;
  FidMsg bf_;
};

TEST_F(OtherClusterTest, OperationsGoOnInTheClusterTheLinkNames) {
  FenClntFileAttr attrs;
  FidMsg fid;
  ASSERT_EQ(lookupattr(client_, "/out/f", false, &attrs, &fid), 0);
  EXPECT_TRUE(SameFid(fid, bf_));
  EXPECT_EQ(attrs.fileSize, 3u);

  ASSERT_EQ(mkdirs(client_, "/out/made", 0, 0755, true, 0, nullptr), 0);
  EXPECT_TRUE(InB("/d/made"));
  EXPECT_FALSE(Exists("/made"));

  int n = -1;
  int err = -1;
  hdfsFileInfo* list = readdirplus(client_, "/out", false, false, false, &n, &err);
  ASSERT_NE(list, nullptr);
  std::vector<std::string> names;
  for (int i = 0; i < n; i++) names.push_back(list[i].mName);
  FreeFileInfo(list, n);
  EXPECT_NE(std::find(names.begin(), names.end(), "/out/f"), names.end());

  EXPECT_EQ(rename(client_, "/out/f", "/out/g"), 0);
  EXPECT_TRUE(InB("/d/g"));
  EXPECT_EQ(remove(client_, "/out/g", false), 0);
  EXPECT_FALSE(InB("/d/g"));
}

TEST_F(OtherClusterTest, AnOpenInodeKeepsTheClientThatOpenedIt) {
  int err = -1;
  FenClient* where = nullptr;
  InodeRef ino = open(client_, "/out/f", &err, &where);
  ASSERT_TRUE(ino) << err;
  ASSERT_NE(where, nullptr);
  EXPECT_EQ(where->clusterName(), b_->name());
  EXPECT_EQ(where->numConnected_, 1u);
  ino = InodeRef();
  ReleaseClient(where);
  EXPECT_EQ(where->numConnected_, 0u);
}

TEST_F(OtherClusterTest, CreationsAndChangesLandInTheOtherCluster) {
  int err = -1;
  FenClient* where = nullptr;
  InodeRef ino = create(client_, "/out/new", 0, 0644, false, 1, 0, &err, nullptr, nullptr, &where);
  ASSERT_TRUE(ino) << err;
  EXPECT_TRUE(InB("/d/new"));
  EXPECT_FALSE(Exists("/new"));
  ASSERT_NE(where, nullptr);
  EXPECT_EQ(where->clusterName(), b_->name());
  ino = InodeRef();
  ReleaseClient(where);
  ASSERT_EQ(setattr(client_, "/out/new", ModeBit, 0, 0, 0, 0, 0604, 0, true, 0, 0), 0);
  EXPECT_EQ(b_->files().Attr(*b_->files().Resolve("/d/new"))->mode() & 0777, 0604u);
  char* target = readlink(client_, "/out");
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(std::string(target), "/tyrn/" + b_->name() + "/d");
  free(target);
}

TEST_F(OtherClusterTest, ARenameBetweenClustersIsRefused) {
  EXPECT_EQ(rename(client_, "/out/f", "/g"), EXDEV);
  EXPECT_TRUE(InB("/d/f"));
  File("/h");
  EXPECT_EQ(rename(client_, "/h", "/out/h"), EXDEV);
  EXPECT_TRUE(Exists("/h"));
}

TEST_F(OtherClusterTest, AnUnreachableClusterAndACircleOfLinksEnd) {
  Symlink("/gone", "/tyrn/no-such-cluster/x");
  EXPECT_EQ(lookupattr(client_, "/gone/f", false), kOtherCluster);
  EXPECT_EQ(mkdirs(client_, "/gone/x", 0, 0755, true, 0, nullptr), kOtherCluster);
  Symlink("/loop", "/tyrn/" + b_->name() + "/loop");
  Symlink("/loop", "/tyrn/" + c_->name() + "/loop", b_);
  EXPECT_EQ(lookupattr(client_, "/loop/f", false), ELOOP);
  EXPECT_EQ(remove(client_, "/loop/f", false), ELOOP);
}

TEST_F(OtherClusterTest, ATableBehindALinkTakesRowsOnTheClusterItLivesIn) {
  standin::TableShape shape;
  shape.families = {"cf"};
  shape.owner.uid = getuid();
  shape.owner.gids = {getgid()};
  auto table = b_->tables().MakeTable("/d/t", shape);
  ASSERT_TRUE(table);
  int err = -1;
  InodePlus* record = OpenTable(client_, "/out/t", &err);
  ASSERT_NE(record, nullptr) << err;
  EXPECT_EQ(err, 0);
  ASSERT_NE(record->client_, nullptr);
  EXPECT_EQ(record->client_->clusterName(), b_->name());
  const FidMsg* fid = GetPrimaryFid(record);
  EXPECT_EQ(fid->cid(), table->cid());
  EXPECT_EQ(fid->cinum(), table->cinum());

  EncodedRow one("r1", "r1", 1);
  EncodedRow two("r2", "r2", 1);
  ASSERT_EQ(PutRow(client_, record, 9, &one.crow, one.iov, 2, false, EncodedRow::Done, &one), 0);
  MultiPutOne list[] = {{&two.crow, two.iov, 2, EncodedRow::Done, &two}};
  ASSERT_EQ(PutMultiRows(client_, record, 9, list, 1, false), 0);
  EXPECT_EQ(Flush(client_, record, 9), 0);
  for (EncodedRow* r : {&one, &two}) {
    EXPECT_EQ(r->calls, 1) << r->key;
    EXPECT_EQ(r->status, 0) << r->key;
    auto stored = b_->tables().Row(*table, r->key);
    ASSERT_TRUE(stored) << r->key;
    ASSERT_FALSE(stored->cells[1]["q"].empty()) << r->key;
    EXPECT_EQ(stored->cells[1]["q"][0].value, r->key);
  }
  EXPECT_FALSE(c_->tables().Row(*table, "r1"));
  EXPECT_EQ(record->closeFile(record->client_, true), 0);
  delete record;
}

TEST_F(OtherClusterTest, ATableBehindACircleOfLinksDoesNotOpen) {
  Symlink("/loop", "/tyrn/" + b_->name() + "/loop");
  Symlink("/loop", "/tyrn/" + c_->name() + "/loop", b_);
  int err = -1;
  EXPECT_EQ(OpenTable(client_, "/loop/t", &err), nullptr);
  EXPECT_EQ(err, ELOOP);
  Symlink("/gone", "/tyrn/no-such-cluster/x");
  EXPECT_EQ(OpenTable(client_, "/gone/t", &err), nullptr);
  EXPECT_EQ(err, kOtherCluster);
}

}  // namespace
}  // namespace tyrn::fs::testing
