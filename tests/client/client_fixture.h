// Clients of a started stand-in cluster, over the process's one RPC engine
// on a manual clock.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/common/clock.h"
#include "standin/cluster/cluster.h"

namespace tyrn::fs::testing {

// The manual clock, installed once for the process before the engine.
ManualClock& TestClock();

// Moves the clock on by `stepMicros` every real millisecond while it lives,
// so that back-offs and call time-outs pass at once. For tests whose sleeps
// happen in several threads (flushers, read-ahead workers, other clients);
// a test with one calling thread holds a ClockStepper instead.
class ClockPump {
 public:
  explicit ClockPump(int64_t stepMicros = 50'000);
  ~ClockPump();

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct ClientDeleter {
  void operator()(FenClient* c) const { FenClient::PutClient(c); }
};
using ClientPtr = std::unique_ptr<FenClient, ClientDeleter>;

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // SetUp, then the process settings step with a soft-mount parameter
  // record, which starts the write queue and the page pool.
  void SetUpWithProcessSettings();
  void StartCluster(standin::ClusterOptions o);
  // A secure cluster of that name, and a ticket file of the calling user
  // that the process's clients then use; the file goes at TearDown. The
  // ticket is an ordinary user's, or with `proxyTicket` one that may act
  // for other users.
  void StartSecureCluster(standin::ClusterOptions o, bool proxyTicket = false);
  // Address << 32 | port of every location server, in order.
  std::vector<uint64_t> QarnAddresses();
  // A cluster client of the cluster, without a parameter record; fails the
  // test when it cannot be made.
  ClientPtr NewClient(int* err = nullptr);
  // A container of a new volume on `replicas`, the first the master.
  uint32_t NewContainer(const std::string& volume, std::vector<int> replicas);
  // One getattr of `fid` through the client's request loop.
  static int GetattrThroughLoop(FenClient* c, const FidMsg& fid);
  // The node whose address and port `b` names, or -1.
  int NodeOf(RpcBinding* b);
  // What the trace shows of `module` at DEBUG while `call` runs; the
  // module's level is restored afterwards.
  static std::string DebugTraces(unsigned module, const std::function<void()>& call);

  std::unique_ptr<standin::Cluster> cluster_;
  std::string ticketFile_;
};

}  // namespace tyrn::fs::testing
