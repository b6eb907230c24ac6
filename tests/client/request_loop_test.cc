// The request loop against the stand-in's file servers, with scripted
// faults.
#include <algorithm>
#include <array>
#include <cerrno>

#include "fs/client/fileclient/cc/cache/cid_cache.h"
#include "fs/client/fileclient/cc/client/client_stats.h"
#include "fs/common/error_text.h"
#include "fs/proto/fileserver.pb.h"
#include "standin/cluster/faults.h"
#include "standin/cluster/fs_server.h"
#include "standin/cluster/location_state.h"
#include "standin/cluster/request.h"
#include "tests/client/client_fixture.h"
#include "tests/client/clock_stepper.h"

namespace tyrn::fs::testing {
namespace {

using standin::Fault;
using standin::kFileProgram;

// A lost reply ends its try after this many seconds of the call timer.
constexpr int kPerTrySeconds = 2;

class RequestLoopTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    StartCluster({});
    client_ = NewClient();
    ASSERT_TRUE(client_);
    root_ = cluster_->RootFid();
  }

  // A getattr exchange of `fid` through the loop.
  int Getattr(const FidMsg& fid, GetattrResponse* resp, RpcExchange* x) {
    req_.Clear();
    *req_.mutable_node() = fid;
    EXPECT_EQ(client_->AddCredentials(req_.mutable_creds(), nullptr, nullptr), 0);
    x->program = kFileProgram;
    x->procedure = GetattrProc;
    x->procName = "GetattrProc";
    x->request = &req_;
    x->response = resp;
    x->status = RpcExchange::StatusOf<GetattrResponse>;
    x->fid = &fid;
    return client_->SendRpc(x);
  }
  int GetattrCalls() {
    int n = 0;
    for (int i = 0; i < cluster_->size(); i++) {
      n += cluster_->node(i).log().CountOf(kFileProgram, GetattrProc);
    }
    return n;
  }
  void OnAllNodes(uint32_t proc, Fault f) {
    for (int i = 0; i < cluster_->size(); i++) {
      cluster_->node(i).faults().Add(kFileProgram, proc, 0, f, 1000);
    }
  }

  ClientPtr client_;
  FidMsg root_;
  GetattrRequest req_;
};

TEST_F(RequestLoopTest, GoodReplyEndsTheLoopAfterOneSendAndIsCounted) {
  uint64_t before = ClientCounterValue(ClientCounter::totalrpcscompleted);
  GetattrResponse resp;
  RpcExchange x;
  ASSERT_EQ(Getattr(root_, &resp, &x), 0);
  EXPECT_TRUE(resp.attr().has_mode());
  EXPECT_EQ(GetattrCalls(), 1);
  EXPECT_EQ(x.numTries, 0);
  EXPECT_GE(ClientCounterValue(ClientCounter::totalrpcscompleted), before + 1);
  EXPECT_GE(NodeOf(x.binding), 0);
}

TEST_F(RequestLoopTest, SoftMountGivesUpAfterThreeLostRepliesAndHardMountKeepsTrying) {
  ScopedCallTimeout perTry(kPerTrySeconds);
  OnAllNodes(GetattrProc, Fault::Drop());
  client_->cidCache().hardMount_ = 0;
  {
    ClockStepper step({LostReplyOutstanding(cluster_.get())});
    GetattrResponse resp;
    RpcExchange x;
    EXPECT_EQ(Getattr(root_, &resp, &x), EAGAIN);
    EXPECT_EQ(x.numTries, 3);
  }
  EXPECT_EQ(GetattrCalls(), 3);

  // Hard mount: tries go on past ten until the server answers.
  ClientPtr hard = NewClient();
  ASSERT_TRUE(hard);
  hard->cidCache().hardMount_ = 1;
  for (int i = 0; i < cluster_->size(); i++) cluster_->node(i).faults().Clear();
  int before = GetattrCalls();
  OnAllNodes(GetattrProc, Fault::Drop());
  // The servers heal while the caller backs off after its twelfth call.
  auto heal = [&] {
    if (GetattrCalls() < before + 12) return;
    for (int i = 0; i < cluster_->size(); i++) cluster_->node(i).faults().Clear();
  };
  {
    ClockStepper step({LostReplyOutstanding(cluster_.get()), heal});
    std::swap(client_, hard);
    GetattrResponse resp;
    RpcExchange x;
    EXPECT_EQ(Getattr(root_, &resp, &x), 0);
    std::swap(client_, hard);
  }
  EXPECT_GT(GetattrCalls(), before + 11);
}

TEST_F(RequestLoopTest, StopStatusesAndRejectionsEndTheLoopWithoutThePolicy) {
  OnAllNodes(GetattrProc, Fault::Status(ESRCH));
  client_->cidCache().hardMount_ = 1;
  static constexpr std::array<int, 2> kStops = {ESRCH, ERANGE};
  GetattrResponse resp;
  RpcExchange x;
  x.stopStatuses = kStops;
  EXPECT_EQ(Getattr(root_, &resp, &x), ESRCH);
  EXPECT_EQ(GetattrCalls(), 1);

  for (int i = 0; i < cluster_->size(); i++) cluster_->node(i).faults().Clear();
  OnAllNodes(GetattrProc, Fault::Reject());
  RpcExchange table;
  table.stopOnRejected = true;
  EXPECT_EQ(Getattr(root_, &resp, &table), ENOSYS) << "even on hard mount";
  EXPECT_EQ(GetattrCalls(), 2);
}

TEST_F(RequestLoopTest, NoServerGivesTheCacheErrorAsTheCallerAsks) {
  FidMsg none;  // container 0
  GetattrResponse resp;
  RpcExchange file;
  EXPECT_EQ(Getattr(none, &resp, &file), EINVAL);
  EXPECT_TRUE(file.noServer);
  RpcExchange table;
  table.noBinding = NoBindingResult::kNegatedCacheError;
  EXPECT_EQ(Getattr(none, &resp, &table), -EINVAL);
  EXPECT_TRUE(table.noServer);
  EXPECT_EQ(GetattrCalls(), 0);
}

TEST_F(RequestLoopTest, AStatusThatIsNoErrorCodeIsAFinalEioAndNeverTheMissingServer) {
  struct Case {
    int32_t status;
    int want;
  };
  // A server's own codes pass as they are; what is no code fails with EIO
  // after one send, never as the negative no-server result of a table call.
  constexpr Case kCases[] = {
      {-1, EIO},        {-EINVAL, EIO},   {-77063, EIO},    {77063, EIO},
      {INT32_MAX, EIO}, {INT32_MIN, EIO}, {EACCES, EACCES}, {kErrInvalidTicket, kErrInvalidTicket}};
  int calls = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.status);
    for (int i = 0; i < cluster_->size(); i++) cluster_->node(i).faults().Clear();
    OnAllNodes(GetattrProc, Fault::Status(c.status));
    static constexpr std::array<int, 1> kStops = {EINVAL};
    for (bool table : {false, true}) {
      GetattrResponse resp;
      RpcExchange x;
      if (table) {
        x.noBinding = NoBindingResult::kNegatedCacheError;
        x.stopStatuses = kStops;
      }
      EXPECT_EQ(Getattr(root_, &resp, &x), c.want) << table;
      EXPECT_FALSE(x.noServer);
      EXPECT_EQ(GetattrCalls(), ++calls) << "final at once";
    }
  }
}

TEST_F(RequestLoopTest, RejectedNewerFormIsRetriedAtOnceInTheOlderForm) {
  OnAllNodes(SetattrSUProc, Fault::Reject());
  SetattrRequest req;
  *req.mutable_node() = root_;
  req.mutable_sattr()->set_mode(0755);
  ASSERT_EQ(client_->AddCredentials(req.mutable_creds(), nullptr, nullptr), 0);
  req.mutable_creds()->set_uid(0);  // the root directory belongs to root
  SetattrResponse resp;
  RpcExchange x;
  x.program = kFileProgram;
  x.procName = "SetattrProc";
  x.request = &req;
  x.response = &resp;
  x.status = RpcExchange::StatusOf<SetattrResponse>;
  x.fid = &root_;
  x.mode = BindingMode::kMaster;
  x.beforeTry = [](RpcExchange* e, void* arg) {
    e->procedure = static_cast<FenClient*>(arg)->useSUProc() ? SetattrSUProc : SetattrProc;
  };
  x.beforeTryArg = client_.get();
  EXPECT_EQ(client_->SendRpc(&x), 0);
  EXPECT_EQ(x.numTries, 0);
  EXPECT_FALSE(client_->useSUProc());
  int plain = 0;
  for (int i = 0; i < cluster_->size(); i++) {
    plain += cluster_->node(i).log().CountOf(kFileProgram, SetattrProc);
  }
  EXPECT_EQ(plain, 1);
}

TEST_F(RequestLoopTest, AppliedUpdateWhoseReplyWasLostEndsWithTheRetrysStatus) {
  client_->cidCache().hardMount_ = 0;
  uint32_t rootCid = root_.cid();
  int serverId = 0;
  int err = 0;
  RpcBinding* master = client_->cidCache().GetBinding(rootCid, true, &serverId, &err);
  ASSERT_NE(master, nullptr);
  int node = NodeOf(master);
  ASSERT_GE(node, 0);
  cluster_->node(node).faults().Add(kFileProgram, MkdirProc, 1, Fault::Drop());

  MkdirRequest req;
  *req.mutable_parent() = root_;
  req.set_name("made-once");
  req.mutable_sattr()->set_mode(0755);
  ASSERT_EQ(client_->AddCredentials(req.mutable_creds(), nullptr, nullptr), 0);
  req.mutable_creds()->set_uid(0);
  MkdirResponse resp;
  RpcExchange x;
  x.program = kFileProgram;
  x.procedure = MkdirProc;
  x.procName = "MkdirProc";
  x.request = &req;
  x.response = &resp;
  x.status = RpcExchange::StatusOf<MkdirResponse>;
  x.fid = &root_;
  x.mode = BindingMode::kMaster;
  {
    ScopedCallTimeout perTry(kPerTrySeconds);
    ClockStepper step({LostReplyOutstanding(cluster_.get())});
    // The first try made the directory; its retry finds it there, which is
    // final.
    EXPECT_EQ(client_->SendRpc(&x), EEXIST);
  }
  EXPECT_EQ(cluster_->node(node).log().CountOf(kFileProgram, MkdirProc), 2);
  auto names = cluster_->files().Names(root_);
  EXPECT_EQ(std::count(names.begin(), names.end(), "made-once"), 1);
}

TEST_F(RequestLoopTest, OperationsOwnNoServerTraceReplacesTheCommonOne) {
  FidMsg none;  // container 0
  GetattrResponse resp;
  RpcExchange x;
  int written = 0;
  x.noServerTrace = [](const RpcExchange&, void* arg) { ++*static_cast<int*>(arg); };
  x.traceArg = &written;
  EXPECT_EQ(Getattr(none, &resp, &x), EINVAL);
  EXPECT_EQ(written, 1);
}

TEST_F(RequestLoopTest, RefusedReplyDataEndsTheLoopWithItsCodeWithoutThePolicy) {
  client_->cidCache().hardMount_ = 1;
  OnAllNodes(GetattrProc,
             Fault::Answer([](const standin::Request&, std::shared_ptr<standin::Responder> r) {
               GetattrResponse reply;
               reply.set_status(0);
               r->Reply(reply, "reply data");
             }));
  GetattrResponse resp;
  RpcExchange x;
  x.replyDataCb = [](void*, uint32_t, int*, iovec**) { return EMSGSIZE; };
  EXPECT_EQ(Getattr(root_, &resp, &x), EMSGSIZE) << "even on hard mount";
  EXPECT_EQ(GetattrCalls(), 1);
}

// A mirror volume of the root whose name container has lost its master.
class MasterlessMirrorTest : public RequestLoopTest {
 protected:
  void SetUp() override {
    RequestLoopTest::SetUp();
    standin::VolumeSetup setup;
    setup.name = "root.mirror";
    setup.mirrorOf = "tyrn.cluster.root";
    auto v = cluster_->locations().CreateVolume(setup);
    ASSERT_TRUE(v);
    cid_ = v->rootCid;
    ASSERT_TRUE(cluster_->locations().MoveMaster(cid_, standin::LocationState::kNoMaster));
    fid_.set_cid(cid_);
    fid_.set_cinum(standin::LocationState::kRootInode);
    fid_.set_uniq(standin::LocationState::kRootUniq);
    client_->cidCache().hardMount_ = 0;
  }
  // The cache backs off while it looks for the missing master.
  ClockPump pump_;
  uint32_t cid_ = 0;
  FidMsg fid_;
};

TEST_F(MasterlessMirrorTest, MasterFirstCallAsksAReplicaAtOnce) {
  GetattrResponse resp;
  RpcExchange x;
  x.mode = BindingMode::kMasterFirst;
  x.noBinding = NoBindingResult::kNegatedCacheError;
  Getattr(fid_, &resp, &x);
  EXPECT_EQ(GetattrCalls(), 1) << "one replica asked, no try lost on the missing master";
  EXPECT_TRUE(resp.has_status()) << "the replica's answer, not an untouched response";
  EXPECT_EQ(x.numTries, 0);
}

TEST_F(MasterlessMirrorTest, UntouchedSuccessStaysAnOption) {
  GetattrResponse resp;
  RpcExchange x;
  x.mode = BindingMode::kMasterFirst;
  x.masterlessSucceeds = true;
  EXPECT_EQ(Getattr(fid_, &resp, &x), 0);
  EXPECT_EQ(GetattrCalls(), 0);
  EXPECT_FALSE(resp.has_status());
}

TEST_F(MasterlessMirrorTest, WithoutAnyServerTheCallEndsWithTheNegatedCacheError) {
  auto c = cluster_->locations().Container(cid_);
  ASSERT_TRUE(c);
  for (int node : c->replicas) cluster_->locations().MarkServer(node, standin::ServerMark::kDead);
  GetattrResponse resp;
  RpcExchange x;
  x.mode = BindingMode::kMasterFirst;
  x.noBinding = NoBindingResult::kNegatedCacheError;
  EXPECT_LT(Getattr(fid_, &resp, &x), 0);
  EXPECT_EQ(GetattrCalls(), 0);
}

}  // namespace
}  // namespace tyrn::fs::testing
