// The table calls through the one table call loop, against the stand-in's
// nodes with scripted answers for the table program.
#include <cerrno>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/table/dbclient.h"
#include "fs/client/fileclient/cc/table/dbclient_create.h"
#include "fs/client/fileclient/cc/table/tablet_entry.h"
#include "fs/proto/fileserver.pb.h"
#include "fs/proto/table_admin.pb.h"
#include "fs/proto/table_import.pb.h"
#include "fs/proto/table_schema.pb.h"
#include "standin/cluster/faults.h"
#include "standin/cluster/location_state.h"
#include "standin/cluster/request.h"
#include "tests/client/client_fixture.h"

namespace tyrn::fs::testing {
namespace {

using standin::Fault;
constexpr uint32_t kFileProgram = 28;

class TableCallsTest : public ClientTest {
 public:
  // The cases of the table below reach the fixture through a pointer.
  using ClientTest::cluster_;
  void SetUp() override {
    ClientTest::SetUp();
    StartCluster({});
    client_ = NewClient();
    ASSERT_TRUE(client_);
    root_ = cluster_->RootFid();
    // Until the stand-in serves tables, every procedure of the table program
    // answers as an unserved one; the cases script what they need.
    for (uint32_t proc :
         {TabletStatProc, SchemaRefreshProc, TableCreateProc, TabletLookupProc, GetTableSchemaProc,
          AttrModifyProc, ColumnFamilyCreateProc, ColumnFamilyModifyProc, ColumnFamilyDeleteProc,
          ColumnFamilyScanProc, TabletSplitProc, TabletCraftProc, TabletCompactProc,
          TabletMergeProc, ImportSegmentProc, GetPartitionSplitsProc, ImportBucketProc}) {
      cluster_->Handle(35, proc,
                       [](const standin::Request&, std::shared_ptr<standin::Responder> r) {
                         r->ReplyStatus(ENOSYS);
                       });
    }
    table_.set_cid(root_.cid());
    table_.set_cinum(1000);
    table_.set_uniq(7);
  }
  void OnAllNodes(uint32_t program, uint32_t proc, Fault f) {
    for (int i = 0; i < cluster_->size(); i++) {
      cluster_->node(i).faults().Add(program, proc, 0, f, 1000);
    }
  }
  int Calls(uint32_t program, uint32_t proc) {
    int n = 0;
    for (int i = 0; i < cluster_->size(); i++) n += cluster_->node(i).log().CountOf(program, proc);
    return n;
  }
  // Answers with `reply` and keeps the request's message in `seen_`.
  Fault Answer(std::shared_ptr<google::protobuf::MessageLite> reply) {
    return Fault::Answer(
        [this, reply](const standin::Request& req, std::shared_ptr<standin::Responder> r) {
          seen_ = req.message;
          r->Reply(*reply);
        });
  }
  template <class M>
  M Seen() {
    M m;
    EXPECT_TRUE(m.ParseFromString(seen_));
    return m;
  }

  ClientPtr client_;
  FidMsg root_;
  FidMsg table_;
  std::string seen_;
};

template <class M>
std::shared_ptr<M> Reply(std::function<void(M*)> fill = nullptr) {
  auto m = std::make_shared<M>();
  m->set_status(0);
  if (fill) fill(m.get());
  return m;
}

struct Case {
  const char* name;
  bool hardMount;
  std::function<void(TableCallsTest*)> script;
  std::function<int(TableCallsTest*, FenClient*)> call;
  int want;
  uint32_t program;
  uint32_t proc;
  int wantSends;
  std::function<void(TableCallsTest*)> check = nullptr;
};

FidMsg TabletFid(uint32_t cid) {
  FidMsg f;
  f.set_cid(cid);
  f.set_cinum(2000);
  f.set_uniq(3);
  return f;
}

TEST_F(TableCallsTest, EveryCallThroughScriptedAnswers) {
  const StringRef b("b", 1), a("a", 1), empty;
  const std::vector<Case> cases = {
      {"ImportAnsweredStaleEndsAfterOneSendEvenOnHardMount", true,
       [](TableCallsTest* t) { t->OnAllNodes(35, ImportSegmentProc, Fault::Status(ESTALE)); },
       [](TableCallsTest* t, FenClient* c) {
         ImportSegmentRequest req;
         ImportSegmentResponse resp;
         return c->SendSegmentImportRequest(t->table_, req, &resp);
       },
       ESTALE, 35, ImportSegmentProc, 1},
      {"BucketImportAnsweredOutOfRangeEndsAfterOneSend", true,
       [](TableCallsTest* t) { t->OnAllNodes(35, ImportBucketProc, Fault::Status(ERANGE)); },
       [](TableCallsTest* t, FenClient* c) {
         ImportBucketRequest req;
         ImportBucketResponse resp;
         return c->SendBucketImportRequest(t->table_, req, &resp);
       },
       ERANGE, 35, ImportBucketProc, 1},
      {"RejectedAdministrationCallIsFinalEvenOnHardMount", true,
       [](TableCallsTest* t) { t->OnAllNodes(35, TabletMergeProc, Fault::Reject()); },
       [](TableCallsTest* t, FenClient* c) { return c->MergeTableRegion(t->table_); }, ENOSYS, 35,
       TabletMergeProc, 1},
      {"FamilyCreateOverTheLimitIsInvalidArgument", false,
       [](TableCallsTest* t) { t->OnAllNodes(35, ColumnFamilyCreateProc, Fault::Status(E2BIG)); },
       [](TableCallsTest* t, FenClient* c) {
         return c->CreateColumnFamily(t->table_, "f65", ColumnFamilyAttr());
       },
       EINVAL, 35, ColumnFamilyCreateProc, 1},
      {"FamilyCreateSendsTheNameInBothRecords", false,
       [](TableCallsTest* t) {
         t->OnAllNodes(35, ColumnFamilyCreateProc, t->Answer(Reply<ColumnFamilyCreateResponse>()));
       },
       [](TableCallsTest* t, FenClient* c) {
         ColumnFamilyAttr attr;
         attr.set_jsonfamilypath("a.b");
         return c->CreateColumnFamily(t->table_, "cf", attr);
       },
       0, 35, ColumnFamilyCreateProc, 1,
       [](TableCallsTest* t) {
         auto req = t->Seen<ColumnFamilyCreateRequest>();
         EXPECT_EQ(req.schfamily().name(), "cf");
         EXPECT_EQ(req.cfattr().schfamily().name(), "cf");
         EXPECT_EQ(req.cfattr().jsonfamilypath(), "a.b");
       }},
      {"SplitOfATooSmallRegionSucceedsWhenAsked", false,
       [](TableCallsTest* t) {
         t->OnAllNodes(35, TabletSplitProc,
                       t->Answer(Reply<TabletSplitResponse>([](TabletSplitResponse* r) {
                         r->set_status(EINVAL);
                         r->set_regiontoosmall(true);
                       })));
       },
       [](TableCallsTest* t, FenClient* c) { return c->SplitTableRegion(t->table_, true); }, 0, 35,
       TabletSplitProc, 1},
      {"SplitRefusedWithoutTheTooSmallMarkStaysInvalid", false,
       [](TableCallsTest* t) { t->OnAllNodes(35, TabletSplitProc, Fault::Status(EINVAL)); },
       [](TableCallsTest* t, FenClient* c) { return c->SplitTableRegion(t->table_, true); }, EINVAL,
       35, TabletSplitProc, 1},
      {"TableTypeChangeIsNotSupported", false,
       [](TableCallsTest* t) { t->OnAllNodes(35, AttrModifyProc, Fault::Status(EOPNOTSUPP)); },
       [](TableCallsTest* t, FenClient* c) {
         uint64_t vn = 0;
         return c->ModifyTableAttr(t->table_, nullptr, nullptr, false, &vn);
       },
       EOPNOTSUPP, 35, AttrModifyProc, 1},
      {"AttributeChangeWithoutAttributesSendsOnlyTheTable", false,
       [](TableCallsTest* t) {
         t->OnAllNodes(
             35, AttrModifyProc,
             t->Answer(Reply<AttrModifyResponse>([](AttrModifyResponse* r) { r->set_vn(9); })));
       },
       [](TableCallsTest* t, FenClient* c) {
         uint64_t vn = 0;
         TableAces none;
         int err = c->ModifyTableAttr(t->table_, nullptr, &none, false, &vn);
         EXPECT_EQ(vn, 9u);
         return err;
       },
       0, 35, AttrModifyProc, 1,
       [](TableCallsTest* t) {
         auto req = t->Seen<AttrModifyRequest>();
         EXPECT_TRUE(req.has_table());
         EXPECT_FALSE(req.has_attr());
         EXPECT_FALSE(req.has_tableaces());
         EXPECT_FALSE(req.has_genuuid());
       }},
      {"CompactionOfAnUnknownTypeIsRefusedUnsent", false, nullptr,
       [](TableCallsTest* t, FenClient* c) {
         EXPECT_EQ(c->PackTableRegion(t->table_, -1), EINVAL);
         return c->PackTableRegion(t->table_, 8);
       },
       EINVAL, 35, TabletCompactProc, 0},
      {"AttributeFetchSendsWantcfsFalseAndNeverWantreplicas", false,
       [](TableCallsTest* t) {
         t->OnAllNodes(35, GetTableSchemaProc,
                       t->Answer(Reply<GetTableSchemaResponse>(
                           [](GetTableSchemaResponse* r) { r->mutable_attr()->set_json(true); })));
       },
       [](TableCallsTest* t, FenClient* c) {
         TableAttr attr;
         int err = c->FetchTableAttr(t->table_, &attr);
         EXPECT_TRUE(attr.json());
         return err;
       },
       0, 35, GetTableSchemaProc, 1,
       [](TableCallsTest* t) {
         auto req = t->Seen<GetTableSchemaRequest>();
         EXPECT_TRUE(req.has_wantcfs());
         EXPECT_FALSE(req.wantcfs());
         EXPECT_FALSE(req.has_wantreplicas());
         EXPECT_TRUE(req.wantattr() && req.wantaces() && req.has_wantupstreams());
       }},
      {"FamiliesListedOnlyAsSflistGetTheirAttributes", false,
       [](TableCallsTest* t) {
         t->OnAllNodes(35, ColumnFamilyScanProc,
                       t->Answer(Reply<ColumnFamilyScanResponse>([](ColumnFamilyScanResponse* r) {
                         r->add_sflist()->set_name("a");
                         r->add_sflist()->set_name("b");
                       })));
       },
       [](TableCallsTest* t, FenClient* c) {
         ColumnFamilyScanResponse resp;
         int err = c->ListColumnFamily(t->table_, false, &resp);
         EXPECT_EQ(resp.cfattrlist_size(), 2);
         if (resp.cfattrlist_size() == 2) {
           EXPECT_EQ(resp.cfattrlist(1).schfamily().name(), "b");
         }
         return err;
       },
       0, 35, ColumnFamilyScanProc, 1,
       [](TableCallsTest* t) {
         auto req = t->Seen<ColumnFamilyScanRequest>();
         EXPECT_TRUE(req.has_wantaces());
       }},
      {"LookupWithoutATabletIsAnIoError", false,
       [](TableCallsTest* t) {
         t->OnAllNodes(35, TabletLookupProc, t->Answer(Reply<TabletLookupResponse>()));
       },
       [](TableCallsTest* t, FenClient* c) {
         InodeRef ino = c->itab().CreateOrUpdate(t->table_, nullptr, nullptr, true, false, false);
         TabletEntry te;
         int err = c->LookupTabletRPC(ino.get(), StringRef("k", 1), &te, false);
         EXPECT_FALSE(te.fid_.has_cid());
         return err;
       },
       EIO, 35, TabletLookupProc, 1},
      {"LookupWhoseTabletDoesNotHoldTheKeyIsAnIoError", false,
       [](TableCallsTest* t) {
         t->OnAllNodes(35, TabletLookupProc,
                       t->Answer(Reply<TabletLookupResponse>([t](TabletLookupResponse* r) {
                         TabletDesc* d = r->add_desc();
                         *d->mutable_fid() = TabletFid(t->root_.cid());
                         d->set_startkey("m");
                       })));
       },
       [](TableCallsTest* t, FenClient* c) {
         InodeRef ino = c->itab().CreateOrUpdate(t->table_, nullptr, nullptr, true, false, false);
         TabletEntry te;
         EXPECT_EQ(c->LookupTabletRPC(ino.get(), StringRef("p", 1), &te, false), 0);
         EXPECT_EQ(te.startKey_.view(), "m");
         EXPECT_TRUE(te.endKey_.empty());
         TabletEntry other;
         return c->LookupTabletRPC(ino.get(), StringRef("a", 1), &other, false);
       },
       EIO, 35, TabletLookupProc, 2},
      {"CreationReplyWithoutTheTableIsAnIoError", false,
       [](TableCallsTest* t) {
         t->OnAllNodes(35, TableCreateProc, t->Answer(Reply<TableCreateResponse>()));
       },
       [](TableCallsTest* t, FenClient* c) {
         FidMsg fid;
         int err = c->CreateTableRPC("t", &t->root_, nullptr, 0755, nullptr, nullptr, &fid, -1);
         EXPECT_FALSE(fid.has_cid());
         return err;
       },
       EIO, 35, TableCreateProc, 1,
       [](TableCallsTest* t) {
         auto req = t->Seen<TableCreateRequest>();
         EXPECT_FALSE(req.sattr().has_audit());
         EXPECT_FALSE(req.has_skipdirconnect());
       }},
      {"PreSplitCreationWithAFailingCraftIsLeftUnlinkedWithoutFid", false,
       [](TableCallsTest* t) {
         t->OnAllNodes(35, TableCreateProc,
                       t->Answer(Reply<TableCreateResponse>([t](TableCreateResponse* r) {
                         *r->mutable_child() = t->table_;
                         *r->mutable_tablet() = TabletFid(t->root_.cid());
                       })));
         t->OnAllNodes(35, TabletCraftProc, Fault::Status(ENOSPC));
       },
       [&](TableCallsTest* t, FenClient* c) {
         FidMsg fid;
         StringRef keys[] = {a, b};
         int err = c->CreatePreSplitTableRPC("t", &t->root_, nullptr, 0755, nullptr, nullptr, keys,
                                             2, &fid, 1);
         EXPECT_FALSE(fid.has_cid());
         EXPECT_EQ(t->Calls(kFileProgram, DirConnectProc), 0);
         return err;
       },
       ENOSPC, 35, TabletCraftProc, 1,
       [](TableCallsTest* t) {
         auto req = t->Seen<TableCreateRequest>();
         EXPECT_TRUE(req.skipdirconnect());
         EXPECT_EQ(req.endkeyforinitialtablet(), "a");
         EXPECT_TRUE(req.sattr().audit());
       }},
      {"EmptySplitKeyIsInvalidAndNothingIsSent", false, nullptr,
       [&](TableCallsTest* t, FenClient* c) {
         FidMsg fid;
         StringRef keys[] = {empty, a};
         return c->CreatePreSplitTableRPC("t", &t->root_, nullptr, 0755, nullptr, nullptr, keys, 2,
                                          &fid, 0);
       },
       EINVAL, 35, TableCreateProc, 0},
      {"UnsortedSplitKeysAreInvalidAndNothingIsSent", false, nullptr,
       [&](TableCallsTest* t, FenClient* c) {
         FidMsg fid;
         StringRef keys[] = {b, a};
         return c->CreatePreSplitTableRPC("t", &t->root_, nullptr, 0755, nullptr, nullptr, keys, 2,
                                          &fid, 0);
       },
       EINVAL, 35, TableCreateProc, 0},
      {"FailedCredentialsEndTheCreationUnsent", false,
       [](TableCallsTest* t) { t->cluster_->locations().AllowUserResolution(false); },
       [](TableCallsTest* t, FenClient* c) {
         FidMsg fid;
         return c->CreateTableRPC("t", &t->root_, "no-such-user", 0755, nullptr, nullptr, &fid, 0);
       },
       EINVAL, 35, TableCreateProc, 0},
      {"PathWithoutSlashIsInvalidBeforeAnyLookup", false, nullptr,
       [](TableCallsTest*, FenClient* c) {
         FidMsg fid;
         return apiCommonCreateTable(c, "t", &fid, nullptr, 0755, nullptr, nullptr, nullptr, 0, 1);
       },
       EINVAL, 35, TableCreateProc, 0},
      {"PathEndingInSlashIsInvalidAfterTheParentLookup", false, nullptr,
       [](TableCallsTest*, FenClient* c) {
         FidMsg fid;
         return apiCommonCreateTable(c, "/", &fid, nullptr, 0755, nullptr, nullptr, nullptr, 0, 1);
       },
       EINVAL, 35, TableCreateProc, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    for (int i = 0; i < cluster_->size(); i++) cluster_->node(i).faults().Clear();
    cluster_->locations().AllowUserResolution(true);
    seen_.clear();
    ClientPtr c = NewClient();
    ASSERT_TRUE(c);
    c->cidCache().hardMount_ = k.hardMount ? 1 : 0;
    if (k.script) k.script(this);
    const int before = Calls(k.program, k.proc);
    EXPECT_EQ(k.call(this, c.get()), k.want);
    EXPECT_EQ(Calls(k.program, k.proc) - before, k.wantSends);
    if (k.check) k.check(this);
  }
}

// A mirror volume whose name container has lost its master.
TEST_F(TableCallsTest, MasterlessMirrorReadsFromAReplicaAndChangesAreRefused) {
  ClockPump pump;
  standin::VolumeSetup setup;
  setup.name = "root.mirror";
  setup.mirrorOf = "tyrn.cluster.root";
  auto v = cluster_->locations().CreateVolume(setup);
  ASSERT_TRUE(v);
  ASSERT_TRUE(cluster_->locations().MoveMaster(v->rootCid, standin::LocationState::kNoMaster));
  client_->cidCache().hardMount_ = 0;
  FidMsg mirrored = table_;
  mirrored.set_cid(v->rootCid);
  OnAllNodes(35, ColumnFamilyScanProc,
             Answer(Reply<ColumnFamilyScanResponse>(
                 [](ColumnFamilyScanResponse* r) { r->set_version(4); })));
  OnAllNodes(35, ColumnFamilyDeleteProc, Fault::Status(EROFS));
  ColumnFamilyScanResponse resp;
  EXPECT_EQ(client_->ListColumnFamily(mirrored, false, &resp), 0);
  EXPECT_EQ(resp.version(), 4u) << "a replica's answer, not an untouched response";
  EXPECT_EQ(client_->DeleteColumnFamily(mirrored, "cf"), EROFS);
  EXPECT_EQ(Calls(35, ColumnFamilyDeleteProc), 1);
}

}  // namespace
}  // namespace tyrn::fs::testing
