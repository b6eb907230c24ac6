// Frames far larger than a socket takes at once, from several callers on
// one connection: each frame's writes stop and resume as the socket fills
// and drains, through plain writes and the splice pipe alike.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fs/rpc/rpc_stats.h"
#include "fs/rpc/rpc_thr.h"
#include "tests/rpc/engine/engine_fixture.h"

namespace tyrn::fs::testing {
namespace {

constexpr size_t kPage = 4096;
constexpr size_t kTail = 100;
// Every fourth data vector holds a page-aligned run of 12 whole pages,
// which goes through the splice pipe (and fits in it at once); the others
// hold runs of 7, which are copied by the writes around them.
constexpr size_t kSplicedPages = 12;
constexpr size_t kCopiedPages = 7;
constexpr int kPieces = 96;
constexpr int kCallers = 4;
constexpr int kCallsEach = 2;

size_t PagesOf(int piece) { return piece % 4 == 0 ? kSplicedPages : kCopiedPages; }

struct PageFree {
  void operator()(uint8_t* p) const { std::free(p); }
};
using Pages = std::unique_ptr<uint8_t, PageFree>;

uint8_t ByteOf(int caller, int call, int piece, size_t at) {
  return static_cast<uint8_t>(at * 131 + static_cast<size_t>(piece) * 7 +
                              static_cast<size_t>(call) * 3 + static_cast<size_t>(caller) * 29);
}

// Calls that came back with their own data, with other data, or failed.
struct Tally {
  std::mutex mu;
  int ok = 0;
  int wrong = 0;
  int failed = 0;
  int finished = 0;
  std::condition_variable done;
};

void RunCaller(RpcBinding* b, int caller, Tally* t) {
  std::vector<Pages> pieces;
  std::vector<iovec> in;
  size_t total = 0;
  for (int k = 0; k < kPieces; k++) {
    const size_t len = PagesOf(k) * kPage + kTail;
    pieces.emplace_back(static_cast<uint8_t*>(std::aligned_alloc(kPage, (PagesOf(k) + 1) * kPage)));
    in.push_back({pieces.back().get(), len});
    total += len;
  }
  std::vector<uint8_t> back(total);
  for (int call = 0; call < kCallsEach; call++) {
    for (int k = 0; k < kPieces; k++) {
      for (size_t i = 0; i < in[k].iov_len; i++) pieces[k].get()[i] = ByteOf(caller, call, k, i);
    }
    std::memset(back.data(), 0, back.size());
    Key req = KeyOf(std::to_string(caller) + "." + std::to_string(call));
    Key resp;
    iovec out{back.data(), back.size()};
    const int err =
        RpcThr::SendRequest(b, kEchoProgram, kEchoData, &req, kPieces, in.data(), &resp, 1, &out);
    bool same = err == 0 && resp.key() == req.key();
    for (size_t k = 0, at = 0; same && k < in.size(); at += in[k].iov_len, k++) {
      same = std::memcmp(back.data() + at, in[k].iov_base, in[k].iov_len) == 0;
    }
    std::lock_guard<std::mutex> l(t->mu);
    (err != 0 ? t->failed : same ? t->ok : t->wrong)++;
  }
  std::lock_guard<std::mutex> l(t->mu);
  t->finished++;
  t->done.notify_all();
}

TEST(LargeFrameTest, FramesThatFillTheSocketArriveWholeAndOnceEach) {
  Engine& e = Engine::Get();
  // A binding of its own to the engine's serving half, so that its
  // connection still splices whatever other tests sent before.
  const uint32_t ip = kLoopback + 1;
  RpcBinding* b = RpcBinding::GetBindingTo(1, &ip, static_cast<uint16_t>(e.port()),
                                           static_cast<uint16_t>(e.port()), 0, false, nullptr, 1,
                                           false, false, 0);
  const uint64_t splicedBefore = RpcStatsOf(b->iid_).splicedBytes.load();

  Tally tally;
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; c++) callers.emplace_back(RunCaller, b, c, &tally);
  // Nothing times out on the engine's clock while the frames flow; a
  // frame that stalls is ended by moving the clock once this bound passes.
  bool stalled = false;
  {
    std::unique_lock<std::mutex> l(tally.mu);
    stalled = !tally.done.wait_for(l, std::chrono::seconds(60),
                                   [&] { return tally.finished == kCallers; });
  }
  if (stalled) {
    ScopedTimeout timeout(1);
    auto waiting = [&] {
      std::lock_guard<std::mutex> l(tally.mu);
      return tally.finished < kCallers;
    };
    for (int round = 0; waiting() && round < 100'000; round++) e.AdvanceTicks(1);
  }
  for (std::thread& t : callers) t.join();
  EXPECT_FALSE(stalled) << "frames stalled";
  EXPECT_EQ(tally.wrong, 0);
  EXPECT_EQ(tally.failed, 0);
  EXPECT_EQ(tally.ok, kCallers * kCallsEach);
  const char* off = std::getenv("TYRN_DISABLE_VMSPLICE");
  if (off == nullptr || std::strcmp(off, "1") != 0) {
    EXPECT_GT(RpcStatsOf(b->iid_).splicedBytes.load(), splicedBefore);
  }
}

}  // namespace
}  // namespace tyrn::fs::testing
