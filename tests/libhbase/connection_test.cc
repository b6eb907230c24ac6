// Connections and their cache of open tables, against the stand-in.
#include "fs/client/fileclient/cc/libhbase/connection.h"

#include <unistd.h>

#include "fs/client/fileclient/cc/client/process_settings.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/support/support_globals.h"
#include "fs/common/cluster/client_init_params.h"
#include "tests/client/client_fixture.h"
#include "tests/libhbase/hbase_fixture.h"

namespace tyrn::fs::testing {
namespace {

using db::TyrnDBConnectionHandle;
using db::TyrnDBTableInode;

struct Cached {
  uint64_t referenced, unreferenced, expired;
  bool operator==(const Cached&) const = default;
};

class ConnectionTest : public HBaseTest {
 protected:
  static TyrnDBConnectionHandle* Handle(tydb_connection_t c) {
    return static_cast<TyrnDBConnectionHandle*>(c);
  }
  static Cached CachedOf(tydb_connection_t c) {
    Cached k{};
    k.referenced = Handle(c)->cachedForTest(&k.unreferenced, &k.expired);
    return k;
  }
  static TyrnDBTableInode* Lookup(tydb_connection_t c, const std::string& path) {
    TyrnDBTableInode* e = nullptr;
    EXPECT_EQ(Handle(c)->getTyrnTableInode(path.c_str(), &e), 0) << path;
    return e;
  }
};

TEST_P(ConnectionTest, CreateAndDestroyRefuseNullHandles) {
  EXPECT_EQ(tydb_connection_create(c_->name().c_str(), nullptr, nullptr, nullptr), EINVAL);
  EXPECT_EQ(tydb_connection_destroy(nullptr), EINVAL);
  tydb_client_t client = nullptr;
  EXPECT_EQ(tydb_client_create(nullptr, &client), EINVAL);
}

TEST_P(ConnectionTest, ConnectsByClusterNameAndByHostList) {
  for (const std::string& hosts : {c_->name(), HostList()}) {
    tydb_connection_t conn = nullptr;
    ASSERT_EQ(tydb_connection_create(hosts.c_str(), "ignored", &conn, nullptr), 0) << hosts;
    ASSERT_NE(conn, nullptr);
    MakeTable(std::string(kDir) + "/t-" + std::to_string(conns_.size()));
    TyrnDBTableInode* e = Lookup(conn, std::string(kDir) + "/t-" + std::to_string(conns_.size()));
    ASSERT_NE(e, nullptr) << hosts;
    Handle(conn)->releaseTyrnTableInode(e);
    conns_.push_back(conn);
  }
}

TEST_P(ConnectionTest, ANullHostListNamesTheDefaultCluster) {
  const std::string path = std::string("/default-") + GetParam().name;
  standin::TableShape shape;
  shape.owner.uid = getuid();
  shape.owner.gids = {getgid()};
  shape.families = {"f"};
  ASSERT_TRUE(LastingCluster()->tables().MakeTable(path, shape));
  tydb_connection_t conn = nullptr;
  ASSERT_EQ(tydb_connection_create(nullptr, nullptr, &conn, nullptr), 0);
  ASSERT_NE(conn, nullptr);
  conns_.push_back(conn);
  TyrnDBTableInode* e = Lookup(conn, path);
  ASSERT_NE(e, nullptr);
  Handle(conn)->releaseTyrnTableInode(e);
}

TEST_P(ConnectionTest, AnUnknownUserIsRefusedAndNothingIsStored) {
  tydb_connection_t conn = reinterpret_cast<tydb_connection_t>(0x1);
  EXPECT_NE(tydb_connection_create(c_->name().c_str(), nullptr, &conn, "no-such-user-xyz"), 0);
  EXPECT_EQ(conn, reinterpret_cast<tydb_connection_t>(0x1));
}

TEST_P(ConnectionTest, AMissingTableGivesTheOpenErrorAndNoEntry) {
  tydb_connection_t conn = Connect();
  TyrnDBTableInode* e = reinterpret_cast<TyrnDBTableInode*>(0x1);
  EXPECT_EQ(Handle(conn)->getTyrnTableInode("/tables/none", &e), ENOENT);
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(CachedOf(conn), (Cached{0, 0, 0}));
}

TEST_P(ConnectionTest, LookupsShareAnEntryUntilItExpires) {
  MakeTable("/tables/a");
  tydb_connection_t conn = Connect();
  clientInitParams->tableOpenThresholdSec = 1;
  TyrnDBTableInode* first = Lookup(conn, "/tables/a");
  TyrnDBTableInode* second = Lookup(conn, "/tables/a");
  ASSERT_EQ(first, second);
  EXPECT_EQ(first->refCount, 2u);
  Handle(conn)->releaseTyrnTableInode(second);
  EXPECT_EQ(CachedOf(conn), (Cached{1, 0, 0}));

  // Past the threshold a look-up retires the held entry and opens anew.
  TestClock().AdvanceSeconds(2);
  TyrnDBTableInode* fresh = Lookup(conn, "/tables/a");
  EXPECT_NE(fresh, first);
  EXPECT_TRUE(first->isExpired);
  EXPECT_EQ(CachedOf(conn), (Cached{1, 0, 1}));
  // The retired entry goes once its last holder let go and the flusher ran.
  Handle(conn)->releaseTyrnTableInode(first);
  Handle(conn)->releaseTyrnTableInode(fresh);  // expired too by now
  TyrnDBTableInode* third = Lookup(conn, "/tables/a");
  EXPECT_TRUE(Eventually([&] { return CachedOf(conn) == (Cached{1, 0, 0}); }));
  Handle(conn)->releaseTyrnTableInode(third);
}

TEST_P(ConnectionTest, IdleTablesOverTheLimitAreClosedOldestReleaseFirst) {
  for (const char* t : {"/tables/p", "/tables/q", "/tables/r", "/tables/s"}) MakeTable(t);
  tydb_connection_t conn = Connect();
  maxThreadPoolQueueSize.store(2);
  TyrnDBTableInode* p = Lookup(conn, "/tables/p");
  TyrnDBTableInode* q = Lookup(conn, "/tables/q");
  TyrnDBTableInode* r = Lookup(conn, "/tables/r");
  // Over the limit but all held: nothing goes.
  EXPECT_EQ(CachedOf(conn), (Cached{3, 0, 0}));
  Handle(conn)->releaseTyrnTableInode(q);
  Handle(conn)->releaseTyrnTableInode(p);
  TyrnDBTableInode* s = Lookup(conn, "/tables/s");
  // q was released first; closing it leaves three, with p still idle and
  // over the limit, so p goes too.
  EXPECT_TRUE(Eventually([&] { return CachedOf(conn) == (Cached{2, 0, 0}); }));
  // With no limit idle tables stay.
  maxThreadPoolQueueSize.store(0);
  Handle(conn)->releaseTyrnTableInode(r);
  Handle(conn)->releaseTyrnTableInode(s);
  TyrnDBTableInode* again = Lookup(conn, "/tables/p");
  EXPECT_EQ(CachedOf(conn), (Cached{1, 2, 0}));
  Handle(conn)->releaseTyrnTableInode(again);
}

TEST_P(ConnectionTest, ExpireTableRetiresOnlyACachedPath) {
  MakeTable("/tables/x");
  tydb_connection_t conn = Connect();
  Handle(conn)->expireTable("/tables/absent");
  TyrnDBTableInode* e = Lookup(conn, "/tables/x");
  Handle(conn)->expireTable("/tables/x");
  EXPECT_TRUE(e->isExpired);
  EXPECT_EQ(CachedOf(conn), (Cached{0, 0, 1}));
  Handle(conn)->releaseTyrnTableInode(e);
}

TEST_P(ConnectionTest, TheEnableFlagIsKeptOnTheOpenTable) {
  MakeTable("/tables/en");
  tydb_connection_t conn = Connect();
  bool enabled = false;
  ASSERT_EQ(Handle(conn)->isTableEnabled("/tables/en", &enabled), 0);
  EXPECT_TRUE(enabled);
  ASSERT_EQ(Handle(conn)->setTableEnabled("/tables/en", false), 0);
  ASSERT_EQ(Handle(conn)->isTableEnabled("/tables/en", &enabled), 0);
  EXPECT_FALSE(enabled);
  EXPECT_EQ(Handle(conn)->setTableEnabled("/tables/none", true), ENOENT);
}

TEST_P(ConnectionTest, DestroyWithAHeldTableReturnsAndTheLastHolderClosesIt) {
  MakeTable("/tables/h");
  tydb_connection_t conn = Connect();
  Forget(conn);
  tydb_client_t client = nullptr;
  ASSERT_EQ(tydb_client_create(conn, &client), 0);
  TyrnDBTableInode* e = Lookup(conn, "/tables/h");
  TyrnDBTableInode* idle = Lookup(conn, "/tables/h");
  Handle(conn)->releaseTyrnTableInode(idle);
  ASSERT_EQ(tydb_connection_destroy(conn), 0);
  EXPECT_TRUE(e->isExpired);
  // The client and the entry keep the connection's state alive.
  Handle(conn)->releaseTyrnTableInode(e);
  Events done;
  ASSERT_EQ(tydb_client_destroy(
                client,
                [](int32_t err, hb_client_t, void* ev) {
                  EXPECT_EQ(err, 0);
                  static_cast<Events*>(ev)->Add();
                },
                &done),
            0);
  EXPECT_EQ(done.count(), 1);
}

INSTANTIATE_TEST_SUITE_P(Clusters, ConnectionTest, ::testing::ValuesIn(kHBaseSetups),
                         HBaseSetupName);

}  // namespace
}  // namespace tyrn::fs::testing
