// The engine under test: one RPC server per process (as in the library),
// on a manual clock, serving an echo program that the tests call over real
// loopback sockets. Started on first use; its threads run until the test
// process ends.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fs/common/clock.h"
#include "fs/common/mutex.h"
#include "fs/proto/rpcheader.pb.h"
#include "fs/proto/security.pb.h"
#include "fs/rpc/rpc_binding.h"
#include "fs/rpc/rpc_call_context.h"
#include "fs/rpc/rpc_thr.h"
#include "tests/rpc/rpc_test_calls.h"

namespace tyrn::fs::testing {

inline constexpr uint32_t kLoopback = 0x7F000001;
inline constexpr uint16_t kEchoProgram = 5001;
inline constexpr uint16_t kThreadProgram = 5002;
inline constexpr uint16_t kUnservedProgram = 5999;

// Procedures of the echo program. Requests and replies are Key messages.
enum EchoProc : uint16_t {
  kEcho = 1,      // replies with the request
  kEchoData = 2,  // reads the request data and sends it back as reply data
  kHold = 3,      // keeps the call for the test to answer
  kBigReply = 4,  // replies with as many data bytes as the request's key says
};

struct HeldCall {
  RpcBinding* binding;
  RpcCallContext* ctx;
};

class Engine {
 public:
  static Engine& Get();

  // The shared binding to the engine's own listen port.
  RpcBinding* Self() { return BindingTo(port_); }
  RpcBinding* BindingTo(uint16_t port);
  int port() const { return port_; }

  // Runs n call-timer passes on the RPC thread.
  void AdvanceTicks(int n);

  // Calls held by kHold so far, taken.
  std::vector<HeldCall> TakeHeld() EXCLUDES(mu_);
  // Blocks (bounded) until n calls are held.
  bool WaitForHeld(size_t n) EXCLUDES(mu_);
  void Hold(RpcBinding* b, RpcCallContext* ctx) EXCLUDES(mu_);

  ManualClock& clock() { return *clock_; }

 private:
  Engine();
  ManualClock* clock_;
  int port_ = 0;
  Mutex mu_;
  CondVar held_cv_;
  std::vector<HeldCall> held_ GUARDED_BY(mu_);
};

// A plain frame: header, message bytes, and the first `sent` of dataLen
// announced data bytes (0x33 each).
std::vector<uint8_t> BuildFrame(const RpcHeader& hdr, const std::string& msg, uint32_t dataLen,
                                uint32_t sent);
// Data reads of the echo program that failed so far.
int FailedDataReads();

// An echo call.
int Echo(RpcBinding* b, const std::string& payload, std::string* out);

// Restores the per-try time-out when it leaves scope.
class ScopedTimeout {
 public:
  explicit ScopedTimeout(int secs) : old_(RpcBinding::timeoutSeconds_.exchange(secs)) {}
  ~ScopedTimeout() { RpcBinding::timeoutSeconds_.store(old_); }

 private:
  int old_;
};

// A TCP socket bound to an ephemeral loopback port; the port in *port.
int BindLoopback(uint16_t* port);
// A port on which nothing listens.
uint16_t ClosedPort();

}  // namespace tyrn::fs::testing
