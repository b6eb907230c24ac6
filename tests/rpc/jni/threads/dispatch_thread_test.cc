// Dispatch threads started with a Java machine join it through the hook the
// natives install, and hand their environment to the program. The engine
// starts once per process, so this binary has no other tests.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "fs/proto/security.pb.h"
#include "fs/rpc/rpc_binding.h"
#include "fs/rpc/rpc_call_context.h"
#include "fs/rpc/rpc_program.h"
#include "fs/rpc/rpc_thr.h"

namespace tyrn::fs {
namespace {

constexpr uint32_t kLoopback = 0x7F000001;
constexpr uint16_t kEnvProgram = 5201;
constexpr int kThreads = 2;

// Stands for the machine and an environment; never dereferenced.
JavaVM* const kMachine = reinterpret_cast<JavaVM*>(0x1000);
int g_env;
std::atomic<int> g_attaches{0};

void* Attach(JavaVM* vm) {
  if (vm != kMachine) return nullptr;
  g_attaches.fetch_add(1);
  return &g_env;
}

// Replies with whether the call came with the thread's environment.
class EnvProgram : public RpcProgram {
 public:
  EnvProgram() : RpcProgram(kEnvProgram, 0) {}
  void RequestArrived(void* env, RpcBinding* b, RpcCallContext* ctx, uint16_t, uint32_t,
                      const uint8_t*) override {
    Key reply;
    reply.set_key(env == &g_env ? "env" : "none");
    RpcThr::SendReply(b, ctx, &reply, 0, nullptr);
  }
};

// Starts the engine with its dispatch threads once per process.
int EnginePort() {
  static const int port = [] {
    RpcThr::SetJvmAttach(Attach);
    int p = RpcThr::Initialize(0, nullptr, kThreads, kMachine, false);
    if (p > 0) RpcThr::ExportProgram(new EnvProgram);  // served for the life of the process
    return p;
  }();
  return port;
}

TEST(DispatchThreads, ThreadsGivenAMachineAttachOnceAndPassTheirEnvironment) {
  int port = EnginePort();
  ASSERT_GT(port, 0);
  RpcBinding* b =
      RpcBinding::GetBindingTo(1, &kLoopback, static_cast<uint16_t>(port),
                               static_cast<uint16_t>(port), 0, false, nullptr, 1, false, false, 0);
  ASSERT_NE(b, nullptr);
  for (int i = 0; i < 2 * kThreads; i++) {
    Key request;
    Key reply;
    ASSERT_EQ(RpcThr::SendRequest(b, kEnvProgram, 1, &request, 0, nullptr, &reply, 0, nullptr), 0);
    EXPECT_EQ(reply.key(), "env");
  }
  // Each thread attaches once, as it starts.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (g_attaches.load() < kThreads && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_EQ(g_attaches.load(), kThreads);
}

}  // namespace
}  // namespace tyrn::fs
