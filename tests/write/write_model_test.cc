// Random writes, reads, truncations, flushes and reopens from several
// threads, each on its own file with small chunks, checked against a model
// of every file in memory, over every set-up. It prints its seed; set
// TYRN_WRITE_SEED and TYRN_WRITE_OPS (operations per thread) for a longer
// run by hand.
#include "tests/write/write_model.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fs/client/fileclient/cc/inode/inode.h"
#include "standin/cluster/fs_server.h"
#include "tests/write/write_fixture.h"

namespace tyrn::fs::testing {
namespace {

class WriteModelTest : public WriteTest, public ::testing::WithParamInterface<WriteSetup> {
 protected:
  void SetUp() override { Start(GetParam()); }

  // One thread's run on its own file; failures name the seed and the step.
  void RunThread(int t, uint64_t seed, uint64_t ops);
  void Run(bool faults);
};

void WriteModelTest::RunThread(int t, uint64_t seed, uint64_t ops) {
  std::mt19937_64 rng(seed * 31 + static_cast<uint64_t>(t));
  auto pick = [&rng](uint64_t n) { return n == 0 ? 0 : rng() % n; };
  FidMsg fid = MakeFile("/model" + std::to_string(t), kChunk);
  Inode* ino = OpenFile(fid);
  ASSERT_NE(ino, nullptr);
  std::string model;
  for (uint64_t step = 0; step < ops; step++) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " thread " + std::to_string(t) + " step " +
                 std::to_string(step));
    uint64_t what = pick(100);
    if (what < 50) {
      uint64_t off = pick(kSpan);
      uint64_t len = 1 + pick(what < 10 ? 300 : 200 << 10);
      std::string bytes = Pattern(len, static_cast<uint32_t>(rng()));
      ASSERT_EQ(Write(ino, off, bytes), static_cast<int>(len));
      if (model.size() < off + len) model.resize(off + len, '\0');
      model.replace(off, len, bytes);
    } else if (what < 70) {
      uint64_t off = pick(model.size() + 1000);
      uint64_t len = 1 + pick(100 << 10);
      std::string want = off < model.size() ? model.substr(off, len) : std::string();
      std::string got = ReadBack(ino, off, len);
      AllowShortReadOfAHole(got, &want);
      ASSERT_EQ(Diff(got, want), "") << "read at " << off << " of " << len;
    } else if (what < 78) {
      uint64_t size = pick(model.size() + 1);
      FenClntFileAttr a;
      a.mask = TruncateBit;
      a.fileSize = size;
      ASSERT_EQ(client_->SetAttr(fid, &a, true, nullptr, false), 0);
      model.resize(size, '\0');
    } else if (what < 90) {
      ASSERT_EQ(client_->FlushBuffers(&fid), 0);
    } else {
      ASSERT_EQ(client_->Close(ino, pick(2) == 0), 0);
      ino = OpenFile(fid);
      ASSERT_NE(ino, nullptr);
    }
  }
  ASSERT_EQ(client_->Close(ino, true), 0);
  EXPECT_EQ(Diff(ServerBytes(fid), model), "") << "seed " << seed << " thread " << t;
}

void WriteModelTest::Run(bool faults) {
  const uint64_t seed = ModelSeed();
  // Faults cost back-offs: a shorter run by default.
  const uint64_t ops = ModelOps(faults ? kDefaultOps / 3 : kDefaultOps);
  std::printf("write model: set-up %s%s seed %llu ops %llu\n", GetParam().name,
              faults ? " with faults" : "", static_cast<unsigned long long>(seed),
              static_cast<unsigned long long>(ops));
  // Faults are ridden out by retrying without end, as a hard mount does, so
  // every operation must succeed.
  if (faults) client_->cidCache().hardMount_ = 1;
  ClockPump pump;
  std::atomic<bool> done{false};
  std::thread injector;
  if (faults) injector = std::thread([this, seed, &done] { InjectFaults(seed, &done, false); });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([this, t, seed, ops] { RunThread(t, seed, ops); });
  }
  for (auto& th : threads) th.join();
  done.store(true);
  if (injector.joinable()) injector.join();
}

TEST_P(WriteModelTest, RandomOperationsFromSeveralThreadsMatchTheModel) { Run(false); }

TEST_P(WriteModelTest, RandomOperationsMatchTheModelWhileServersFail) { Run(true); }

INSTANTIATE_TEST_SUITE_P(Setups, WriteModelTest, ::testing::ValuesIn(kWriteSetups), SetupName);

}  // namespace
}  // namespace tyrn::fs::testing
