// Calls from the engine's client half to its own serving half over
// loopback: messages, request and reply data, many callers, refusals.
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fs/common/mutex.h"
#include "fs/proto/proto_io.h"
#include "fs/rpc/rpc_binding_instance.h"
#include "fs/rpc/rpc_server.h"
#include "fs/rpc/rpc_stats.h"
#include "tests/rpc/engine/engine_fixture.h"

namespace tyrn::fs::testing {
namespace {

class CallTest : public ::testing::Test {
 protected:
  RpcBinding* self_ = Engine::Get().Self();
};

TEST_F(CallTest, EchoReturnsTheRequest) {
  std::string out;
  ASSERT_EQ(Echo(self_, "hello", &out), 0);
  EXPECT_EQ(out, "hello");
  ASSERT_EQ(Echo(self_, "", &out), 0);
  EXPECT_EQ(out, "");
  // Messages beyond one read of the frame take the split path both ways.
  for (size_t size : {size_t{1500}, size_t{5000}, size_t{300000}}) {
    std::string big(size, 'm');
    big[size / 2] = 'x';
    ASSERT_EQ(Echo(self_, big, &out), 0) << size;
    EXPECT_EQ(out, big) << size;
  }
}

TEST_F(CallTest, RequestDataComesBackAsReplyData) {
  // Inside one read of the frame, and far beyond it.
  for (size_t size : {size_t{100}, size_t{5000}, size_t{1} << 20}) {
    std::vector<uint8_t> in(size);
    for (size_t i = 0; i < size; i++) in[i] = static_cast<uint8_t>(i * 7 + size);
    std::vector<uint8_t> out(size);
    iovec inIov{in.data(), in.size()};
    iovec outIov{out.data(), out.size()};
    Key req = KeyOf("data");
    Key resp;
    ASSERT_EQ(
        RpcThr::SendRequest(self_, kEchoProgram, kEchoData, &req, 1, &inIov, &resp, 1, &outIov), 0)
        << size;
    EXPECT_EQ(resp.key(), "data");
    EXPECT_EQ(in, out) << size;
  }
}

TEST_F(CallTest, ManyConcurrentCallersEachGetTheirOwnReply) {
  constexpr int kThreads = 12;
  constexpr int kCalls = 150;
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; i++) {
        std::string mine = std::to_string(t) + ":" + std::to_string(i) + std::string(t * 10, 'x');
        std::string out;
        if (Echo(self_, mine, &out) != 0 || out != mine) failures[t]++;
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; t++) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

// Whether the caller writes a call itself (the RPC thread idle) or posts it
// (the RPC thread busy, or work queued), one thread's calls go out in the
// order it made them.
TEST_F(CallTest, CallsStartedByOneThreadReachTheServerInTheirOrder) {
  Engine& e = Engine::Get();
  std::string out;
  ASSERT_EQ(Echo(self_, "connected", &out), 0);
  constexpr int kCalls = 64;
  struct Started {
    RpcThrWorkArea* call = nullptr;
    Key req;
    Key resp;
  };
  std::vector<Started> calls(kCalls);
  struct Ends {
    Mutex mu;
    CondVar cv;
    int n GUARDED_BY(mu) = 0;
  } ended;
  auto done = [](void* arg, int) {
    auto* ends = static_cast<Ends*>(arg);
    MutexLock l(&ends->mu);
    ends->n++;
    ends->cv.SignalAll();
  };
  for (int i = 0; i < kCalls; i++) {
    Started& c = calls[i];
    c.req = KeyOf(std::to_string(i));
    ASSERT_TRUE(RpcThr::StartRequest(&c.call, self_, kEchoProgram, kHold, &c.req, &c.resp, nullptr,
                                     nullptr, nullptr, done, &ended));
  }
  ASSERT_TRUE(e.WaitForHeld(kCalls));
  std::vector<HeldCall> held = e.TakeHeld();
  ASSERT_EQ(held.size(), static_cast<size_t>(kCalls));
  for (int i = 0; i < kCalls; i++) {
    Key got;
    ASSERT_TRUE(ParseMessage(&got, held[i].ctx->decryptedMsg, held[i].ctx->decryptedMsgLen));
    EXPECT_EQ(got.key(), std::to_string(i));
    EXPECT_EQ(RpcThr::SendReply(held[i].binding, held[i].ctx, &got, 0, nullptr), 0);
  }
  {
    MutexLock l(&ended.mu);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ended.n < kCalls && std::chrono::steady_clock::now() < deadline) {
      ended.cv.WaitFor(&ended.mu, std::chrono::milliseconds(50));
    }
    ASSERT_EQ(ended.n, kCalls);
  }
  for (int i = 0; i < kCalls; i++) {
    EXPECT_EQ(RpcThr::EndRequest(calls[i].call), 0) << i;
    EXPECT_EQ(calls[i].resp.key(), std::to_string(i));
  }
}

// A call made while the RPC thread waits on its sockets with nothing to do
// is written by its caller: nobody wakes that thread to start it.
TEST_F(CallTest, CallToAnIdleEngineIsSentWithoutWakingTheRpcThread) {
  std::string out;
  ASSERT_EQ(Echo(self_, "connected", &out), 0);
  bool unwoken = false;
  for (int i = 0; i < 200 && !unwoken; i++) {
    const uint64_t before = RpcStatsOf(0).pokes.load();
    ASSERT_EQ(Echo(self_, "quiet", &out), 0);
    unwoken = RpcStatsOf(0).pokes.load() == before;
  }
  EXPECT_TRUE(unwoken);
}

// Threads that watch for their outcome before they sleep, more of them
// than may watch at once, some with the engine watching its sockets as
// well, each get their own reply, whether it comes at once or only when
// the test answers a held call after every watch has ended.
TEST_F(CallTest, WatchingCallersGetTheirOwnRepliesSoonOrLate) {
  Engine& e = Engine::Get();
  constexpr int kThreads = 6;
  constexpr int kCalls = 200;
  std::vector<int> failures(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      RpcThr::WatchBeforeSleeping(std::chrono::microseconds(t % 2 == 0 ? 60 : 250), t % 2 == 1);
      for (int i = 0; i < kCalls; i++) {
        std::string mine = std::to_string(t) + ":" + std::to_string(i);
        std::string out;
        if (Echo(self_, mine, &out) != 0 || out != mine) failures[t]++;
      }
    });
  }
  Key lateResp;
  int lateErr = -1;
  std::thread late([&] {
    RpcThr::WatchBeforeSleeping(std::chrono::microseconds(250), true);
    Key req = KeyOf("late");
    lateErr =
        RpcThr::SendRequest(self_, kEchoProgram, kHold, &req, 0, nullptr, &lateResp, 0, nullptr);
  });
  ASSERT_TRUE(e.WaitForHeld(1));
  std::vector<HeldCall> held = e.TakeHeld();
  ASSERT_EQ(held.size(), 1u);
  Key got;
  ASSERT_TRUE(ParseMessage(&got, held[0].ctx->decryptedMsg, held[0].ctx->decryptedMsgLen));
  EXPECT_EQ(RpcThr::SendReply(held[0].binding, held[0].ctx, &got, 0, nullptr), 0);
  late.join();
  for (auto& th : threads) th.join();
  EXPECT_EQ(lateErr, 0);
  EXPECT_EQ(lateResp.key(), "late");
  for (int t = 0; t < kThreads; t++) EXPECT_EQ(failures[t], 0) << "thread " << t;
}

TEST_F(CallTest, RejectedCallFailsWithEnosys) {
  Key req = KeyOf("x");
  Key resp;
  EXPECT_EQ(RpcThr::SendRequest(self_, kEchoProgram, 99, &req, 0, nullptr, &resp, 0, nullptr),
            ENOSYS);
  std::string out;
  EXPECT_EQ(Echo(self_, "after", &out), 0);
}

TEST_F(CallTest, UnservedProgramClosesTheConnection) {
  Key req = KeyOf("x");
  Key resp;
  EXPECT_EQ(RpcThr::SendRequest(self_, kUnservedProgram, 1, &req, 0, nullptr, &resp, 0, nullptr),
            ECONNRESET);
  std::string out;
  EXPECT_EQ(Echo(self_, "reconnects", &out), 0);
}

TEST_F(CallTest, UnreachableServerFailsWithTheConnectError) {
  RpcBinding* b = Engine::Get().BindingTo(ClosedPort());
  EXPECT_EQ(Echo(b, "x", nullptr), ECONNREFUSED);
  // The binding is ready for the next try, which fails the same way.
  EXPECT_EQ(b->connectState(), RpcBinding::Disconnect);
  EXPECT_EQ(Echo(b, "x", nullptr), ECONNREFUSED);
}

struct SetupLog {
  uint32_t seen = 0;
  int calls = 0;
  std::vector<uint8_t>* buf = nullptr;
  iovec iov{};
  int refuse = 0;
};

int SupplyVectors(void* arg, uint32_t dataLen, int* iovlen, iovec** iov) {
  auto* log = static_cast<SetupLog*>(arg);
  log->calls++;
  log->seen = dataLen;
  if (log->refuse != 0) return log->refuse;
  log->buf->resize(dataLen);
  log->iov = {log->buf->data(), dataLen};
  *iovlen = 1;
  *iov = &log->iov;
  return 0;
}

TEST_F(CallTest, ReplyDataCallbackSuppliesTheVectors) {
  std::vector<uint8_t> buf;
  SetupLog log;
  log.buf = &buf;
  Key req = KeyOf("1048576");
  Key resp;
  ASSERT_EQ(RpcThr::SendRequest(self_, kEchoProgram, kBigReply, &req, 0, nullptr, &resp, 0, nullptr,
                                SupplyVectors, &log),
            0);
  EXPECT_EQ(log.calls, 1);
  EXPECT_EQ(log.seen, 1048576u);
  ASSERT_EQ(buf.size(), 1048576u);
  EXPECT_EQ(buf.front(), 0x5A);
  EXPECT_EQ(buf.back(), 0x5A);
}

TEST_F(CallTest, RefusedOrOversizedReplyDataIsDrainedAndFailsTheCall) {
  struct Case {
    const char* size;
    size_t vecLen;
    int refuse;
    int want;
  };
  // Inside the frame's first read and on the socket; refused by the
  // callback, and longer than the caller's vectors.
  for (Case c : {Case{"700", 0, EIO, EIO}, Case{"70000", 0, EIO, EIO}, Case{"700", 100, 0, EPROTO},
                 Case{"70000", 1000, 0, EPROTO}}) {
    std::vector<uint8_t> buf(c.vecLen);
    iovec iov{buf.data(), buf.size()};
    SetupLog log;
    log.refuse = c.refuse;
    Key req = KeyOf(c.size);
    Key resp;
    int err = c.refuse != 0 ? RpcThr::SendRequest(self_, kEchoProgram, kBigReply, &req, 0, nullptr,
                                                  &resp, 0, nullptr, SupplyVectors, &log)
                            : RpcThr::SendRequest(self_, kEchoProgram, kBigReply, &req, 0, nullptr,
                                                  &resp, 1, &iov);
    EXPECT_EQ(err, c.want) << c.size;
    // The connection carries on with the next frame.
    std::string out;
    EXPECT_EQ(Echo(self_, "next", &out), 0) << c.size;
    EXPECT_EQ(out, "next");
  }
}

TEST_F(CallTest, ServedThroughTheHandOffQueue) {
  std::thread server([] {
    for (int i = 0; i < 2; i++) {
      RpcThrWorkArea* w = RpcThr::FetchNewCall();
      RpcBinding* b = w->binding;
      RpcCallContext* ctx = w->context;
      RpcThrWorkArea::FreeWorkArea(w);
      std::vector<uint8_t> data(RpcBinding::GetGetdataLen(ctx));
      iovec iov{data.data(), data.size()};
      if (!data.empty()) {
        ASSERT_EQ(RpcThr::GetData(b, ctx, 1, &iov), 0);
      }
      Key reply = KeyOf(std::to_string(data.size()));
      ASSERT_EQ(RpcThr::SendReply(b, ctx, &reply, 0, nullptr), 0);
    }
  });
  std::vector<uint8_t> in(3000, 1);
  iovec inIov{in.data(), in.size()};
  Key req = KeyOf("q");
  Key resp;
  EXPECT_EQ(RpcThr::SendRequest(self_, kThreadProgram, 1, &req, 1, &inIov, &resp, 0, nullptr), 0);
  EXPECT_EQ(resp.key(), "3000");
  EXPECT_EQ(RpcThr::SendRequest(self_, kThreadProgram, 1, &req, 0, nullptr, &resp, 0, nullptr), 0);
  EXPECT_EQ(resp.key(), "0");
  server.join();
}

void CollectBytes(uint32_t len, const uint8_t* bytes, void* arg) {
  static_cast<std::string*>(arg)->assign(reinterpret_cast<const char*>(bytes), len);
}

TEST_F(CallTest, BytesCallerGetsTheReplyMessageBytes) {
  Key req = KeyOf("raw");
  std::string bytes;
  ASSERT_EQ(RpcThr::SendRequestForBytes(self_, kEchoProgram, kEcho, &req, 0, nullptr, CollectBytes,
                                        &bytes),
            0);
  Key parsed;
  ASSERT_TRUE(parsed.ParseFromString(bytes));
  EXPECT_EQ(parsed.key(), "raw");
}

// A bytes caller takes no reply data: the bytes still reach its own
// callback, never the reply-data one, the data is drained and the call fails.
TEST_F(CallTest, BytesCallerFailsOnReplyDataAndTheConnectionGoesOn) {
  Key req = KeyOf("3000");
  std::string bytes;
  EXPECT_EQ(RpcThr::SendRequestForBytes(self_, kEchoProgram, kBigReply, &req, 0, nullptr,
                                        CollectBytes, &bytes),
            EPROTO);
  Key parsed;
  ASSERT_TRUE(parsed.ParseFromString(bytes));
  EXPECT_EQ(parsed.key(), "3000");
  std::string out;
  EXPECT_EQ(Echo(self_, "after", &out), 0);
  EXPECT_EQ(out, "after");
}

TEST_F(CallTest, SecondInitializeStartsNothing) {
  EXPECT_EQ(RpcThr::Initialize(0, nullptr, 0, nullptr, false), 0);
  EXPECT_EQ(RpcThr::Initialize(1234, nullptr, 0, nullptr, false), 1234);
}

}  // namespace
}  // namespace tyrn::fs::testing

namespace tyrn::fs::testing {
namespace {

TEST(LocalCallTest, ProgramOfThisProcessIsCalledWithoutASocket) {
  Engine::Get();
  RpcProgram* echo = GetServer(0, 0)->LookupProgram(kEchoProgram);
  ASSERT_NE(echo, nullptr);
  // Bindings live for the process; the caller keeps this one.
  static RpcBinding* local = RpcBinding::GetLocalBindingTo(echo);
  EXPECT_EQ(local->connectState(), RpcBinding::Program);
  std::string out;
  ASSERT_EQ(Echo(local, "inside", &out), 0);
  EXPECT_EQ(out, "inside");
  std::vector<uint8_t> in(5000, 9), back(5000);
  iovec inIov{in.data(), in.size()};
  iovec outIov{back.data(), back.size()};
  Key req = KeyOf("d");
  Key resp;
  ASSERT_EQ(RpcThr::SendRequest(local, kEchoProgram, kEchoData, &req, 1, &inIov, &resp, 1, &outIov),
            0);
  EXPECT_EQ(in, back);
}

}  // namespace
}  // namespace tyrn::fs::testing
