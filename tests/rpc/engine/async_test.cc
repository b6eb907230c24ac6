// Asynchronous calls from a dispatcher queue: every call ends exactly once,
// on the caller's queue, whatever ends it.
#include <cerrno>
#include <map>
#include <thread>
#include <vector>

#include "fs/rpc/global_dispatch.h"
#include "tests/rpc/engine/engine_fixture.h"

namespace tyrn::fs::testing {
namespace {

struct AsyncCall {
  RpcWorkArea wa;
  Key req;
  Key resp;
  int ends = 0;
  int err = -1;
  int queue = 0;
};

void Ended(void* arg, int err) {
  auto* c = static_cast<AsyncCall*>(arg);
  c->ends++;
  c->err = err;
  c->queue = g_Dispatch.GetMyCpuQid();
}

TEST(AsyncTest, EveryCallEndsExactlyOnceOnTheCallersQueue) {
  Engine& e = Engine::Get();
  RpcBinding* self = e.Self();
  constexpr int kAnswered = 20;
  constexpr int kHeld = 10;
  std::vector<AsyncCall> calls(kAnswered + kHeld);
  std::thread caller([&] {
    g_Dispatch.SetMyCpuQid(CpuQ_FS, 0);
    for (int i = 0; i < kAnswered + kHeld; i++) {
      AsyncCall& c = calls[i];
      c.req = KeyOf(std::to_string(i));
      self->SendRequest(kEchoProgram, i < kAnswered ? kEcho : kHold, &c.req, -1, nullptr, 0,
                        nullptr, 300, &c.resp, nullptr, Ended, &c, &c.wa);
    }
    auto done = [&] {
      int n = 0;
      for (AsyncCall& c : calls) n += c.ends > 0;
      return n;
    };
    while (done() < kAnswered) g_Dispatch.Dispatch(false);
    // The held calls end when their binding is closed under them.
    ASSERT_TRUE(e.WaitForHeld(kHeld));
    std::thread closer([&] { EXPECT_EQ(RpcThr::CloseBinding(self), 0); });
    while (done() < kAnswered + kHeld) {
      g_Dispatch.WaitForWork();
      g_Dispatch.Dispatch(false);
    }
    closer.join();
    g_Dispatch.SetMyCpuQid(0, 0);
  });
  caller.join();
  for (int i = 0; i < kAnswered + kHeld; i++) {
    EXPECT_EQ(calls[i].ends, 1) << i;
    EXPECT_EQ(calls[i].queue, CpuQ_FS) << i;
    if (i < kAnswered) {
      EXPECT_EQ(calls[i].err, 0) << i;
      EXPECT_EQ(calls[i].resp.key(), std::to_string(i));
    } else {
      EXPECT_EQ(calls[i].err, ECONNRESET) << i;
    }
  }
  // Answers to the calls of the closed connection go nowhere; whether the
  // serving side has seen the close yet is a race, so only release them.
  for (HeldCall h : e.TakeHeld()) {
    Key late = KeyOf("late");
    RpcThr::SendReply(h.binding, h.ctx, &late, 0, nullptr);
  }
  std::string out;
  EXPECT_EQ(Echo(self, "reconnects", &out), 0);
}

}  // namespace
}  // namespace tyrn::fs::testing
