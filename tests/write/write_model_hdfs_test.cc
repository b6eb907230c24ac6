// The seeded model run of the write path through the C file-system API:
// random writes at the position and at offsets, sequential and positional
// reads, flushes and reopens from several threads, each on its own file
// opened for reading and writing, checked against a model of every file,
// over every set-up. The API truncates only by reopening without append.
// It prints its seed; TYRN_WRITE_SEED and TYRN_WRITE_OPS as for the run
// through the client.
#include <fcntl.h>

#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fs/client/fileclient/cc/libhdfs/hdfs_handle.h"
#include "standin/cluster/fs_server.h"
#include "tests/write/write_fixture.h"
#include "tests/write/write_model.h"
#include "tyrn/hdfs.h"

namespace tyrn::fs::testing {
namespace {

class HdfsWriteModelTest : public WriteTest, public ::testing::WithParamInterface<WriteSetup> {
 protected:
  void SetUp() override {
    Start(GetParam());
    fs_ = GetFSFromClient(client_.get(), nullptr);
    ASSERT_NE(fs_, nullptr);
  }
  void TearDown() override {
    if (fs_ != nullptr) hdfsDisconnect(fs_);
    WriteTest::TearDown();
  }

  void RunThread(int t, uint64_t seed, uint64_t ops);
  // Keeps the file when `append`, else truncates it.
  hdfsFile Open(const std::string& path, bool append) {
    return hdfsOpenFile(fs_, path.c_str(), O_RDWR | (append ? O_APPEND : 0), 0, 0, 0);
  }
  // One read of [off, off + len): sequential from a seek, or positional.
  std::string Read(hdfsFile f, uint64_t off, uint64_t len, bool positional);

  hdfsFS fs_ = nullptr;
};

std::string HdfsWriteModelTest::Read(hdfsFile f, uint64_t off, uint64_t len, bool positional) {
  std::string out(len, '\0');
  tSize n;
  if (positional) {
    n = hdfsPread(fs_, f, static_cast<tOffset>(off), out.data(), static_cast<tSize>(len));
  } else {
    if (hdfsSeek(fs_, f, static_cast<tOffset>(off)) != 0) return "seek failed";
    n = hdfsRead(fs_, f, out.data(), static_cast<tSize>(len));
  }
  if (n < 0) return "error " + std::to_string(errno);
  out.resize(static_cast<size_t>(n));
  return out;
}

void HdfsWriteModelTest::RunThread(int t, uint64_t seed, uint64_t ops) {
  std::mt19937_64 rng(seed * 31 + static_cast<uint64_t>(t));
  auto pick = [&rng](uint64_t n) { return n == 0 ? 0 : rng() % n; };
  const std::string path = "/model" + std::to_string(t);
  const FidMsg fid = MakeFile(path, kChunk);
  hdfsFile f = Open(path, true);
  ASSERT_NE(f, nullptr) << errno;
  std::string model;
  for (uint64_t step = 0; step < ops; step++) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " thread " + std::to_string(t) + " step " +
                 std::to_string(step));
    const uint64_t what = pick(100);
    if (what < 50) {
      const uint64_t off = pick(kSpan);
      const uint64_t len = 1 + pick(what < 10 ? 300 : 200 << 10);
      const std::string bytes = Pattern(len, static_cast<uint32_t>(rng()));
      const auto n = static_cast<tSize>(len);
      if (what % 2 == 0) {
        ASSERT_EQ(hdfsPwrite(fs_, f, static_cast<tOffset>(off), bytes.data(), n), n) << errno;
      } else {
        ASSERT_EQ(hdfsSeek(fs_, f, static_cast<tOffset>(off)), 0);
        ASSERT_EQ(hdfsWrite(fs_, f, bytes.data(), n), n) << errno;
        ASSERT_EQ(hdfsTell(fs_, f), static_cast<tOffset>(off + len));
      }
      if (model.size() < off + len) model.resize(off + len, '\0');
      model.replace(off, len, bytes);
    } else if (what < 70) {
      const uint64_t off = pick(model.size() + 1000);
      const uint64_t len = 1 + pick(100 << 10);
      std::string want = off < model.size() ? model.substr(off, len) : std::string();
      const std::string got = Read(f, off, len, what % 2 == 0);
      AllowShortReadOfAHole(got, &want);
      ASSERT_EQ(Diff(got, want), "") << "read at " << off << " of " << len;
    } else if (what < 78) {
      ASSERT_EQ(hdfsCloseFile(fs_, f), 0) << errno;
      f = Open(path, false);
      ASSERT_NE(f, nullptr) << errno;
      model.clear();
    } else if (what < 90) {
      ASSERT_EQ(hdfsFlush(fs_, f), 0) << errno;
    } else {
      ASSERT_EQ(hdfsCloseFile(fs_, f), 0) << errno;
      f = Open(path, true);
      ASSERT_NE(f, nullptr) << errno;
      ASSERT_EQ(hdfsTell(fs_, f), static_cast<tOffset>(model.size()));
    }
  }
  ASSERT_EQ(hdfsCloseFile(fs_, f), 0) << errno;
  EXPECT_EQ(Diff(ServerBytes(fid), model), "") << "seed " << seed << " thread " << t;
}

TEST_P(HdfsWriteModelTest, RandomOperationsThroughTheCApiMatchTheModel) {
  const uint64_t seed = ModelSeed();
  const uint64_t ops = ModelOps(kDefaultOps);
  std::printf("write model through the C API: set-up %s seed %llu ops %llu\n", GetParam().name,
              static_cast<unsigned long long>(seed), static_cast<unsigned long long>(ops));
  ClockPump pump;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([this, t, seed, ops] { RunThread(t, seed, ops); });
  }
  for (auto& th : threads) th.join();
}

INSTANTIATE_TEST_SUITE_P(Setups, HdfsWriteModelTest, ::testing::ValuesIn(kWriteSetups), SetupName);

}  // namespace
}  // namespace tyrn::fs::testing
