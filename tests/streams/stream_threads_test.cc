#include <atomic>
#include <thread>
#include <vector>

#include "tests/streams/stream_fixture.h"

namespace tyrn::fs::testing {
namespace {

class StreamThreadsTest : public StreamTest {};

// Each thread opens the file, reads far enough for read-ahead to be queued,
// and closes while its jobs may still be filling pages.
TEST_F(StreamThreadsTest, OpenReadAndCloseWhileReadAheadIsInFlight) {
  constexpr uint64_t kSize = 9 << 20;
  constexpr int kThreads = 16;
  constexpr int kRounds = 3;
  WritePatternFile("/f", kSize);
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      std::vector<uint8_t> buf(65536);
      for (int r = 0; r < kRounds; r++) {
        StreamPtr s = Open("/f", INPUT_STREAM);
        if (s == nullptr || !s->raEnabled_) {
          bad++;
          return;
        }
        const uint64_t start = static_cast<uint64_t>(t % 4) << 20;
        const int reads = 9 + (t + r) % 8;
        for (int i = 0; i < reads; i++) {
          const uint64_t pos = start + i * buf.size();
          if (s->read(client_, buf.data(), pos, buf.size()) != 65536 ||
              buf != Pattern(pos, buf.size())) {
            bad++;
          }
        }
        const uint64_t at = start + reads * buf.size() + 100;
        if (s->readll(client_, buf.data(), at, 1000) != 1000 || buf[0] != PatternAt(at)) bad++;
        if (s->closeFile(client_, false) != 0) bad++;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

// A cache that holds fewer pages than an unaligned 512 KiB fill touches
// serves such fills, one after another, to readers of one stream.
TEST_F(StreamThreadsTest, FillsLargerThanTheCacheAreServedToConcurrentReaders) {
  constexpr uint64_t kSize = 2 << 20;
  WritePatternFile("/f", kSize);
  StreamPtr s = Open("/f", INPUT_STREAM);
  ASSERT_NE(s, nullptr);
  ASSERT_FALSE(s->raEnabled_);
  s->destroyReadCache();
  ASSERT_EQ(s->initializeReadCache(64), 0);
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&, t] {
      std::vector<uint8_t> buf(524288);
      const uint64_t at = 100 + t * 131072;
      for (int r = 0; r < 3; r++) {
        if (s->readll(client_, buf.data(), at, buf.size()) != static_cast<int>(buf.size()) ||
            buf != Pattern(at, buf.size())) {
          bad++;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
}  // namespace tyrn::fs::testing
