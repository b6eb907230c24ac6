#include "tests/cache/cid/cid_fixture.h"

#include <chrono>

#include "fs/proto/qarn.pb.h"
#include "fs/proto/security.pb.h"
#include "fs/rpc/rpc_binding.h"
#include "fs/rpc/rpc_thr.h"

namespace tyrn::fs::testing {

ManualClock& TestClock() {
  static ManualClock* clock = [] {
    auto* c = new ManualClock;  // the engine's threads use it until the process ends
    Clock::SetForTesting(c);
    EXPECT_GT(RpcThr::Initialize(0, nullptr, 0, nullptr, false), 0);
    return c;
  }();
  return *clock;
}

ClockPump::ClockPump()
    : thread_([this] {
        while (!stop_.load()) {
          TestClock().Advance(50'000);
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }) {}

ClockPump::~ClockPump() {
  stop_.store(true);
  thread_.join();
}

int TestCredentials::AddCredentials(CredentialsMsg* creds, const char* /*userName*/,
                                    SetattrMsg* /*sattr*/) {
  creds->set_uid(1000);
  creds->add_gids(1000);
  creds->set_username("tester");
  return 0;
}

void CidCacheTest::SetUp() {
  TestClock();
  DisableHardMount(true);
  SetExpireCidCacheInSecs(43200);
}

void CidCacheTest::TearDown() {
  if (cluster_) cluster_->Stop();
}

void CidCacheTest::StartCluster(standin::ClusterOptions o) {
  cluster_ = std::make_unique<standin::Cluster>(std::move(o));
  std::string error;
  ASSERT_TRUE(cluster_->Start(&error)) << error;
}

std::vector<uint64_t> CidCacheTest::QarnAddresses() {
  std::vector<uint64_t> v;
  for (int i = 0; i < cluster_->locationServerCount(); i++) {
    standin::Node& n = cluster_->locationServer(i);
    v.push_back(PackEndpoint(n.addressNumber(), n.port()));
  }
  return v;
}

std::unique_ptr<CidCache> CidCacheTest::NewCache(int* err) {
  auto c = std::make_unique<CidCache>(cluster_->name().c_str());
  std::vector<uint64_t> q = QarnAddresses();
  int e =
      c->Init("tyrn.cluster.root", static_cast<int>(q.size()), q.data(), &rootCid_, &creds_, false);
  if (err != nullptr) {
    *err = e;
  } else {
    EXPECT_EQ(e, 0);
  }
  return c;
}

int CidCacheTest::Lookups() {
  int n = 0;
  for (int i = 0; i < cluster_->locationServerCount(); i++) {
    n += cluster_->locationServer(i).log().CountOf(kQarnProgram, qarn::ContainerLookupProc);
  }
  return n;
}

int CidCacheTest::NodeOf(RpcBinding* b) {
  for (int i = 0; i < cluster_->size(); i++) {
    standin::Node& n = cluster_->node(i);
    if (b->port_ == n.port() && b->LowestPeerIp() == n.addressNumber()) return i;
  }
  return -1;
}

uint32_t CidCacheTest::NewContainer(const std::string& volume, std::vector<int> replicas) {
  standin::VolumeSetup setup;
  setup.name = volume;
  setup.replicas = std::move(replicas);
  auto v = state().CreateVolume(setup);
  EXPECT_TRUE(v);
  return v ? v->rootCid : 0;
}

}  // namespace tyrn::fs::testing
