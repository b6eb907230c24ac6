#include "tests/client/client_fixture.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "fs/client/fileclient/cc/cache/cid_cache.h"
#include "fs/client/fileclient/cc/client/process_start.h"
#include "fs/common/cluster/client_init_params.h"
#include "fs/common/security/security.h"
#include "fs/common/trace/gtrace.h"
#include "fs/proto/fileserver.pb.h"
#include "fs/rpc/global_dispatch.h"
#include "fs/rpc/rpc_binding.h"
#include "fs/rpc/rpc_binding_instance.h"
#include "fs/rpc/rpc_server.h"
#include "fs/rpc/rpc_thr.h"
#include "standin/cluster/fs_server.h"

namespace tyrn::fs::testing {

ManualClock& TestClock() {
  static ManualClock* clock = [] {
    auto* c = new ManualClock;  // the engine's threads use it until the process ends
    Clock::SetForTesting(c);
    return c;
  }();
  return *clock;
}

ClockPump::ClockPump(int64_t stepMicros)
    : thread_([this, stepMicros] {
        while (!stop_.load()) {
          TestClock().Advance(stepMicros);
          // The engine's call timer runs when its thread wakes.
          if (RpcServer* server = GetServer(0, 0)) server->Poke();
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }) {}

ClockPump::~ClockPump() {
  stop_.store(true);
  thread_.join();
}

void ClientTest::SetUp() {
  TestClock();
  // The first clients of the process have no parameter record.
  ASSERT_EQ(ProcessStart(nullptr, nullptr), 0);
  DisableHardMount(false);
  SetExpireCidCacheInSecs(43200);
}

void ClientTest::TearDown() {
  if (cluster_) cluster_->Stop();
  if (!ticketFile_.empty()) {
    unlink(ticketFile_.c_str());
    unsetenv("TYRN_TICKETFILE_LOCATION");
  }
}

void ClientTest::SetUpWithProcessSettings() {
  ClientTest::SetUp();
  static FenClientInitParams* params = [] {
    auto* p = new FenClientInitParams;
    p->hardMount = false;
    return p;
  }();
  ASSERT_EQ(ProcessStart(nullptr, params), 0);
  DisableHardMount(true);
}

void ClientTest::StartCluster(standin::ClusterOptions o) {
  cluster_ = std::make_unique<standin::Cluster>(std::move(o));
  std::string error;
  ASSERT_TRUE(cluster_->Start(&error)) << error;
}

void ClientTest::StartSecureCluster(standin::ClusterOptions o, bool proxyTicket) {
  o.secure = true;
  StartCluster(o);
  ticketFile_ = ::testing::TempDir() + o.name + "_ticket_" + std::to_string(getpid());
  setenv("TYRN_KEYFILE_KEY", cluster_->keyFileKeyHex().c_str(), 1);
  setenv("TYRN_TICKETFILE_LOCATION", ticketFile_.c_str(), 1);
  std::string error;
  TicketAndKey ticket = proxyTicket ? cluster_->IssueProxyTicket(getuid(), "tester", {getgid()})
                                    : cluster_->IssueUserTicket(getuid(), "tester", {getgid()});
  ASSERT_TRUE(cluster_->WriteTicketFile(ticketFile_, ticket, &error)) << error;
  Security::ResetInstanceForTesting(g_Dispatch.GetMyInstanceId());
  ASSERT_EQ(Security::GetSecurityInstance()->clusterOptions().SetClusterOption(o.name.c_str(),
                                                                               "secure", "true"),
            0);
}

std::vector<uint64_t> ClientTest::QarnAddresses() {
  std::vector<uint64_t> v;
  for (int i = 0; i < cluster_->locationServerCount(); i++) {
    standin::Node& n = cluster_->locationServer(i);
    v.push_back(PackEndpoint(n.addressNumber(), n.port()));
  }
  return v;
}

ClientPtr ClientTest::NewClient(int* err) {
  std::vector<uint64_t> q = QarnAddresses();
  int e = 0;
  FenClient* c =
      FenClient::GetClient(nullptr, cluster_->name().c_str(), q.data(), static_cast<int>(q.size()),
                           0, 0, 0, nullptr, nullptr, false, nullptr, &e);
  if (err != nullptr) {
    *err = e;
  } else {
    EXPECT_EQ(e, 0);
    EXPECT_NE(c, nullptr);
  }
  return ClientPtr(c);
}

uint32_t ClientTest::NewContainer(const std::string& volume, std::vector<int> replicas) {
  standin::VolumeSetup setup;
  setup.name = volume;
  setup.replicas = std::move(replicas);
  auto v = cluster_->locations().CreateVolume(setup);
  EXPECT_TRUE(v);
  return v ? v->rootCid : 0;
}

int ClientTest::GetattrThroughLoop(FenClient* c, const FidMsg& fid) {
  GetattrRequest req;
  *req.mutable_node() = fid;
  int err = c->AddCredentials(req.mutable_creds(), nullptr, nullptr);
  if (err != 0) return err;
  GetattrResponse resp;
  RpcExchange x;
  x.program = standin::kFileProgram;
  x.procedure = GetattrProc;
  x.procName = "GetattrProc";
  x.request = &req;
  x.response = &resp;
  x.status = RpcExchange::StatusOf<GetattrResponse>;
  x.fid = &fid;
  return c->SendRpc(&x);
}

int ClientTest::NodeOf(RpcBinding* b) {
  for (int i = 0; i < cluster_->size(); i++) {
    standin::Node& n = cluster_->node(i);
    if (b->port_ == n.port() && b->LowestPeerIp() == n.addressNumber()) return i;
  }
  return -1;
}

std::string ClientTest::DebugTraces(unsigned module, const std::function<void()>& call) {
  GTrace* gt = GT;
  EXPECT_NE(gt, nullptr);
  if (gt == nullptr) return "";
  const int32_t was = gt->traceLevel[module].load();
  gt->traceLevel[module].store(TraceLevel::Debug);
  ::testing::internal::CaptureStderr();
  call();
  gt->DumpAll();
  gt->traceLevel[module].store(was);
  return ::testing::internal::GetCapturedStderr();
}

}  // namespace tyrn::fs::testing
