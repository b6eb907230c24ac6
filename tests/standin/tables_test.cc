// The stand-in's table servers driven with raw requests: where changes and
// reads are answered, who may make them, which fields they need, and how
// tablets, families and names behave at their limits.
#include <cerrno>
#include <cstdio>
#include <string>

#include "fs/proto/table_admin.pb.h"
#include "fs/proto/table_schema.pb.h"
#include "standin/cluster/table_server.h"
#include "tests/standin/files_fixture.h"

namespace tyrn::fs::standin::testing {
namespace {

class TablesTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    home_ = Home();
    table_ = MakeTable("/home/t");
  }
  TableStore& tables() { return cluster_->tables(); }
  FidMsg MakeTable(const std::string& path, TableShape shape = {}) {
    if (shape.owner.uid == 0) shape.owner = Owner(kUser);
    auto fid = tables().MakeTable(path, shape);
    EXPECT_TRUE(fid) << path;
    return fid.value_or(FidMsg());
  }
  template <class Out>
  Out Table(uint32_t procedure, const google::protobuf::MessageLite& in, int node = 0) {
    return CallProgram<Out>(kTableProgram, procedure, in, node);
  }
  TabletLookupResponse Lookup(const FidMsg& t, const std::string& key, uint32_t uid = kUser,
                              int node = 0, uint32_t numFids = 0) {
    TabletLookupRequest in;
    *in.mutable_table() = t;
    in.set_key(key);
    if (numFids) in.set_numfids(numFids);
    *in.mutable_creds() = Creds(uid);
    return Table<TabletLookupResponse>(TabletLookupProc, in, node);
  }
  int32_t AddFamily(const FidMsg& t, const std::string& name, uint32_t uid = kUser, int node = 0) {
    ColumnFamilyCreateRequest in;
    *in.mutable_table() = t;
    in.mutable_schfamily()->set_name(name);
    *in.mutable_creds() = Creds(uid);
    return Table<ColumnFamilyCreateResponse>(ColumnFamilyCreateProc, in, node).status();
  }
  // "f<i>"
  static std::string Family(size_t i) {
    char name[32];
    snprintf(name, sizeof name, "f%zu", i);
    return name;
  }
  FidMsg FirstTablet(const FidMsg& t) { return tables().Tablets(t).at(0).fid; }
  int32_t Split(const FidMsg& tablet, bool* tooSmall = nullptr, const std::string* key = nullptr) {
    TabletSplitRequest in;
    *in.mutable_tablet() = tablet;
    if (key) in.set_splitkey(*key);
    *in.mutable_creds() = Creds(kUser);
    // A tablet's changes go to its container's master.
    auto c = cluster_->locations().Container(tablet.cid());
    auto out = Table<TabletSplitResponse>(TabletSplitProc, in, c ? c->master : 0);
    if (tooSmall) *tooSmall = out.regiontoosmall();
    return out.status();
  }

  FidMsg home_;
  FidMsg table_;
};

// Changes at the master only, reads at any copy; a mirror's copies refuse
// changes and answer reads.
TEST_F(TablesTest, ChangesGoToTheMasterAndReadsToAnyCopy) {
  VolumeSetup src;
  src.name = "src";
  ASSERT_TRUE(cluster_->locations().CreateVolume(src));
  VolumeSetup mirror;
  mirror.name = "mir";
  mirror.mirrorOf = "src";
  auto m = cluster_->locations().CreateVolume(mirror);
  ASSERT_TRUE(m);
  ASSERT_TRUE(cluster_->MountVolume("mir", "/mir"));
  FidMsg mirrored = MakeTable("/mir/t");
  FidMsg masterless = MakeTable("/home/u");
  uint32_t other = cluster_->locations().AddContainer(m->id, {0});
  ASSERT_NE(other, 0u);
  uint32_t snap =
      cluster_->locations().CreateSnapshot(cluster_->locations().VolumeOfCid(table_.cid())->id);
  ASSERT_NE(snap, 0u);
  uint32_t snapCid = cluster_->locations().SnapshotContainers(snap).at(0);

  struct Case {
    const char* what;
    FidMsg table;
    int node;
    bool change;
    int32_t status;
  };
  const Case cases[] = {
      {"change at the master", table_, 0, true, 0},
      {"change at another copy", table_, 1, true, ENODEV},
      {"read at another copy", table_, 2, false, 0},
      {"change on a mirror", mirrored, 0, true, EROFS},
      {"read on a mirror", mirrored, 1, false, 0},
      {"change on a snapshot", MakeFid(snapCid, table_.cinum(), table_.uniq()), 0, true, EROFS},
      {"read of a container the node lacks", MakeFid(other, 17, 3), 1, false, ENODEV},
  };
  size_t n = 0;
  for (const Case& c : cases) {
    int32_t st = c.change ? AddFamily(c.table, Family(n++), kUser, c.node)
                          : Lookup(c.table, "k", kUser, c.node).status();
    EXPECT_EQ(st, c.status) << c.what;
  }
  ASSERT_TRUE(cluster_->locations().MoveMaster(masterless.cid(), LocationState::kNoMaster));
  EXPECT_EQ(AddFamily(masterless, "g"), ESRCH);
  EXPECT_EQ(Lookup(masterless, "k", kUser, 1).status(), 0);
}

TEST_F(TablesTest, CallersAreCheckedAndNeedTheirRights) {
  // No credentials on a plain node: nobody to check.
  TabletLookupRequest bare;
  *bare.mutable_table() = table_;
  EXPECT_EQ(Table<TabletLookupResponse>(TabletLookupProc, bare).status(), EINVAL);
  // The owner changes; another user may read (0644) but not change.
  EXPECT_EQ(AddFamily(table_, "a"), 0);
  EXPECT_EQ(AddFamily(table_, "b", kOther), EPERM);
  EXPECT_EQ(Lookup(table_, "", kOther).status(), 0);
  // Without read permission the lookup is refused; root passes.
  TableShape closed;
  closed.mode = 0600;
  FidMsg secret = MakeTable("/home/secret", closed);
  EXPECT_EQ(Lookup(secret, "", kOther).status(), EACCES);
  EXPECT_EQ(Lookup(secret, "", 0).status(), 0);
  // Creating needs write permission on the directory.
  TableCreateRequest create;
  *create.mutable_parent() = home_;
  create.set_name("mine");
  create.mutable_sattr()->set_mode(0644);
  *create.mutable_creds() = Creds(kOther);
  EXPECT_EQ(Table<TableCreateResponse>(TableCreateProc, create).status(), EACCES);
  *create.mutable_creds() = Creds(kUser);
  auto made = Table<TableCreateResponse>(TableCreateProc, create);
  ASSERT_EQ(made.status(), 0);
  EXPECT_TRUE(made.has_tablet());
  auto a = files().Attr(made.child());
  ASSERT_TRUE(a);
  EXPECT_EQ(a->type(), FTKvstore);
  EXPECT_EQ(a->subtype(), FSTKvTable);
  EXPECT_EQ(a->uid(), kUser);
  EXPECT_EQ(Table<TableCreateResponse>(TableCreateProc, create).status(), EEXIST);
}

TEST_F(TablesTest, RequestsWithoutTheirFieldsOrPastTheirLimitsAreRefused) {
  TableCreateRequest noMode;
  *noMode.mutable_parent() = home_;
  noMode.set_name("x");
  *noMode.mutable_creds() = Creds(kUser);
  TableCreateRequest longName = noMode;
  longName.mutable_sattr()->set_mode(0644);
  longName.set_name(std::string(256, 'n'));
  TabletLookupRequest noTable;
  *noTable.mutable_creds() = Creds(kUser);
  TabletLookupRequest longKey = noTable;
  *longKey.mutable_table() = table_;
  longKey.set_key(std::string(TableStore::kMaxKey + 1, 'k'));
  TabletLookupRequest noFids = longKey;
  noFids.set_key("k");
  noFids.set_numfids(0);
  ColumnFamilyDeleteRequest noName;
  *noName.mutable_table() = table_;
  *noName.mutable_creds() = Creds(kUser);
  EXPECT_EQ(Table<TableCreateResponse>(TableCreateProc, noMode).status(), EINVAL);
  EXPECT_EQ(Table<TableCreateResponse>(TableCreateProc, longName).status(), EINVAL);
  EXPECT_EQ(Table<TabletLookupResponse>(TabletLookupProc, noTable).status(), EINVAL);
  EXPECT_EQ(Table<TabletLookupResponse>(TabletLookupProc, longKey).status(), EINVAL);
  EXPECT_EQ(Table<TabletLookupResponse>(TabletLookupProc, noFids).status(), EINVAL);
  EXPECT_EQ(Table<ColumnFamilyDeleteResponse>(ColumnFamilyDeleteProc, noName).status(), EINVAL);
  EXPECT_EQ(AddFamily(table_, std::string(256, 'f')), EINVAL);
  EXPECT_EQ(AddFamily(table_, std::string(255, 'f')), 0);
}

TEST_F(TablesTest, FamiliesAreLimitedUniqueAndRaiseTheSchemaVersion) {
  uint64_t before = tables().SchemaVersion(table_);
  for (size_t i = 0; i < TableStore::kMaxFamilies; i++) {
    ASSERT_EQ(AddFamily(table_, Family(i)), 0) << i;
  }
  EXPECT_EQ(AddFamily(table_, "f0"), EEXIST);
  EXPECT_EQ(AddFamily(table_, "one-more"), E2BIG);
  EXPECT_EQ(tables().SchemaVersion(table_), before + TableStore::kMaxFamilies);

  ColumnFamilyModifyRequest modify;
  *modify.mutable_table() = table_;
  modify.set_cfname("nope");
  *modify.mutable_creds() = Creds(kUser);
  EXPECT_EQ(Table<ColumnFamilyModifyResponse>(ColumnFamilyModifyProc, modify).status(), ENOENT);
  modify.set_cfname("f1");
  modify.mutable_schfamily()->set_maxversions(7);
  EXPECT_EQ(Table<ColumnFamilyModifyResponse>(ColumnFamilyModifyProc, modify).status(), 0);
  ColumnFamilyDeleteRequest del;
  *del.mutable_table() = table_;
  del.set_cfname("nope");
  *del.mutable_creds() = Creds(kUser);
  EXPECT_EQ(Table<ColumnFamilyDeleteResponse>(ColumnFamilyDeleteProc, del).status(), ENOENT);
  del.set_cfname("f0");
  EXPECT_EQ(Table<ColumnFamilyDeleteResponse>(ColumnFamilyDeleteProc, del).status(), 0);

  ColumnFamilyScanRequest scan;
  *scan.mutable_table() = table_;
  *scan.mutable_creds() = Creds(kUser);
  auto listed = Table<ColumnFamilyScanResponse>(ColumnFamilyScanProc, scan);
  ASSERT_EQ(listed.status(), 0);
  EXPECT_EQ(listed.version(), tables().SchemaVersion(table_));
  EXPECT_EQ(listed.sflist_size(), 0);
  ASSERT_EQ(listed.cfattrlist_size(), static_cast<int>(TableStore::kMaxFamilies) - 1);
  // Ids stay with their families: f1 was made second.
  EXPECT_EQ(listed.cfattrlist(0).schfamily().name(), "f1");
  EXPECT_EQ(listed.cfattrlist(0).schfamily().id(), 2);
  EXPECT_EQ(listed.cfattrlist(0).schfamily().maxversions(), 7);
  tables().ListFamiliesAsSchemaFamiliesOnly(true);
  auto old = Table<ColumnFamilyScanResponse>(ColumnFamilyScanProc, scan);
  EXPECT_EQ(old.cfattrlist_size(), 0);
  EXPECT_EQ(old.sflist_size(), listed.cfattrlist_size());
}

TEST_F(TablesTest, ATablesKindIsFixedAndEveryChangeRaisesItsVersion) {
  AttrModifyRequest in;
  *in.mutable_table() = table_;
  *in.mutable_creds() = Creds(kUser);
  in.mutable_attr()->set_json(true);
  EXPECT_EQ(Table<AttrModifyResponse>(AttrModifyProc, in).status(), EOPNOTSUPP);
  in.mutable_attr()->clear_json();
  in.mutable_attr()->set_isvardeltable(true);
  EXPECT_EQ(Table<AttrModifyResponse>(AttrModifyProc, in).status(), EOPNOTSUPP);
  in.mutable_attr()->clear_isvardeltable();
  in.mutable_attr()->set_bulkload(true);
  uint64_t before = tables().SchemaVersion(table_);
  auto out = Table<AttrModifyResponse>(AttrModifyProc, in);
  ASSERT_EQ(out.status(), 0);
  EXPECT_EQ(out.vn(), before + 1);
  EXPECT_TRUE(tables().Attr(table_)->bulkload());
}

TEST_F(TablesTest, LookupsPageTabletsFromTheOneHoldingTheKey) {
  TableShape shape;
  shape.splitKeys = {"b", "d", "f"};
  FidMsg t = MakeTable("/home/split", shape);
  auto one = Lookup(t, "c");
  ASSERT_EQ(one.status(), 0);
  ASSERT_EQ(one.desc_size(), 1);
  EXPECT_EQ(one.desc(0).startkey(), "b");
  EXPECT_EQ(one.desc(0).endkey(), "d");
  EXPECT_EQ(one.numtotaltablets(), 4u);
  auto page = Lookup(t, "c", kUser, 0, 2);
  ASSERT_EQ(page.desc_size(), 2);
  EXPECT_EQ(page.desc(1).startkey(), "d");
  auto rest = Lookup(t, "e", kUser, 0, 50);
  ASSERT_EQ(rest.desc_size(), 2);
  EXPECT_EQ(rest.desc(1).endkey(), "");
  // A scripted lookup without a tablet, and a file that is no table.
  cluster_->node(0).faults().Add(kTableProgram, TabletLookupProc, 0, LookupWithoutTablet());
  auto none = Lookup(t, "e");
  EXPECT_EQ(none.status(), 0);
  EXPECT_EQ(none.desc_size(), 0);
  cluster_->node(0).faults().Clear();
  auto file = files().MakeFile("/home/plain", 0644, Owner(kUser));
  ASSERT_TRUE(file);
  EXPECT_EQ(Lookup(*file, "").status(), EINVAL);
}

TEST_F(TablesTest, CraftsRefuseOverlapsAndSplitsNeedRoom) {
  // A table made without a name holds the keys below "m" until crafts
  // fill the rest.
  TableCreateRequest create;
  *create.mutable_parent() = home_;
  create.set_skipdirconnect(true);
  create.set_endkeyforinitialtablet("m");
  create.mutable_sattr()->set_mode(0644);
  *create.mutable_creds() = Creds(kUser);
  auto made = Table<TableCreateResponse>(TableCreateProc, create);
  ASSERT_EQ(made.status(), 0);
  EXPECT_EQ(files().Names(home_).size(), 1u);  // only "t"
  EXPECT_EQ(Lookup(made.child(), "q").status(), ENOENT);

  TabletCraftRequest craft;
  *craft.mutable_table() = made.child();
  craft.set_startkey("m");
  craft.set_prevcid(made.tablet().cid());
  *craft.mutable_creds() = Creds(kUser);
  TabletCraftRequest overlapping = craft;
  overlapping.set_startkey("k");
  EXPECT_EQ(Table<TabletCraftResponse>(TabletCraftProc, overlapping).status(), EEXIST);
  auto crafted = Table<TabletCraftResponse>(TabletCraftProc, craft);
  ASSERT_EQ(crafted.status(), 0);
  EXPECT_EQ(Table<TabletCraftResponse>(TabletCraftProc, craft).status(), EEXIST);
  EXPECT_EQ(Lookup(made.child(), "q").desc(0).fid().uniq(), crafted.tablet().uniq());

  // Linked into the directory afterwards, once.
  DirConnectRequest connect;
  *connect.mutable_parent() = home_;
  *connect.mutable_child() = made.child();
  connect.set_name("late");
  *connect.mutable_creds() = Creds(kOther);
  EXPECT_EQ(Call<DirConnectResponse>(DirConnectProc, connect).status(), EACCES);
  *connect.mutable_creds() = Creds(kUser);
  EXPECT_EQ(Call<DirConnectResponse>(DirConnectProc, connect).status(), 0);
  EXPECT_EQ(Call<DirConnectResponse>(DirConnectProc, connect).status(), EEXIST);
  connect.set_name("again");
  EXPECT_EQ(Call<DirConnectResponse>(DirConnectProc, connect).status(), EINVAL);
  EXPECT_EQ(Walk(home_, {"late"}).status(), 0);

  // An empty tablet is too small to split; one with rows splits at its
  // middle row.
  FidMsg first = FirstTablet(table_);
  bool tooSmall = false;
  EXPECT_EQ(Split(first, &tooSmall), EINVAL);
  EXPECT_TRUE(tooSmall);
  ASSERT_TRUE(tables().AddRows(table_, {"a", "b", "c", "d"}));
  EXPECT_EQ(Split(first, &tooSmall), 0);
  EXPECT_FALSE(tooSmall);
  auto halves = tables().Tablets(table_);
  ASSERT_EQ(halves.size(), 2u);
  EXPECT_EQ(halves[0].end, "c");
  EXPECT_EQ(halves[1].rows, 2u);
  std::string outside = "a";
  EXPECT_EQ(Split(halves[1].fid, nullptr, &outside), EINVAL);
}

TEST_F(TablesTest, MergedMovedAndRecreatedFidsAreStale) {
  // A data container mastered by another node to move tablets to.
  auto root = cluster_->locations().VolumeOfCid(root_.cid());
  ASSERT_TRUE(root);
  ASSERT_NE(cluster_->locations().AddContainer(root->id, {1, 2, 0}), 0u);
  TableShape shape;
  shape.splitKeys = {"g", "p"};
  FidMsg t = MakeTable("/home/m", shape);
  auto tablets = tables().Tablets(t);
  FidMsg oldFirst = FirstTablet(table_);
  auto kept = tables().MergeTablet(tablets[0].fid);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->uniq(), tablets[0].fid.uniq());
  auto moved = tables().MoveTablet(tablets[2].fid);
  ASSERT_TRUE(moved);
  EXPECT_NE(moved->cid(), tablets[2].fid.cid());
  auto recreated = tables().RecreateTable("/home/t");
  ASSERT_TRUE(recreated);

  auto stat = [&](const FidMsg& tablet) {
    TabletStatRequest in;
    *in.mutable_tablet() = tablet;
    *in.mutable_creds() = Creds(kUser);
    auto c = cluster_->locations().Container(tablet.cid());
    return Table<TabletStatResponse>(TabletStatProc, in, c ? c->replicas.front() : 0).status();
  };
  EXPECT_EQ(stat(tablets[1].fid), ESTALE) << "merged";
  EXPECT_EQ(stat(tablets[2].fid), ESTALE) << "moved";
  EXPECT_EQ(stat(oldFirst), ESTALE) << "recreated";
  EXPECT_EQ(stat(*moved), 0);
  EXPECT_EQ(Lookup(table_, "").status(), ESTALE);
  EXPECT_EQ(Lookup(*recreated, "").status(), 0);
  // The merged range answers by the kept fid.
  EXPECT_EQ(Lookup(t, "h").desc(0).fid().uniq(), kept->uniq());
}

TEST_F(TablesTest, ReplicasAndUpstreamsAreLimitedAndNamedByClusterAndPath) {
  auto replica = [](const std::string& path) {
    TableReplicaDesc d;
    d.set_clustername("far");
    d.set_tablepath(path);
    return d;
  };
  TableReplicaAddRequest add;
  *add.mutable_tablefid() = table_;
  *add.mutable_creds() = Creds(kUser);
  for (size_t i = 0; i < TableStore::kMaxReplicas; i++) {
    *add.mutable_desc() = replica("/r" + std::to_string(i + 100));
    ASSERT_EQ(Table<TableReplicaAddResponse>(TableReplicaAddProc, add).status(), 0) << i;
  }
  *add.mutable_desc() = replica("/r100");
  EXPECT_EQ(Table<TableReplicaAddResponse>(TableReplicaAddProc, add).status(), EEXIST);
  *add.mutable_desc() = replica("/one-more");
  EXPECT_EQ(Table<TableReplicaAddResponse>(TableReplicaAddProc, add).status(), E2BIG);
  add.mutable_desc()->clear_clustername();
  EXPECT_EQ(Table<TableReplicaAddResponse>(TableReplicaAddProc, add).status(), EINVAL);

  TableReplicaEditRequest edit;
  *edit.mutable_tablefid() = table_;
  *edit.mutable_creds() = Creds(kUser);
  edit.set_replicaclustername("far");
  edit.set_replicatablepath("/nope");
  edit.mutable_replica()->set_ispaused(true);
  edit.set_replicatablepath("/r101");
  // The client always says whether every family may be replicated.
  EXPECT_EQ(Table<TableReplicaEditResponse>(TableReplicaEditProc, edit).status(), EINVAL);
  EXPECT_FALSE(tables().Replicas(table_)[1].ispaused());
  edit.set_allowallcfs(false);
  edit.set_replicatablepath("/nope");
  EXPECT_EQ(Table<TableReplicaEditResponse>(TableReplicaEditProc, edit).status(), ENOENT);
  edit.set_replicatablepath("/r101");
  auto edited = Table<TableReplicaEditResponse>(TableReplicaEditProc, edit);
  ASSERT_EQ(edited.status(), 0);
  EXPECT_EQ(edited.schemavn(), tables().SchemaVersion(table_));
  auto replicas = tables().Replicas(table_);
  EXPECT_TRUE(replicas[1].ispaused());
  EXPECT_EQ(replicas[1].tablepath(), "/r101");
  EXPECT_EQ(replicas[1].idx(), 2u);

  TableUpstreamRemoveRequest remove;
  *remove.mutable_tablefid() = table_;
  *remove.mutable_creds() = Creds(kUser);
  remove.mutable_desc()->set_clustername("near");
  remove.mutable_desc()->set_tablepath("/u");
  EXPECT_EQ(Table<TableUpstreamRemoveResponse>(TableUpstreamRemoveProc, remove).status(), ENOENT);
  TableUpstreamAddRequest up;
  *up.mutable_tablefid() = table_;
  *up.mutable_creds() = Creds(kUser);
  *up.mutable_desc() = remove.desc();
  EXPECT_EQ(Table<TableUpstreamAddResponse>(TableUpstreamAddProc, up).status(), 0);
  TableUpstreamListRequest list;
  *list.mutable_tablefid() = table_;
  *list.mutable_creds() = Creds(kOther);
  EXPECT_EQ(Table<TableUpstreamListResponse>(TableUpstreamListProc, list).upstreams_size(), 1);
  EXPECT_EQ(Table<TableUpstreamRemoveResponse>(TableUpstreamRemoveProc, remove).status(), 0);
  EXPECT_TRUE(tables().Upstreams(table_).empty());
}

TEST_F(TablesTest, TabletAndReplicationStateComesFromTheTestControls) {
  FidMsg tablet = FirstTablet(table_);
  ASSERT_TRUE(tables().SetPartitionKeys(tablet, {"", "k"}));
  SpaceUsage usage;
  usage.set_numlogicalblocks(12);
  ASSERT_TRUE(tables().SetUsage(tablet, usage));
  GetPartitionSplitsRequest parts;
  *parts.mutable_tablet() = tablet;
  *parts.mutable_creds() = Creds(kUser);
  auto p = Table<GetPartitionSplitsResponse>(GetPartitionSplitsProc, parts);
  ASSERT_EQ(p.startkeys_size(), 2);
  EXPECT_EQ(p.startkeys(1), "k");
  TabletStatRequest stat;
  *stat.mutable_tablet() = tablet;
  *stat.mutable_creds() = Creds(kUser);
  EXPECT_EQ(Table<TabletStatResponse>(TabletStatProc, stat).usage().numlogicalblocks(), 12);

  // A tablet loads only versions the table has reached.
  SchemaRefreshRequest refresh;
  *refresh.mutable_tablet() = tablet;
  *refresh.mutable_creds() = Creds(kUser);
  refresh.set_vn(tables().SchemaVersion(table_) + 1);
  EXPECT_EQ(Table<SchemaRefreshResponse>(SchemaRefreshProc, refresh).status(), EINVAL);
  refresh.set_vn(tables().SchemaVersion(table_));
  EXPECT_EQ(Table<SchemaRefreshResponse>(SchemaRefreshProc, refresh).status(), 0);
  EXPECT_EQ(tables().Tablets(table_)[0].loadedVersion, refresh.vn());

  TableReplicaStatus s;
  s.set_replicaidx(1);
  s.set_bytespending(99);
  ASSERT_TRUE(tables().SetReplicaRecords(table_, table_.cid(), {s}));
  TableReplicaStatsRequest stats;
  stats.set_cid(table_.cid());
  *stats.mutable_tablefid() = table_;
  *stats.mutable_creds() = Creds(kUser);
  auto report = Table<TableReplicaStatsResponse>(TableReplicaStatsProc, stats, 1);
  ASSERT_EQ(report.status(), 0);
  ASSERT_EQ(report.treport().replicas_size(), 1);
  EXPECT_EQ(report.treport().replicas(0).bytespending(), 99u);
  stats.set_cid(99999);
  EXPECT_EQ(Table<TableReplicaStatsResponse>(TableReplicaStatsProc, stats).status(), ENODEV);

  GatewayLookupRequest gw;
  gw.set_clustername("far");
  *gw.mutable_creds() = Creds(kUser);
  IPPort g;
  g.add_hosts(0x7f000009);
  g.set_port(7222);
  tables().SetGateways("far", {g}, GW_SOURCE_CONF);
  // The client always says whether a cached answer will do.
  EXPECT_EQ(Table<GatewayLookupResponse>(GatewayLookupProc, gw, 2).status(), EINVAL);
  gw.set_skipcache(false);
  gw.set_clustername("near");
  EXPECT_EQ(Table<GatewayLookupResponse>(GatewayLookupProc, gw, 2).status(), ENOENT);
  gw.set_clustername("far");
  auto found = Table<GatewayLookupResponse>(GatewayLookupProc, gw, 2);
  ASSERT_EQ(found.status(), 0);
  ASSERT_EQ(found.ipports_size(), 1);
  EXPECT_EQ(found.ipports(0).port(), 7222);
  EXPECT_EQ(found.source(), GW_SOURCE_CONF);
}

TEST_F(TablesTest, TheLogKeepsEachRequestMessage) {
  Lookup(table_, "row-7");
  auto entries = cluster_->node(0).log().Entries();
  ASSERT_FALSE(entries.empty());
  TabletLookupRequest seen;
  ASSERT_TRUE(entries.back().Parse(&seen));
  EXPECT_EQ(seen.key(), "row-7");
  EXPECT_EQ(seen.creds().uid(), kUser);
}

}  // namespace
}  // namespace tyrn::fs::standin::testing
