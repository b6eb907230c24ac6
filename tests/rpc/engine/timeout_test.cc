// Call time-outs on the call timer, driven by the manual clock.
#include <cerrno>
#include <future>
#include <string>

#include "fs/rpc/rpc_canceller.h"
#include "tests/rpc/engine/engine_fixture.h"

namespace tyrn::fs::testing {
namespace {

TEST(TimeoutTest, UnansweredCallTimesOutAndALateReplyIsDropped) {
  Engine& e = Engine::Get();
  RpcBinding* self = e.Self();
  ScopedTimeout timeout(1);
  auto call = std::async(std::launch::async, [&] {
    Key req = KeyOf("wait");
    Key resp;
    return RpcThr::SendRequest(self, kEchoProgram, kHold, &req, 0, nullptr, &resp, 0, nullptr);
  });
  ASSERT_TRUE(e.WaitForHeld(1));
  // One second is ten ticks; the call was put on the wheel before it was
  // sent, so it is due within twelve.
  e.AdvanceTicks(8);
  EXPECT_EQ(call.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  e.AdvanceTicks(4);
  EXPECT_EQ(call.get(), ETIMEDOUT);
  for (HeldCall h : e.TakeHeld()) {
    Key late = KeyOf("late");
    EXPECT_EQ(RpcThr::SendReply(h.binding, h.ctx, &late, 0, nullptr), 0);
  }
  std::string out;
  EXPECT_EQ(Echo(self, "still up", &out), 0);
  EXPECT_EQ(out, "still up");
}

TEST(TimeoutTest, DoNotTimeOutBitExemptsTheCall) {
  Engine& e = Engine::Get();
  RpcBinding* self = e.Self();
  ScopedTimeout timeout(1);
  auto call = std::async(std::launch::async, [&] {
    Key req = KeyOf("forever");
    Key resp;
    int err = RpcThr::SendRequest(self, kEchoProgram, kHold | 0x8000, &req, 0, nullptr, &resp, 0,
                                  nullptr);
    return err == 0 ? resp.key() : std::to_string(err);
  });
  ASSERT_TRUE(e.WaitForHeld(1));
  e.AdvanceTicks(15);
  EXPECT_EQ(call.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  std::vector<HeldCall> held = e.TakeHeld();
  ASSERT_EQ(held.size(), 1u);
  EXPECT_TRUE(held[0].ctx->doNotTimeout);
  Key answer = KeyOf("answered");
  EXPECT_EQ(RpcThr::SendReply(held[0].binding, held[0].ctx, &answer, 0, nullptr), 0);
  EXPECT_EQ(call.get(), "answered");
}

TEST(TimeoutTest, CancelEndsTheCallsMadeWithItAtOnceAndRefusesLaterOnes) {
  Engine& e = Engine::Get();
  RpcBinding* self = e.Self();
  RpcCanceller canceller;
  auto held = [&](RpcCanceller* c) {
    return std::async(std::launch::async, [self, c] {
      Key req = KeyOf("held");
      Key resp;
      return RpcThr::SendRequest(self, kEchoProgram, kHold, &req, 0, nullptr, &resp, 0, nullptr,
                                 nullptr, nullptr, c);
    });
  };
  auto cancelled = held(&canceller);
  ASSERT_TRUE(e.WaitForHeld(1));
  auto other = held(nullptr);
  ASSERT_TRUE(e.WaitForHeld(2));
  canceller.Cancel();
  // No tick of the call timer is needed.
  EXPECT_EQ(cancelled.get(), ECANCELED);
  EXPECT_EQ(other.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  // The late reply of the cancelled call goes nowhere.
  std::vector<HeldCall> calls = e.TakeHeld();
  ASSERT_EQ(calls.size(), 2u);
  for (HeldCall h : calls) {
    Key answer = KeyOf("answered");
    EXPECT_EQ(RpcThr::SendReply(h.binding, h.ctx, &answer, 0, nullptr), 0);
  }
  EXPECT_EQ(other.get(), 0);
  // Held were it sent.
  Key req = KeyOf("after");
  Key resp;
  EXPECT_EQ(RpcThr::SendRequest(self, kEchoProgram, kHold, &req, 0, nullptr, &resp, 0, nullptr,
                                nullptr, nullptr, &canceller),
            ECANCELED);
  std::string out;
  EXPECT_EQ(Echo(self, "still up", &out), 0);
}

}  // namespace
}  // namespace tyrn::fs::testing
