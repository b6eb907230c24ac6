// Making and destroying clients: plain, direct and secure clusters, the
// client's own threads, and clients made and destroyed under load.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

#include "fs/client/fileclient/cc/cache/cid_cache.h"
#include "fs/client/fileclient/cc/client/client_stats.h"
#include "fs/client/fileclient/cc/client/process_settings.h"
#include "fs/client/fileclient/cc/client/process_start.h"
#include "fs/client/fileclient/cc/process/write_queue.h"
#include "fs/common/security/key_stores.h"
#include "fs/common/security/security.h"
#include "fs/proto/fileserver.pb.h"
#include "fs/proto/security.pb.h"
#include "fs/rpc/global_dispatch.h"
#include "fs/rpc/rpc_binding.h"
#include "fs/rpc/rpc_binding_instance.h"
#include "fs/rpc/rpc_server.h"
#include "standin/cluster/fs_server.h"
#include "standin/cluster/location_server.h"
#include "standin/cluster/tickets.h"
#include "tests/client/client_fixture.h"
#include "tests/client/clock_stepper.h"

namespace tyrn::fs::testing {
namespace {

constexpr uint32_t kAuthProgram = 4001;
constexpr uint32_t kRefreshTicketProc = 2;

// A loopback port that nobody listens on.
uint16_t ClosedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
  socklen_t len = sizeof(sa);
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  close(fd);
  return ntohs(sa.sin_port);
}

class CountingExtension final : public ClientExtension {
 public:
  int Flush(FenClient*) override {
    flushes.fetch_add(1);
    return 0;
  }
  void Reset() override { resets.fetch_add(1); }
  std::atomic<int> flushes{0};
  std::atomic<int> resets{0};
};

template <class Pred>
bool WaitFor(Pred p) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!p()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

using ClientLifeTest = ClientTest;

TEST_F(ClientLifeTest, UnreachableLocationServersFailTheClient) {
  uint64_t q = PackEndpoint(0x7F000001, ClosedPort());
  ClockStepper step;
  int err = 0;
  FenClient* c = FenClient::GetClient(nullptr, "nowhere", &q, 1, 0, 0, 0, nullptr, nullptr, false,
                                      nullptr, &err);
  EXPECT_EQ(c, nullptr);
  EXPECT_NE(err, 0);
}

TEST_F(ClientLifeTest, ClusterClientWithoutLocationServersIsABadArgument) {
  int err = 0;
  EXPECT_EQ(FenClient::GetClient(nullptr, "standin", nullptr, 0, 0, 0, 0, nullptr, nullptr, false,
                                 nullptr, &err),
            nullptr);
  EXPECT_EQ(err, EINVAL);
  FenClient::PutClient(nullptr);
}

TEST_F(ClientLifeTest, ClusterClientKnowsItsRootAndADirectClientStopsCacheExpiry) {
  StartCluster({});
  ClientPtr c = NewClient();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->rootCid(), cluster_->RootFid().cid());
  EXPECT_EQ(c->rootVolumeName(), "tyrn.cluster.root");
  EXPECT_STREQ(c->TraceName(), "standin");

  standin::Node& n = cluster_->node(0);
  int err = 0;
  ClientPtr direct(FenClient::GetClient(nullptr, nullptr, nullptr, 0, cluster_->RootFid().cid(),
                                        n.addressNumber(), n.port(), "node0", nullptr, false,
                                        nullptr, &err));
  ASSERT_TRUE(direct) << err;
  EXPECT_STREQ(direct->TraceName(), "(no-name)");
  EXPECT_TRUE(direct->rootVolumeName().empty());
  EXPECT_EQ(ExpireCidCacheInSecs(), 0u);
  // The direct client needs no location server for its root container.
  EXPECT_EQ(GetattrThroughLoop(direct.get(), cluster_->RootFid()), 0);
}

TEST_F(ClientLifeTest, ClientThreadsStopAtOnceWhenTheClientCloses) {
  StartCluster({});
  ClientPtr c = NewClient();
  ASSERT_TRUE(c);
  auto ext = std::make_unique<CountingExtension>();
  CountingExtension* counts = ext.get();
  EXPECT_EQ(c->InstallExtension(std::move(ext)), counts);
  c->StartPeriodicFlusher();
  c->StartPeriodicFlusher();
  ASSERT_TRUE(c->periodicFlusherStarted());
  ASSERT_TRUE(WaitFor([&] {
    TestClock().AdvanceSeconds(3);
    return counts->flushes.load() > 0;
  }));
  // The flusher sleeps out its interval on a clock that no longer moves:
  // closing must not wait for it.
  int64_t before = TestClock().NowMicros();
  int flushes = counts->flushes.load();
  c.reset();
  EXPECT_EQ(TestClock().NowMicros(), before);
  EXPECT_LE(flushes, 100);
}

TEST_F(ClientLifeTest, ClientsMadeAndDestroyedUnderLoad) {
  StartCluster({});
  ClientPtr shared = NewClient();
  ASSERT_TRUE(shared);
  FidMsg root = cluster_->RootFid();
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 2; t++) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        if (GetattrThroughLoop(shared.get(), root) != 0) failures.fetch_add(1);
      }
    });
  }
  std::vector<std::thread> makers;
  for (int t = 0; t < 4; t++) {
    makers.emplace_back([&] {
      for (int i = 0; i < 5; i++) {
        ClientPtr c = NewClient();
        if (!c) {
          failures.fetch_add(1);
          continue;
        }
        c->InstallExtension(std::make_unique<CountingExtension>());
        c->StartPeriodicFlusher();
      }
    });
  }
  for (auto& m : makers) m.join();
  stop.store(true);
  for (auto& r : readers) r.join();
  EXPECT_EQ(failures.load(), 0);
}

TEST_F(ClientLifeTest, SecureClientOfAnOrdinaryUserStartsWithoutTheServersKey) {
  standin::ClusterOptions o;
  o.name = "secure.standin";
  o.secure = true;
  o.nodes = 2;
  StartSecureCluster(o);
  const std::string& ticketFile = ticketFile_;
  std::string error;
  Security* sec = Security::GetSecurityInstance();

  {
    ClientPtr c = NewClient();
    ASSERT_TRUE(c);
    EXPECT_TRUE(c->securityEnabled());
    EXPECT_TRUE(c->monitorThreadStarted());
    // The user's ticket may not fetch the servers' key, and needs it not.
    Key key;
    EXPECT_NE(sec->GetServerKey(ServerKey, &key), 0);
    int askedKey = 0;
    for (int i = 0; i < cluster_->locationServerCount(); i++) {
      askedKey += cluster_->locationServer(i).log().CountOf(standin::kLocationProgram, 190);
    }
    EXPECT_EQ(askedKey, 0);
    EXPECT_EQ(GetattrThroughLoop(c.get(), cluster_->RootFid()), 0);

    // A changed ticket file is presented to the connected servers within
    // the monitor's 30 s.
    auto refreshes = [&] {
      int n = 0;
      for (int i = 0; i < cluster_->size(); i++) {
        n += cluster_->node(i).log().CountOf(kAuthProgram, kRefreshTicketProc);
      }
      for (int i = 0; i < cluster_->locationServerCount(); i++) {
        n += cluster_->locationServer(i).log().CountOf(kAuthProgram, kRefreshTicketProc);
      }
      return n;
    };
    ASSERT_TRUE(WaitFor([&] { return !c->ticketRefreshInProgress(); }));
    int before = refreshes();
    ASSERT_TRUE(cluster_->WriteTicketFile(
        ticketFile, cluster_->IssueUserTicket(getuid(), "tester", {getgid()}), &error))
        << error;
    struct stat st {};
    ASSERT_EQ(stat(ticketFile.c_str(), &st), 0);
    timespec times[2] = {st.st_atim, st.st_mtim};
    times[1].tv_sec += 5;  // a change within the same second counts too
    utimensat(AT_FDCWD, ticketFile.c_str(), times, 0);
    EXPECT_TRUE(WaitFor([&] {
      TestClock().AdvanceSeconds(30);
      if (RpcServer* server = GetServer(0, 0)) server->Poke();
      return refreshes() > before;
    }));
    // The monitor sleeps 30 s on a clock that does not move; closing does
    // not wait for it.
  }
}

// The settings step takes only the first record, but each client takes the
// separate-audit-path switch of its own.
TEST_F(ClientLifeTest, EachClientTakesTheAuditSwitchOfItsOwnRecord) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        StartCluster({});
        std::vector<uint64_t> q = QarnAddresses();
        auto open = [&](bool audit) {
          FenClientInitParams p;
          p.memPoolSize = 0;
          p.numWriters = 1;
          p.setSeperateAuditPath = audit;
          int err = 0;
          return ClientPtr(FenClient::GetClient(nullptr, "standin", q.data(),
                                                static_cast<int>(q.size()), 0, 0, 0, nullptr,
                                                nullptr, false, &p, &err));
        };
        auto carries = [](FenClient* c) {
          CredentialsMsg creds;
          return c->AddCredentials(&creds, nullptr, nullptr) == 0 && creds.loginseperateauditpath();
        };
        ClientPtr audited = open(true);
        ClientPtr plain = open(false);
        ClientPtr audited2 = open(true);
        bool ok = audited && plain && audited2 && carries(audited.get()) && !carries(plain.get()) &&
                  carries(audited2.get()) &&
                  GetattrThroughLoop(plain.get(), cluster_->RootFid()) == 0;
        audited.reset();
        plain.reset();
        audited2.reset();
        cluster_->Stop();
        exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// The first clients of this process have no parameter record; the first
// client that has one still runs the settings step, and only it does.

TEST(ProcessStartTest, FirstClientWithARecordRunsTheSettingsStep) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TestClock();
        bool ok = ProcessStart(nullptr, nullptr) == 0 && clientInit() &&
                  !processSettingsApplied() && !writeQueueStarted();
        FenClientInitParams first;
        first.memPoolSize = 0;
        first.numWriters = 5;
        first.slowOpsThreshold = 250;
        ok = ok && ProcessStart(nullptr, &first) == 0 && processSettingsApplied() &&
             writeQueueStarted() && slowOpsTraceThreshold.load() == 250;
        FenClientInitParams later;
        later.memPoolSize = 0;
        later.slowOpsThreshold = 900;
        ok = ok && ProcessStart(nullptr, &later) == 0 && slowOpsTraceThreshold.load() == 250;
        exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ProcessStartTest, TheStatisticsBlockShowsTheProcessWriteQueuesSize) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TestClock();
        FenClientInitParams p;
        p.memPoolSize = 0;
        p.numWriters = 0;  // nothing takes the jobs off the queue
        bool ok = ProcessStart(nullptr, &p) == 0 &&
                  ClientCounterValue(ClientCounter::writequeuesize) == 0;
        auto job = [](JNIEnv*, void*, int) {};
        AsyncReqBuffer* a = g_WriteQueue.ScheduleAsyncRequest(job, nullptr);
        AsyncReqBuffer* b = g_WriteQueue.ScheduleAsyncRequest(job, nullptr);
        ok = ok && ClientCounterValue(ClientCounter::writequeuesize) == 2;
        a->Free(nullptr);
        b->Free(nullptr);
        exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ProcessStartTest, RpcTimeoutBounds) {
  TestClock();
  ASSERT_EQ(ProcessStart(nullptr, nullptr), 0);
  int saved = RpcBinding::timeoutSeconds_.load();
  EXPECT_EQ(SetRpcTimeout(29), -1);
  EXPECT_EQ(RpcBinding::timeoutSeconds_.load(), saved);
  EXPECT_EQ(SetRpcTimeout(30), 0);
  EXPECT_EQ(RpcBinding::timeoutSeconds_.load(), 9);
  EXPECT_EQ(SetRpcTimeout(904), 0);
  EXPECT_EQ(RpcBinding::timeoutSeconds_.load(), 300);
  EXPECT_EQ(SetRpcTimeout(905), -1);
  EXPECT_EQ(RpcBinding::timeoutSeconds_.load(), 300);
  RpcBinding::timeoutSeconds_.store(saved);
}

}  // namespace
}  // namespace tyrn::fs::testing
