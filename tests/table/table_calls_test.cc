// The table calls through the one table call loop against the stand-in's
// table servers, plain and secure: creation, families, the fields the
// servers read, and one table of cases that drives the calls through real
// answers, scripted statuses, rejections, held and dropped replies.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/inode/inode_tab.h"
#include "fs/client/fileclient/cc/process/async_req_buffer.h"
#include "fs/client/fileclient/cc/process/write_queue.h"
#include "fs/client/fileclient/cc/table/dbclient.h"
#include "fs/client/fileclient/cc/table/dbclient_create.h"
#include "fs/client/fileclient/cc/table/table_state.h"
#include "fs/client/fileclient/cc/table/tablet_entry.h"
#include "fs/common/clock.h"
#include "fs/proto/fileserver.pb.h"
#include "fs/proto/table_admin.pb.h"
#include "fs/proto/table_import.pb.h"
#include "fs/proto/table_schema.pb.h"
#include "standin/cluster/fs_server.h"
#include "tests/client/clock_stepper.h"
#include "tests/table/table_fixture.h"

namespace tyrn::fs::testing {
namespace {

using standin::Fault;

// Seconds a try waits for a lost reply.
constexpr int kPerTrySeconds = 2;

class TableCallsTest : public TableTest, public ::testing::WithParamInterface<TableSetup> {
 public:
  // The cases of the table below reach the fixture through a pointer.
  using TableTest::cluster_;
  using TableTest::MakeTable;
  using TableTest::OnAllNodes;
  using TableTest::Sent;
  using TableTest::tables;

  void SetUp() override {
    Start(GetParam());
    if (HasFatalFailure()) return;
    standin::TableShape shape;
    shape.families = {"a", "b"};
    shape.splitKeys = {"m"};
    bin_ = MakeTable(std::string(kDir) + "/bin", shape);
    standin::TableShape json;
    json.attr.set_json(true);
    json.families = {"x"};
    json.jsonPaths = {"doc.x"};
    json_ = MakeTable(std::string(kDir) + "/json", json);
    auto tablets = tables().Tablets(bin_);
    ASSERT_EQ(tablets.size(), 2u);
    first_ = tablets[0].fid;
    second_ = tablets[1].fid;
  }

  // `fault` for the next `times` calls of the procedure on every node.
  void OnNextCalls(uint32_t proc, Fault fault, int times) {
    for (int i = 0; i < cluster_->size(); i++) {
      int next = cluster_->node(i).log().CountOf(standin::kTableProgram, proc) + 1;
      cluster_->node(i).faults().Add(standin::kTableProgram, proc, next, fault, times);
    }
  }
  void ClearFaults() {
    for (int i = 0; i < cluster_->size(); i++) cluster_->node(i).faults().Clear();
  }
  // Releases the first reply that a node holds, from another thread.
  std::thread ReleaseFirstHeld() {
    return std::thread([this] {
      for (int round = 0; round < 5000; round++) {
        for (int i = 0; i < cluster_->size(); i++) {
          if (cluster_->node(i).WaitForHeld(1, std::chrono::milliseconds(1))) {
            cluster_->node(i).ReleaseHeld();
            return;
          }
        }
      }
      ADD_FAILURE() << "no reply was held";
    });
  }

  FidMsg bin_;
  FidMsg json_;
  FidMsg first_;   // bin_'s tablet [, m)
  FidMsg second_;  // bin_'s tablet [m, )
};

template <class M>
std::shared_ptr<M> Reply(std::function<void(M*)> fill = nullptr) {
  auto m = std::make_shared<M>();
  m->set_status(0);
  if (fill) fill(m.get());
  return m;
}

template <class M>
Fault Answer(std::shared_ptr<M> reply) {
  return Fault::Answer([reply](const standin::Request&, std::shared_ptr<standin::Responder> r) {
    r->Reply(*reply);
  });
}

// ---- Creation ----

TEST_P(TableCallsTest, TablesAreCreatedPlainAndPreSplitAndAFailedCraftLeavesNoLinkedTable) {
  FidMsg plain;
  ASSERT_EQ(apiCommonCreateTable(client_.get(), "/tables/plain", &plain, nullptr, 0750, nullptr,
                                 nullptr, nullptr, 0, 1),
            0);
  auto tablets = tables().Tablets(plain);
  ASSERT_EQ(tablets.size(), 1u);
  EXPECT_TRUE(tablets[0].start.empty() && tablets[0].end.empty());
  auto created = Sent<TableCreateRequest>(TableCreateProc);
  ASSERT_EQ(created.size(), 1u);
  EXPECT_TRUE(created[0].sattr().audit());
  EXPECT_FALSE(created[0].has_skipdirconnect());
  EXPECT_EQ(Calls(DirConnectProc, standin::kFileProgram), 0);
  FidMsg found;
  char* trail = nullptr;
  ASSERT_EQ(client_->LookupFid("/tables/plain", nullptr, &trail, &found, true, nullptr, nullptr),
            0);
  free(trail);
  EXPECT_EQ(found.uniq(), plain.uniq());

  // Pre-split: made without a name, crafted, then linked.
  FidMsg split;
  StringRef keys[] = {StringRef("g", 1), StringRef("p", 1)};
  ASSERT_EQ(apiCommonCreateTable(client_.get(), "/tables/split", &split, nullptr, 0750, nullptr,
                                 nullptr, keys, 2, -1),
            0);
  tablets = tables().Tablets(split);
  ASSERT_EQ(tablets.size(), 3u);
  EXPECT_EQ(tablets[0].end, "g");
  EXPECT_EQ(tablets[1].start, "g");
  EXPECT_EQ(tablets[1].end, "p");
  EXPECT_EQ(tablets[2].start, "p");
  created = Sent<TableCreateRequest>(TableCreateProc);
  ASSERT_EQ(created.size(), 2u);
  EXPECT_TRUE(created[1].skipdirconnect());
  EXPECT_EQ(created[1].endkeyforinitialtablet(), "g");
  EXPECT_FALSE(created[1].sattr().has_audit());
  EXPECT_EQ(Calls(DirConnectProc, standin::kFileProgram), 1);
  ASSERT_EQ(client_->LookupFid("/tables/split", nullptr, &trail, &found, true, nullptr, nullptr),
            0);
  free(trail);
  EXPECT_EQ(found.uniq(), split.uniq());

  // A craft fails: the table stays unlinked and no fid is given.
  OnAllNodes(TabletCraftProc, Fault::Status(ENOSPC));
  FidMsg failed;
  EXPECT_EQ(apiCommonCreateTable(client_.get(), "/tables/failed", &failed, nullptr, 0750, nullptr,
                                 nullptr, keys, 2, 0),
            ENOSPC);
  EXPECT_FALSE(failed.has_cid());
  EXPECT_EQ(Calls(DirConnectProc, standin::kFileProgram), 1);
  EXPECT_EQ(client_->LookupFid("/tables/failed", nullptr, &trail, &found, true, nullptr, nullptr),
            ENOENT);
  free(trail);
}

// ---- Families ----

TEST_P(TableCallsTest, FamiliesAreCreatedModifiedListedAndDeletedOnBinaryAndJsonTables) {
  struct Table {
    const char* what;
    FidMsg fid;
    bool json;
  };
  for (const Table& t : {Table{"binary", bin_, false}, Table{"json", json_, true}}) {
    SCOPED_TRACE(t.what);
    ColumnFamilyAttr attr;
    attr.mutable_schfamily()->set_maxversions(3);
    if (t.json) attr.set_jsonfamilypath("doc.c");
    const uint64_t before = tables().SchemaVersion(t.fid);
    ASSERT_EQ(client_->CreateColumnFamily(t.fid, "c", attr), 0);
    EXPECT_GT(tables().SchemaVersion(t.fid), before);
    EXPECT_EQ(client_->CreateColumnFamily(t.fid, "c", attr), EEXIST);

    ColumnFamilyAttr changed;
    changed.mutable_schfamily()->set_name("c");
    changed.mutable_schfamily()->set_maxversions(7);
    if (t.json) changed.set_jsonfamilypath("doc.c");
    ASSERT_EQ(client_->ModifyColumnFamily(t.fid, "c", changed), 0);
    EXPECT_EQ(client_->ModifyColumnFamily(t.fid, "nope", changed), ENOENT);

    ColumnFamilyScanResponse listed;
    ASSERT_EQ(client_->ListColumnFamily(t.fid, true, &listed), 0);
    ASSERT_GE(listed.cfattrlist_size(), 2);
    const ColumnFamilyAttr& last = listed.cfattrlist(listed.cfattrlist_size() - 1);
    EXPECT_EQ(last.schfamily().name(), "c");
    EXPECT_EQ(last.schfamily().maxversions(), 7);
    EXPECT_EQ(last.jsonfamilypath(), t.json ? "doc.c" : "");

    // A server that lists the families only as schema families.
    tables().ListFamiliesAsSchemaFamiliesOnly(true);
    ColumnFamilyScanResponse older;
    ASSERT_EQ(client_->ListColumnFamily(t.fid, false, &older), 0);
    tables().ListFamiliesAsSchemaFamiliesOnly(false);
    ASSERT_EQ(older.cfattrlist_size(), older.sflist_size());
    ASSERT_EQ(older.cfattrlist_size(), listed.cfattrlist_size());
    EXPECT_EQ(older.cfattrlist(older.cfattrlist_size() - 1).schfamily().name(), "c");

    ASSERT_EQ(client_->DeleteColumnFamily(t.fid, "c"), 0);
    EXPECT_EQ(client_->DeleteColumnFamily(t.fid, "c"), ENOENT);
    EXPECT_EQ(tables().Families(t.fid).size(), t.json ? 1u : 2u);
  }
  auto sent = Sent<ColumnFamilyCreateRequest>(ColumnFamilyCreateProc);
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].schfamily().name(), "c");
  EXPECT_EQ(sent[0].cfattr().schfamily().name(), "c");
  for (const auto& scan : Sent<ColumnFamilyScanRequest>(ColumnFamilyScanProc)) {
    EXPECT_TRUE(scan.has_wantaces());
  }
}

// The client's own family changes reload the schema that an open table
// has cached, on binary and JSON tables alike.
TEST_P(TableCallsTest, FamilyChangesReloadTheCachedSchemaOfAnOpenTable) {
  for (const char* path : {"/tables/bin", "/tables/json"}) {
    SCOPED_TRACE(path);
    int err = -1;
    char* trail = nullptr;
    Inode* inode = client_->OpenTable(path, &trail, &err);
    free(trail);
    ASSERT_EQ(err, 0);
    ASSERT_NE(inode, nullptr);
    TableState* s = TableStateOf(inode);
    const FidMsg fid = s->primaryFid();
    const uint32_t families = s->getNumCF();
    ColumnFamilyAttr attr;
    attr.set_jsonfamilypath("doc.c");
    ASSERT_EQ(client_->CreateColumnFamily(fid, "c", attr), 0);
    EXPECT_EQ(s->getNumCF(), families + 1);
    EXPECT_EQ(s->schemaVersion(), tables().SchemaVersion(fid));
    int id = 0;
    const int scans = Calls(ColumnFamilyScanProc);
    EXPECT_EQ(s->GetFamilyId(client_.get(), "c", &id), 0);
    EXPECT_EQ(Calls(ColumnFamilyScanProc), scans) << "found in the reloaded schema";

    attr.mutable_schfamily()->set_name("c");
    attr.mutable_schfamily()->set_maxversions(5);
    ASSERT_EQ(client_->ModifyColumnFamily(fid, "c", attr), 0);
    SchemaFamily f;
    ASSERT_EQ(s->GetSchemaFamily(id, &f), 0);
    EXPECT_EQ(f.maxversions(), 5);

    ASSERT_EQ(client_->DeleteColumnFamily(fid, "c"), 0);
    EXPECT_EQ(s->getNumCF(), families);
    EXPECT_EQ(s->GetSchemaFamily(id, &f), ENOENT);
    EXPECT_EQ(client_->Close(inode, true), 0);
  }
}

TEST_P(TableCallsTest, AFamilyPastTheLimitIsRefusedAsInvalid) {
  standin::TableShape full;
  for (size_t i = 0; i < standin::TableStore::kMaxFamilies; i++) {
    full.families.push_back(std::to_string(i));
  }
  FidMsg t = MakeTable(std::string(kDir) + "/full", full);
  EXPECT_EQ(client_->CreateColumnFamily(t, "one more", ColumnFamilyAttr()), EINVAL);
  EXPECT_EQ(tables().Families(t).size(), standin::TableStore::kMaxFamilies);
}

// ---- What the servers read ----

TEST_P(TableCallsTest, RequestsCarryTheFieldsTheServersRead) {
  TableAttr attr;
  ASSERT_EQ(client_->FetchTableAttr(json_, &attr), 0);
  EXPECT_TRUE(attr.json());
  GetTableSchemaResponse schema;
  ASSERT_EQ(client_->GetTableAttr(&bin_, true, &schema), 0);
  for (const auto& req : Sent<GetTableSchemaRequest>(GetTableSchemaProc)) {
    EXPECT_TRUE(req.has_wantcfs());
    EXPECT_FALSE(req.wantcfs());
    EXPECT_FALSE(req.has_wantreplicas());
  }

  TableReplicaListResponse list;
  ASSERT_EQ(client_->ListTableReplicas(bin_, true, false, &list), 0);
  ASSERT_EQ(client_->ListTableReplicas(bin_, false, true, &list), 0);
  auto lists = Sent<TableReplicaListRequest>(TableReplicaListProc);
  ASSERT_EQ(lists.size(), 2u);
  EXPECT_TRUE(lists[0].wantstats());
  EXPECT_FALSE(lists[1].has_wantstats());

  uint64_t vn = 0;
  TableAces none;
  ASSERT_EQ(client_->ModifyTableAttr(bin_, nullptr, &none, false, &vn), 0);
  EXPECT_EQ(vn, tables().SchemaVersion(bin_));
  auto mods = Sent<AttrModifyRequest>(AttrModifyProc);
  ASSERT_EQ(mods.size(), 1u);
  EXPECT_TRUE(mods[0].has_table());
  EXPECT_FALSE(mods[0].has_attr() || mods[0].has_tableaces() || mods[0].has_genuuid());
}

// ---- One table of cases ----

struct Case {
  const char* name;
  bool hardMount;
  std::function<void(TableCallsTest*)> script;
  std::function<int(TableCallsTest*, FenClient*)> call;
  int want;
  uint32_t proc;
  // Sends of `proc`; a negative number: at least that many.
  int wantSends;
  std::function<void(TableCallsTest*)> check = nullptr;
};

int ListFamilies(TableCallsTest* t, FenClient* c) {
  ColumnFamilyScanResponse resp;
  int err = c->ListColumnFamily(t->bin_, false, &resp);
  if (err == 0) {
    EXPECT_EQ(resp.cfattrlist_size(), 2);
  }
  return err;
}

int Lookup(FenClient* c, const FidMsg& table, const char* key, TabletEntry* te) {
  InodeRef ino = c->itab().CreateOrUpdate(table, nullptr, nullptr, true, false, false);
  return c->LookupTabletRPC(ino.get(), StringRef(key), te, false);
}

// An import of the loader's making: the tablet and the caller's
// credentials.
template <class Request>
Request ImportOf(FenClient* c, const FidMsg& tablet) {
  Request req;
  *req.mutable_tablet() = tablet;
  EXPECT_EQ(c->AddCredentials(req.mutable_creds(), nullptr, nullptr), 0);
  return req;
}

TEST_P(TableCallsTest, EveryCallThroughRealAndScriptedAnswers) {
  const std::vector<Case> cases = {
      // Real answers of the stand-in.
      {"LookupFindsTheTabletHoldingTheKey", false, nullptr,
       [](TableCallsTest* t, FenClient* c) {
         TabletEntry te;
         int err = Lookup(c, t->bin_, "z", &te);
         EXPECT_EQ(te.startKey_.view(), "m");
         EXPECT_TRUE(te.endKey_.empty());
         EXPECT_EQ(te.fid_.uniq(), t->second_.uniq());
         return err;
       },
       0, TabletLookupProc, 1},
      {"TabletStatisticsOfATablet", false, nullptr,
       [](TableCallsTest* t, FenClient* c) {
         TabletStatResponse resp;
         return c->TabletStat(t->first_, &resp);
       },
       0, TabletStatProc, 1},
      {"SplitOfATooSmallTabletSucceedsWhenAsked", false, nullptr,
       [](TableCallsTest* t, FenClient* c) { return c->SplitTableRegion(t->first_, true); }, 0,
       TabletSplitProc, 1},
      {"SplitOfATooSmallTabletWithoutTheFlagStaysInvalid", false, nullptr,
       [](TableCallsTest* t, FenClient* c) { return c->SplitTableRegion(t->first_, false); },
       EINVAL, TabletSplitProc, 1},
      {"SplitRefusedWithoutTheTooSmallMarkStaysInvalid", false,
       [](TableCallsTest* t) { t->OnAllNodes(TabletSplitProc, Fault::Status(EINVAL)); },
       [](TableCallsTest* t, FenClient* c) { return c->SplitTableRegion(t->first_, true); }, EINVAL,
       TabletSplitProc, 1},
      {"TableTypeChangeIsNotSupported", false, nullptr,
       [](TableCallsTest* t, FenClient* c) {
         TableAttr attr;
         attr.set_json(true);
         uint64_t vn = 0;
         return c->ModifyTableAttr(t->bin_, &attr, nullptr, false, &vn);
       },
       EOPNOTSUPP, AttrModifyProc, 1},
      {"CompactionOfAnUnknownTypeIsRefusedUnsent", false, nullptr,
       [](TableCallsTest* t, FenClient* c) {
         EXPECT_EQ(c->PackTableRegion(t->first_, -1), EINVAL);
         return c->PackTableRegion(t->first_, 8);
       },
       EINVAL, TabletCompactProc, 0},
      {"CompactionOfAKnownType", false, nullptr,
       [](TableCallsTest* t, FenClient* c) { return c->PackTableRegion(t->first_, 0); }, 0,
       TabletCompactProc, 1},
      {"SchemaRefreshToAVersionNotReachedIsInvalid", false, nullptr,
       [](TableCallsTest* t, FenClient* c) {
         EXPECT_EQ(c->SchemaRefresh(t->first_, t->tables().SchemaVersion(t->bin_)), 0);
         return c->SchemaRefresh(t->first_, t->tables().SchemaVersion(t->bin_) + 5);
       },
       EINVAL, SchemaRefreshProc, 2},
      {"MergeMakesTheMergedTabletStale", false, nullptr,
       [](TableCallsTest* t, FenClient* c) {
         EXPECT_EQ(c->MergeTableRegion(t->first_), 0);
         TabletStatResponse resp;
         return c->TabletStat(t->second_, &resp);
       },
       ESTALE, TabletMergeProc, 1},
      {"ImportOnAStaleTabletEndsAfterOneSendEvenOnHardMount", true,
       [](TableCallsTest* t) { ASSERT_TRUE(t->tables().MergeTablet(t->first_)); },
       [](TableCallsTest* t, FenClient* c) {
         ImportSegmentResponse resp;
         return c->SendSegmentImportRequest(t->second_,
                                            ImportOf<ImportSegmentRequest>(c, t->second_), &resp);
       },
       ESTALE, ImportSegmentProc, 1},
      {"BucketImportAnsweredOutOfRangeEndsAfterOneSendEvenOnHardMount", true,
       [](TableCallsTest* t) { t->OnAllNodes(ImportBucketProc, Fault::Status(ERANGE), 0, 100); },
       [](TableCallsTest* t, FenClient* c) {
         ImportBucketResponse resp;
         return c->SendBucketImportRequest(t->first_, ImportOf<ImportBucketRequest>(c, t->first_),
                                           &resp);
       },
       ERANGE, ImportBucketProc, 1},
      // Scripted statuses that end the call at once.
      {"StaleAnswerIsFinal", false,
       [](TableCallsTest* t) { t->OnAllNodes(ColumnFamilyScanProc, Fault::Status(ESTALE)); },
       ListFamilies, ESTALE, ColumnFamilyScanProc, 1},
      {"OutOfRangeAnswerIsFinal", false,
       [](TableCallsTest* t) { t->OnAllNodes(TabletStatProc, Fault::Status(ERANGE)); },
       [](TableCallsTest* t, FenClient* c) {
         TabletStatResponse resp;
         return c->TabletStat(t->first_, &resp);
       },
       ERANGE, TabletStatProc, 1},
      {"NotSupportedAnswerIsFinal", false,
       [](TableCallsTest* t) { t->OnAllNodes(TabletMergeProc, Fault::Status(EOPNOTSUPP)); },
       [](TableCallsTest* t, FenClient* c) { return c->MergeTableRegion(t->first_); }, EOPNOTSUPP,
       TabletMergeProc, 1},
      {"TooManyReplicasIsInvalid", false,
       [](TableCallsTest* t) { t->OnAllNodes(TableReplicaAddProc, Fault::Status(E2BIG)); },
       [](TableCallsTest* t, FenClient* c) {
         TableReplicaDesc d;
         d.set_clustername("far");
         d.set_tablepath("/t");
         return c->AddTableReplica(t->bin_, d, nullptr);
       },
       EINVAL, TableReplicaAddProc, 1},
      {"TooManyUpstreamsIsInvalid", false,
       [](TableCallsTest* t) { t->OnAllNodes(TableUpstreamAddProc, Fault::Status(E2BIG)); },
       [](TableCallsTest* t, FenClient* c) {
         TableUpstreamDesc d;
         d.set_clustername("far");
         d.set_tablepath("/t");
         return c->AddTableUpstream(t->bin_, d, nullptr);
       },
       EINVAL, TableUpstreamAddProc, 1},
      {"RejectedCallIsFinalEvenOnHardMount", true,
       [](TableCallsTest* t) { t->OnAllNodes(TabletMergeProc, Fault::Reject(), 0, 100); },
       [](TableCallsTest* t, FenClient* c) { return c->MergeTableRegion(t->first_); }, ENOSYS,
       TabletMergeProc, 1},
      // Scripted statuses that the reply policy retries.
      {"ServerRetryIsRetriedUntilTheServerAnswers", false,
       [](TableCallsTest* t) { t->OnNextCalls(ColumnFamilyScanProc, Fault::Status(119), 2); },
       ListFamilies, 0, ColumnFamilyScanProc, 3},
      {"ServerRetryGivesUpAfterThreeSendsOnSoftMount", false,
       [](TableCallsTest* t) { t->OnAllNodes(ColumnFamilyScanProc, Fault::Status(119), 0, 100); },
       ListFamilies, EAGAIN, ColumnFamilyScanProc, 3},
      {"ServerRetryLaterIsRetriedOnHardMount", true,
       [](TableCallsTest* t) { t->OnNextCalls(TabletStatProc, Fault::Status(20022), 4); },
       [](TableCallsTest* t, FenClient* c) {
         TabletStatResponse resp;
         return c->TabletStat(t->first_, &resp);
       },
       0, TabletStatProc, 5},
      {"NoMasterAnswerOfAChangeIsRetried", false,
       [](TableCallsTest* t) { t->OnNextCalls(ColumnFamilyDeleteProc, Fault::Status(ESRCH), 1); },
       [](TableCallsTest* t, FenClient* c) { return c->DeleteColumnFamily(t->bin_, "a"); }, 0,
       ColumnFamilyDeleteProc, 2,
       [](TableCallsTest* t) { EXPECT_EQ(t->tables().Families(t->bin_).size(), 1u); }},
      {"NotOnNodeAnswerIsRetried", true,
       [](TableCallsTest* t) { t->OnNextCalls(AttrModifyProc, Fault::Status(ENODEV), 1); },
       [](TableCallsTest* t, FenClient* c) {
         uint64_t vn = 0;
         int err = c->ModifyTableAttr(t->bin_, nullptr, nullptr, true, &vn);
         EXPECT_EQ(vn, t->tables().SchemaVersion(t->bin_));
         return err;
       },
       0, AttrModifyProc, 2},
      // Replies that come late or never.
      {"HeldReplyIsAwaited", true,
       [](TableCallsTest* t) { t->OnNextCalls(ColumnFamilyScanProc, Fault::Hold(), 1); },
       [](TableCallsTest* t, FenClient* c) {
         std::thread release = t->ReleaseFirstHeld();
         int err = ListFamilies(t, c);
         release.join();
         return err;
       },
       0, ColumnFamilyScanProc, 1},
      {"DroppedReplyIsSentAgain", false,
       [](TableCallsTest* t) { t->OnNextCalls(TabletStatProc, Fault::Drop(), 1); },
       [](TableCallsTest* t, FenClient* c) {
         TabletStatResponse resp;
         return c->TabletStat(t->first_, &resp);
       },
       0, TabletStatProc, 2},
      {"DroppedRepliesGiveUpAfterThreeSendsOnSoftMount", false,
       [](TableCallsTest* t) { t->OnAllNodes(ColumnFamilyScanProc, Fault::Drop(), 0, 100); },
       ListFamilies, EAGAIN, ColumnFamilyScanProc, 3},
      {"DroppedRepliesAreSentAgainOnHardMountUntilAnswered", true,
       [](TableCallsTest* t) { t->OnNextCalls(TabletLookupProc, Fault::Drop(), 2); },
       [](TableCallsTest* t, FenClient* c) {
         TabletEntry te;
         return Lookup(c, t->bin_, "a", &te);
       },
       // Past the soft mount's three, however the copies take turns.
       0, TabletLookupProc, -4},
      // Replies that the client does not take.
      {"LookupWithoutATabletIsAnIoError", false,
       [](TableCallsTest* t) { t->OnAllNodes(TabletLookupProc, standin::LookupWithoutTablet()); },
       [](TableCallsTest* t, FenClient* c) {
         TabletEntry te;
         int err = Lookup(c, t->bin_, "k", &te);
         EXPECT_FALSE(te.fid_.has_cid());
         return err;
       },
       EIO, TabletLookupProc, 1},
      {"LookupWhoseTabletDoesNotHoldTheKeyIsAnIoError", false,
       [](TableCallsTest* t) {
         t->OnAllNodes(TabletLookupProc,
                       Answer(Reply<TabletLookupResponse>([t](TabletLookupResponse* r) {
                         TabletDesc* d = r->add_desc();
                         *d->mutable_fid() = t->second_;
                         d->set_startkey("m");
                       })),
                       0, 100);
       },
       [](TableCallsTest* t, FenClient* c) {
         TabletEntry te;
         EXPECT_EQ(Lookup(c, t->bin_, "p", &te), 0);
         TabletEntry other;
         return Lookup(c, t->bin_, "a", &other);
       },
       EIO, TabletLookupProc, 2},
      {"CreationReplyWithoutTheTableIsAnIoError", false,
       [](TableCallsTest* t) {
         t->OnAllNodes(TableCreateProc, Answer(Reply<TableCreateResponse>()));
       },
       [](TableCallsTest*, FenClient* c) {
         FidMsg fid;
         int err = apiCommonCreateTable(c, "/tables/empty", &fid, nullptr, 0755, nullptr, nullptr,
                                        nullptr, 0, 0);
         EXPECT_FALSE(fid.has_cid());
         return err;
       },
       EIO, TableCreateProc, 1},
      // Refused before anything is sent.
      {"EmptySplitKeyIsInvalidAndNothingIsSent", false, nullptr,
       [](TableCallsTest*, FenClient* c) {
         FidMsg fid;
         StringRef keys[] = {StringRef(), StringRef("a", 1)};
         return apiCommonCreateTable(c, "/tables/k", &fid, nullptr, 0755, nullptr, nullptr, keys, 2,
                                     0);
       },
       EINVAL, TableCreateProc, 0},
      {"UnsortedSplitKeysAreInvalidAndNothingIsSent", false, nullptr,
       [](TableCallsTest*, FenClient* c) {
         FidMsg fid;
         StringRef keys[] = {StringRef("b", 1), StringRef("a", 1)};
         return apiCommonCreateTable(c, "/tables/k", &fid, nullptr, 0755, nullptr, nullptr, keys, 2,
                                     0);
       },
       EINVAL, TableCreateProc, 0},
      {"FailedCredentialsEndTheCreationUnsent", false,
       [](TableCallsTest* t) { t->cluster_->locations().AllowUserResolution(false); },
       [](TableCallsTest*, FenClient* c) {
         FidMsg fid;
         return apiCommonCreateTable(c, "/tables/k", &fid, "no-such-user", 0755, nullptr, nullptr,
                                     nullptr, 0, 0);
       },
       EINVAL, TableCreateProc, 0},
      {"TabletListOfFewerThanOneTabletIsRefusedUnsent", false, nullptr,
       [](TableCallsTest* t, FenClient* c) {
         InodeRef ino = c->itab().CreateOrUpdate(t->bin_, nullptr, nullptr, true, false, false);
         TabletLookupResponse resp;
         EXPECT_EQ(c->GetTabletsRPC(ino.get(), StringRef("a"), -1, &resp), EINVAL);
         return c->GetTabletsRPC(ino.get(), StringRef("a"), 0, &resp);
       },
       EINVAL, TabletLookupProc, 0},
      {"PathWithoutSlashIsInvalidBeforeAnyLookup", false, nullptr,
       [](TableCallsTest*, FenClient* c) {
         FidMsg fid;
         return apiCommonCreateTable(c, "t", &fid, nullptr, 0755, nullptr, nullptr, nullptr, 0, 1);
       },
       EINVAL, TableCreateProc, 0},
      {"PathEndingInSlashIsInvalidAfterTheParentLookup", false, nullptr,
       [](TableCallsTest*, FenClient* c) {
         FidMsg fid;
         return apiCommonCreateTable(c, "/", &fid, nullptr, 0755, nullptr, nullptr, nullptr, 0, 1);
       },
       EINVAL, TableCreateProc, 0},
  };
  ScopedCallTimeout perTry(kPerTrySeconds);
  const FidMsg bin = bin_;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ClearFaults();
    cluster_->locations().AllowUserResolution(true);
    // A case may have merged the first tablets away: each starts on a
    // fresh table.
    standin::TableShape shape;
    shape.families = {"a", "b"};
    shape.splitKeys = {"m"};
    std::string path = kDir;
    path.append("/case").append(std::to_string(&k - cases.data()));
    bin_ = MakeTable(path, shape);
    auto tablets = tables().Tablets(bin_);
    ASSERT_EQ(tablets.size(), 2u);
    first_ = tablets[0].fid;
    second_ = tablets[1].fid;
    ClientPtr c = NewClient();
    ASSERT_TRUE(c);
    c->cidCache().hardMount_ = k.hardMount ? 1 : 0;
    if (k.script) k.script(this);
    const int before = Calls(k.proc);
    {
      ClockStepper step({LostReplyOutstanding(cluster_.get())});
      EXPECT_EQ(k.call(this, c.get()), k.want);
    }
    if (k.wantSends >= 0) {
      EXPECT_EQ(Calls(k.proc) - before, k.wantSends);
    } else {
      EXPECT_GE(Calls(k.proc) - before, -k.wantSends);
    }
    if (k.check) k.check(this);
  }
  bin_ = bin;
}

// The fan-outs' jobs sleep on the write queue's flushers while their
// caller waits off the clock; the stepper moves the clock for those
// sleeps too, each to its own end.
TEST_P(TableCallsTest, TheStepperEndsTheSleepsOfTheCallersJobs) {
  struct Nap {
    int64_t micros;
    int64_t slept = 0;
  };
  auto job = [](JNIEnv*, void* arg, int) {
    auto* nap = static_cast<Nap*>(arg);
    Sleeper sleeper;
    const int64_t start = Clock::Get()->NowMicros();
    Clock::Get()->SleepFor(&sleeper, nap->micros);
    nap->slept = Clock::Get()->NowMicros() - start;
  };
  Nap naps[] = {{300'000}, {100'000}, {2'000'000}};
  ClockStepper step({}, FlushersToo());
  std::vector<AsyncReqBuffer*> jobs;
  for (Nap& n : naps) jobs.push_back(g_WriteQueue.ScheduleAsyncRequest(job, &n));
  for (AsyncReqBuffer* j : jobs) {
    j->WaitOnCompletion();
    j->Free(nullptr);
  }
  // A job that reads the clock before it sleeps may see it move for
  // another job's sleep in between; no sleep ends before its time.
  for (const Nap& n : naps) EXPECT_GE(n.slept, n.micros);
  EXPECT_GE(step.sleeps(), 1);
}

// A mirror volume whose containers have no master: reads go to a copy,
// changes are refused, and the replication statistics of its containers
// are empty. Soft mount only: a hard mount waits for a master.
TEST_P(TableCallsTest, AMasterlessMirrorIsReadFromACopyAndRefusesChanges) {
  MakeMirrorVolume("mirror", true);
  standin::TableShape shape;
  shape.families = {"a"};
  shape.splitKeys = {"m"};
  FidMsg t = MakeTable("/mirror/t", shape);
  client_->cidCache().hardMount_ = 0;
  // Each master-first call waits in the container cache for a master
  // before it turns to a copy; the statistics fan-out waits so on the
  // write queue's flushers while this thread waits for its jobs.
  ClockStepper step({}, FlushersToo());
  ColumnFamilyScanResponse resp;
  ASSERT_EQ(client_->ListColumnFamily(t, false, &resp), 0);
  EXPECT_EQ(resp.cfattrlist_size(), 1) << "a copy's answer, not an untouched response";
  EXPECT_EQ(client_->DeleteColumnFamily(t, "a"), EROFS);
  EXPECT_EQ(client_->CreateColumnFamily(t, "b", ColumnFamilyAttr()), EROFS);
  uint64_t vn = 0;
  EXPECT_EQ(client_->ModifyTableAttr(t, nullptr, nullptr, true, &vn), EROFS);
  EXPECT_EQ(tables().Families(t).size(), 1u);
  TabletEntry te;
  ASSERT_EQ(Lookup(client_.get(), t, "z", &te), 0);
  EXPECT_EQ(te.startKey_.view(), "m");

  // The table's report for every container: nothing sent, nothing merged.
  auto mirror = cluster_->locations().Volume("mirror");
  ASSERT_TRUE(mirror);
  for (uint32_t cid : mirror->cids) {
    TableReplicaStatus s;
    s.set_replicaidx(1);
    s.set_bytespending(10);
    tables().SetReplicaRecords(t, cid, {s});
  }
  const int statsBefore = Calls(TableReplicaStatsProc);
  TableActivity report;
  EXPECT_EQ(client_->GetTableReplicationStats(t, &report), 0);
  EXPECT_EQ(report.replicas_size(), 0);
  EXPECT_EQ(Calls(TableReplicaStatsProc), statsBefore);
}

// A hard mount does not turn to a mirror's copies: its call waits in the
// location cache until the container has a master again,
// and then goes to that master.
TEST_P(TableCallsTest, AHardMountWaitsForAMasterlessMirrorsMaster) {
  MakeMirrorVolume("mirror", true);
  standin::TableShape shape;
  shape.families = {"a"};
  FidMsg t = MakeTable("/mirror/t", shape);
  auto container = cluster_->locations().Container(t.cid());
  ASSERT_TRUE(container);
  const int master = container->replicas.at(0);
  client_->cidCache().hardMount_ = 1;
  const int scans = Calls(ColumnFamilyScanProc);
  ClockPump pump;
  std::atomic<int> result{-1};
  ColumnFamilyScanResponse resp;
  std::thread call([&] { result = client_->ListColumnFamily(t, false, &resp); });
  // A minute of back-offs passes on the clock.
  const int64_t start = TestClock().NowMicros();
  while (TestClock().NowMicros() - start < 60'000'000 && result.load() == -1) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(result.load(), -1) << "still waiting";
  EXPECT_EQ(Calls(ColumnFamilyScanProc), scans) << "no copy asked";
  EXPECT_TRUE(cluster_->locations().MoveMaster(t.cid(), master));
  call.join();
  EXPECT_EQ(result.load(), 0);
  EXPECT_EQ(resp.cfattrlist_size(), 1);
  EXPECT_EQ(cluster_->node(master).log().CountOf(standin::kTableProgram, ColumnFamilyScanProc), 1);
}

INSTANTIATE_TEST_SUITE_P(Setups, TableCallsTest, ::testing::ValuesIn(kTableSetups), TableSetupName);

}  // namespace
}  // namespace tyrn::fs::testing
