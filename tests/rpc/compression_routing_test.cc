// Where the compression service does its jobs and where their completions
// run.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "fs/common/compress/xor_crc32.h"
#include "tests/common/compress_test_data.h"
#include "tests/rpc/compression_fixture.h"

namespace tyrn::fs::testing {
namespace {

using compress_testing::Bytes;
using compress_testing::TextChunk;

// A worker function that notes where it ran.
struct WhereRan {
  std::thread::id thread;
  int qid = -1;
  static void Note(void* arg, CompressorScratchMem* scratch) {
    auto* w = static_cast<WhereRan*>(arg);
    w->thread = std::this_thread::get_id();
    w->qid = scratch != nullptr ? g_Dispatch.GetMyCpuQid() : -2;
  }
};

TEST_F(CompressionTest, WithoutWorkersEveryJobCompletesBeforeReturning) {
  Compression& svc = Service(0);
  Bytes big = TextChunk(100 * 1024);
  Bytes out(64 * 1024);
  iovec ovec{out.data(), out.size()};
  uint16_t retlen = 0;
  uint32_t crc = 0;

  Outcome compressed;
  CompressionWA wa;
  svc.Compress(CompressionType::LZ4, big.data(), static_cast<uint32_t>(big.size()), &ovec, 1,
               &retlen, &crc, Outcome::Record, &compressed, &wa);
  EXPECT_EQ(compressed.calls, 1);
  EXPECT_EQ(compressed.thread, std::this_thread::get_id());

  WhereRan where;
  Outcome ran;
  svc.RunWorker(&where, WhereRan::Note, Outcome::Record, &ran, &wa);
  EXPECT_EQ(ran.calls, 1);
  EXPECT_EQ(where.thread, std::this_thread::get_id());
  EXPECT_EQ(where.qid, kCallerQid);
}

TEST_F(CompressionTest, JobsAboveSixteenKiBMoveToTheWorkers) {
  Compression& svc = Service(2);
  ASSERT_EQ(svc.numThreads(), 2);
  for (uint32_t len : {Compression::MinLenForCtxSwitch, Compression::MinLenForCtxSwitch + 1}) {
    SCOPED_TRACE(len);
    const bool offloaded = len > Compression::MinLenForCtxSwitch;
    Bytes in = TextChunk(len);
    Bytes out(len);
    iovec ovec{out.data(), out.size()};
    uint16_t retlen = 0;
    uint32_t crc = 0;
    Outcome o;
    CompressionWA wa;
    svc.Compress(CompressionType::LZF, in.data(), len, &ovec, 1, &retlen, &crc, Outcome::Record, &o,
                 &wa);
    EXPECT_EQ(o.calls, offloaded ? 0 : 1);
    AwaitOne(o);
    EXPECT_EQ(o.calls, 1);
    EXPECT_EQ(o.err, 0);
    EXPECT_EQ(o.thread, std::this_thread::get_id());
    EXPECT_EQ(o.qid, kCallerQid);
    EXPECT_EQ(crc, XorCrc32::Compute(std::span<const uint8_t>(out.data(), retlen)));
  }
}

TEST_F(CompressionTest, OffloadedJobsFromOneQueueGoRoundTheWorkersInTurn) {
  Compression& svc = Service(2);
  WhereRan where[4];
  Outcome done[4];
  CompressionWA was[4];
  for (int i = 0; i < 4; i++)
    svc.RunWorker(&where[i], WhereRan::Note, Outcome::Record, &done[i], &was[i]);
  DispatchUntil(
      [&] { return std::all_of(done, done + 4, [](const Outcome& o) { return o.calls > 0; }); });
  const int expected[] = {CpuQ_Compress2, CpuQ_Compress1, CpuQ_Compress2, CpuQ_Compress1};
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(where[i].qid, expected[i]) << i;
    EXPECT_NE(where[i].thread, std::this_thread::get_id());
    EXPECT_EQ(done[i].calls, 1);
    EXPECT_EQ(done[i].thread, std::this_thread::get_id());
  }
  EXPECT_EQ(where[0].thread, where[2].thread);
  EXPECT_NE(where[0].thread, where[1].thread);
}

TEST_F(CompressionTest, NoMoreThanThreeWorkersServeAService) {
  EXPECT_EQ(Service(8).numThreads(), Compression::kMaxThreads);
  Compression none;
  none.Initialize(2, kMaxDispatchInstances);  // no such instance
  EXPECT_EQ(none.numThreads(), 0);
}

TEST_F(CompressionTest, CompletionReturnsToACallerOnAnotherInstance) {
  Compression& svc = Service(1);
  // Fresh instances wrap round after a while, as repeated runs show.
  int callerIid = FreshInstance();
  if (callerIid == WorkerInstance()) callerIid = FreshInstance();
  ASSERT_NE(callerIid, WorkerInstance());
  g_Dispatch.SetMyCpuQid(CpuQ_DBMain, callerIid);
  WhereRan where;
  Outcome o;
  CompressionWA wa;
  svc.RunWorker(&where, WhereRan::Note, Outcome::Record, &o, &wa);
  AwaitOne(o);
  EXPECT_EQ(where.qid, CpuQ_Compress1);
  EXPECT_EQ(o.iid, callerIid);
  EXPECT_EQ(o.qid, CpuQ_DBMain);
  EXPECT_EQ(o.thread, std::this_thread::get_id());
}

// Many jobs of every kind, offloaded and not, in flight at once: each
// completion runs exactly once, on the caller's thread.
TEST_F(CompressionTest, EveryJobCompletesExactlyOnce) {
  Compression& svc = Service(3);
  constexpr int kJobs = 300;
  struct Job {
    Bytes in, out;
    iovec vec{};
    uint16_t retlen = 0;
    uint32_t crc = 0;
    WhereRan where;
    Outcome done;
    CompressionWA wa;
  };
  auto jobs = std::make_unique<Job[]>(kJobs);
  for (int i = 0; i < kJobs; i++) {
    Job& j = jobs[i];
    switch (i % 3) {
      case 0:
        svc.RunWorker(&j.where, WhereRan::Note, Outcome::Record, &j.done, &j.wa);
        break;
      case 1:
      case 2: {
        const uint32_t len = i % 3 == 1 ? 4096 : 20000;
        j.in = TextChunk(len, i);
        j.out.resize(len);
        j.vec = {j.out.data(), j.out.size()};
        svc.Compress(CompressionType::LZ4, j.in.data(), len, &j.vec, 1, &j.retlen, &j.crc,
                     Outcome::Record, &j.done, &j.wa);
        break;
      }
    }
  }
  auto allDone = [&] {
    for (int i = 0; i < kJobs; i++) {
      if (jobs[i].done.calls == 0) return false;
    }
    return true;
  };
  DispatchUntil(allDone);
  // Once the workers are idle, nothing further may arrive.
  WorkerClock()->WaitForSleepers(workersStarted_);
  g_Dispatch.Dispatch(false);
  for (int i = 0; i < kJobs; i++) {
    EXPECT_EQ(jobs[i].done.calls, 1) << i;
    EXPECT_EQ(jobs[i].done.err, 0) << i;
    EXPECT_EQ(jobs[i].done.thread, std::this_thread::get_id()) << i;
  }
}

}  // namespace
}  // namespace tyrn::fs::testing
