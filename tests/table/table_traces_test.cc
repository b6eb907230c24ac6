// What the table calls trace when they fail, plain and secure: the
// administration calls close with their Exit line whatever the outcome, and
// the directory link of a pre-split creation names the file program in the
// table form of the no-server line.
#include <gmock/gmock.h>

#include <cerrno>
#include <functional>
#include <string>

#include "fs/client/fileclient/cc/cache/cid_cache.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/inode/file_attr.h"
#include "fs/client/fileclient/cc/table/dbclient_create.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/fileserver.pb.h"
#include "fs/proto/table_admin.pb.h"
#include "fs/proto/table_schema.pb.h"
#include "standin/cluster/fs_server.h"
#include "tests/table/table_fixture.h"

namespace tyrn::fs::testing {
namespace {

using ::testing::HasSubstr;

class TableTracesTest : public TableTest, public ::testing::WithParamInterface<TableSetup> {
 protected:
  void SetUp() override {
    Start(GetParam());
    if (HasFatalFailure()) return;
    standin::TableShape shape;
    shape.families = {"a"};
    table_ = MakeTable(std::string(kDir) + "/t", shape);
    tablet_ = tables().Tablets(table_).at(0).fid;
    // Leaves nothing of the set-up in the first capture.
    DebugTraces(Module::Client, [] {});
  }
  static std::string Fid(const FidMsg& f) {
    return std::to_string(f.cid()) + "." + std::to_string(f.cinum()) + "." +
           std::to_string(f.uniq());
  }

  FidMsg table_;
  FidMsg tablet_;
};

TEST_P(TableTracesTest, AdministrationCallsTraceTheirExitAfterAFailure) {
  struct Case {
    const char* name;
    std::function<int(FenClient*)> call;
    int want;
    std::string exit;  // before the fid
  };
  const std::vector<Case> cases = {
      {"TabletStatOfAStaleTablet",
       [this](FenClient* c) {
         OnAllNodes(TabletStatProc, standin::Fault::Status(ESTALE));
         TabletStatResponse resp;
         return c->TabletStat(tablet_, &resp);
       },
       ESTALE, "-- Exit TabletStat -- table "},
      {"ModifyOfAnUnknownFamily",
       [this](FenClient* c) { return c->ModifyColumnFamily(table_, "nope", ColumnFamilyAttr()); },
       ENOENT, "-- Exit ModifyColumnFamily -- cfname nope, table "},
      {"CreateOfAFamilyInUse",
       [this](FenClient* c) { return c->CreateColumnFamily(table_, "a", ColumnFamilyAttr()); },
       EEXIST, "-- Exit CreateColumnFamily -- cfname a, table "},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    int err = 0;
    const std::string traced = DebugTraces(Module::Client, [&] { err = k.call(client_.get()); });
    EXPECT_EQ(err, k.want);
    const FidMsg& f = k.exit.find("TabletStat") != std::string::npos ? tablet_ : table_;
    EXPECT_THAT(traced, HasSubstr(k.exit + Fid(f)));
  }
}

// The link is a file-server request: once the directory's container has no
// server left, its failure names program 28 and procedure 104 with the fid
// apart from the container.
TEST_P(TableTracesTest, ALinkWithoutAServerTracesTheFileProgramInTheTableForm) {
  FidMsg dir;
  FenClntFileAttr attr;
  ASSERT_EQ(client_->GetParentFid("/tables/linked", &dir, &attr), 0);
  auto container = cluster_->locations().Container(dir.cid());
  ASSERT_TRUE(container);
  client_->cidCache().hardMount_ = 0;
  // The table is made; before its answer leaves, every server of the
  // directory's container goes and the client forgets where it was.
  FenClient* client = client_.get();
  for (int i = 0; i < cluster_->size(); i++) {
    standin::Node& node = cluster_->node(i);
    standin::Handler served = node.HandlerOf(standin::kTableProgram, TableCreateProc);
    ASSERT_TRUE(served);
    node.Handle(standin::kTableProgram, TableCreateProc,
                [this, served, client, cid = dir.cid(), nodes = container->replicas](
                    const standin::Request& r, std::shared_ptr<standin::Responder> out) {
                  for (int n : nodes) {
                    cluster_->locations().MarkServer(n, standin::ServerMark::kDead);
                  }
                  client->cidCache().RemoveEntryForCid(cid);
                  served(r, std::move(out));
                });
  }
  ClockPump pump;
  FidMsg fid;
  StringRef none;
  int err = 0;
  const std::string traced = DebugTraces(Module::Client, [&] {
    err = apiCommonCreateTable(client, "/tables/linked", &fid, nullptr, 0750, nullptr, nullptr,
                               &none, 0, -1);
  });
  EXPECT_LT(err, 0) << "the negated cache error";
  EXPECT_EQ(Calls(DirConnectProc, standin::kFileProgram), 0);
  EXPECT_THAT(traced, HasSubstr("Rpc failed, 28.104, no server found for cid " +
                                std::to_string(dir.cid()) + " fid " + Fid(dir)));
  EXPECT_THAT(traced, HasSubstr("DirConnect failed for table linked"));
}

INSTANTIATE_TEST_SUITE_P(Setups, TableTracesTest, ::testing::ValuesIn(kTableSetups),
                         TableSetupName);

}  // namespace
}  // namespace tyrn::fs::testing
