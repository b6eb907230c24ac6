// Tables that the fixture makes in the stand-in, seen through a client:
// found by path as tables, their attributes read from the table servers,
// and the requests' fields and callers in the log.
#include <unistd.h>

#include <cstdlib>

#include "fs/client/fileclient/cc/inode/file_attr.h"
#include "fs/client/fileclient/cc/table/dbclient_create.h"
#include "fs/common/string_ref.h"
#include "fs/proto/fileserver.pb.h"
#include "fs/proto/table_admin.pb.h"
#include "fs/proto/table_schema.pb.h"
#include "standin/cluster/fs_server.h"
#include "tests/table/table_fixture.h"

namespace tyrn::fs::testing {
namespace {

class StandinTablesTest : public TableTest, public ::testing::WithParamInterface<TableSetup> {
 protected:
  void SetUp() override { Start(GetParam()); }
};

TEST_P(StandinTablesTest, AMadeTableIsFoundByPathAsATableInItsDirectorysContainer) {
  standin::TableShape shape;
  shape.mode = 0640;
  FidMsg made = MakeTable(std::string(kDir) + "/t1", shape);
  FidMsg fid;
  FenClntFileAttr a;
  char* trail = nullptr;
  ASSERT_EQ(client_->LookupFid("/tables/t1", nullptr, &trail, &fid, true, nullptr, &a), 0);
  free(trail);
  EXPECT_EQ(fid.cid(), made.cid());
  EXPECT_EQ(fid.cinum(), made.cinum());
  EXPECT_EQ(fid.uniq(), made.uniq());
  EXPECT_EQ(fid.cid(), VolumeContainers().front());
  EXPECT_EQ(a.fileType, FTKvstore);
  EXPECT_EQ(a.filesubType, FSTKvTable);
  EXPECT_EQ(a.mode & 0777, 0640);
}

TEST_P(StandinTablesTest, TableAttributesComeFromTheTableServerAndTheLogKeepsTheRequest) {
  standin::TableShape shape;
  shape.attr.set_json(true);
  shape.audit = true;
  shape.splitKeys = {"g", "p"};
  FidMsg t = MakeTable(std::string(kDir) + "/t2", shape);
  GetTableSchemaResponse resp;
  ASSERT_EQ(client_->GetTableAttr(&t, false, &resp), 0);
  EXPECT_EQ(resp.status(), 0);
  EXPECT_TRUE(resp.attr().json());
  EXPECT_TRUE(resp.audit());
  EXPECT_EQ(resp.uid(), getuid());
  EXPECT_EQ(resp.uuid().size(), 16u);

  auto sent = Sent<GetTableSchemaRequest>(GetTableSchemaProc);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].has_wantcfs());
  EXPECT_FALSE(sent[0].wantcfs());
  EXPECT_FALSE(sent[0].has_wantreplicas());
  auto logged = Logged(GetTableSchemaProc);
  ASSERT_EQ(logged.size(), 1u);
  if (setup_.secure) {
    ASSERT_TRUE(logged[0].ticketCreds);
    EXPECT_EQ(logged[0].ticketCreds->uid(), getuid());
  } else {
    EXPECT_EQ(sent[0].creds().uid(), getuid());
  }

  // Three tablets, in the data containers in turn.
  auto tablets = tables().Tablets(t);
  ASSERT_EQ(tablets.size(), 3u);
  auto cids = VolumeContainers();
  EXPECT_EQ(tablets[0].fid.cid(), cids[1]);
  EXPECT_EQ(tablets[1].fid.cid(), cids[2]);
  EXPECT_EQ(tablets[2].fid.cid(), cids[1]);
  EXPECT_EQ(tablets[1].start, "g");
  EXPECT_EQ(tablets[1].end, "p");
}

TEST_P(StandinTablesTest, ARecreatedTableHasANewFidAndTheOldOneIsStale) {
  FidMsg old = MakeTable(std::string(kDir) + "/t3");
  auto fresh = tables().RecreateTable(std::string(kDir) + "/t3");
  ASSERT_TRUE(fresh);
  EXPECT_NE(fresh->uniq(), old.uniq());
  GetTableSchemaResponse resp;
  EXPECT_EQ(client_->GetTableAttr(&old, false, &resp), ESTALE);
  GetTableSchemaResponse again;
  EXPECT_EQ(client_->GetTableAttr(&*fresh, false, &again), 0);
}

// The client's creation, plain and pre-split, against the stand-in's
// checks: the crafts chain their containers and the table is linked last.
TEST_P(StandinTablesTest, TablesCreatedByTheClientHaveTheirNameAndTablets) {
  ClockPump pump;
  FidMsg plain;
  ASSERT_EQ(apiCommonCreateTable(client_.get(), "/tables/plain", &plain, nullptr, 0644, nullptr,
                                 nullptr, nullptr, 0, 1),
            0);
  EXPECT_EQ(tables().Tablets(plain).size(), 1u);
  StringRef keys[] = {StringRef(std::string_view("g")), StringRef(std::string_view("p"))};
  FidMsg split;
  ASSERT_EQ(apiCommonCreateTable(client_.get(), "/tables/split", &split, nullptr, 0640, nullptr,
                                 nullptr, keys, 2, -1),
            0);
  auto tablets = tables().Tablets(split);
  ASSERT_EQ(tablets.size(), 3u);
  EXPECT_EQ(tablets[1].start, "g");
  EXPECT_EQ(tablets[2].start, "p");
  EXPECT_EQ(tablets[2].end, "");
  auto linked = cluster_->files().Resolve("/tables/split", false);
  ASSERT_TRUE(linked);
  EXPECT_EQ(linked->uniq(), split.uniq());
  EXPECT_EQ(Calls(DirConnectProc, standin::kFileProgram), 1);
}

// A masterless mirror's copies answer the family listing, a call that
// asks the master first.
TEST_P(StandinTablesTest, AMasterlessMirrorsTableIsListedByACopy) {
  MakeMirrorVolume("mirror", true);
  standin::TableShape shape;
  shape.families = {"a", "b"};
  FidMsg t = MakeTable("/mirror/t", shape);
  ColumnFamilyScanResponse resp;
  ClockPump pump;
  ASSERT_EQ(client_->ListColumnFamily(t, false, &resp), 0);
  ASSERT_EQ(resp.cfattrlist_size(), 2);
  EXPECT_EQ(resp.cfattrlist(1).schfamily().name(), "b");
  auto logged = Logged(ColumnFamilyScanProc);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].outcome, standin::Outcome::kReplied);
}

// What the fault script answers reaches the table call as the server's
// word, whatever the procedure.
TEST_P(StandinTablesTest, ScriptedFaultsOfTheTableProgramReachTheCaller) {
  FidMsg t = MakeTable(std::string(kDir) + "/faults");
  struct Case {
    const char* what;
    standin::Fault fault;
    int result;
  };
  const Case cases[] = {
      {"stale", standin::Fault::Status(ESTALE), ESTALE},
      {"not supported", standin::Fault::Status(EOPNOTSUPP), EOPNOTSUPP},
      {"too big", standin::Fault::Status(E2BIG), E2BIG},
      {"rejected", standin::Fault::Reject(), 38},
  };
  for (const Case& c : cases) {
    for (int i = 0; i < cluster_->size(); i++) cluster_->node(i).faults().Clear();
    OnAllNodes(ColumnFamilyScanProc, c.fault, 0);
    ColumnFamilyScanResponse resp;
    ClockPump pump;
    EXPECT_EQ(client_->ListColumnFamily(t, false, &resp), c.result) << c.what;
  }
}

INSTANTIATE_TEST_SUITE_P(Setups, StandinTablesTest, ::testing::ValuesIn(kTableSetups),
                         TableSetupName);

}  // namespace
}  // namespace tyrn::fs::testing
