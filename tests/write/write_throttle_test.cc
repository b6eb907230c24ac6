// The limit on the unwritten buffers of one file: a writer goes on up to the
// limit, and the buffer past it makes the writer wait until one is written.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/process/write_queue.h"
#include "fs/proto/fileserver_io.pb.h"
#include "tests/write/write_fixture.h"

namespace tyrn::fs::testing {
namespace {

constexpr uint64_t kChunk = 256ull << 20;
constexpr uint64_t kBuffer = 128 << 10;
// Writes a buffer's worth apart, so that each one is a buffer of its own.
constexpr uint64_t kStride = 2 * kBuffer;

class WriteThrottleTest : public WriteTest {
 protected:
  void SetUp() override { Start({"RemotePlain"}); }

  // Real-time polling: the writes are held by the servers, not by the clock.
  template <typename F>
  static bool Eventually(F done) {
    for (int i = 0; i < 10000 && !done(); i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  }
};

TEST_F(WriteThrottleTest, BufferPastTheLimitWaitsUntilOneIsWritten) {
  const uint32_t limit = static_cast<uint32_t>(g_WriteQueue.NumWBufToWaitBehind());
  ASSERT_GT(limit, 0u);
  FidMsg fid = MakeFile("/throttled", kChunk);
  Inode* ino = OpenFile(fid);
  ASSERT_NE(ino, nullptr);
  // Outside the first 64 KiB, whose piece has a fid of its own.
  auto offsetOf = [](uint32_t i) { return kStride * (i + 1); };
  std::string model;
  std::vector<std::string> data;
  for (uint32_t i = 0; i <= limit; i++) {
    data.push_back(Pattern(kBuffer, i));
    model.resize(offsetOf(i) + kBuffer, '\0');
    model.replace(offsetOf(i), kBuffer, data.back());
  }
  // No write is answered until the test lets the replies go.
  OnAllNodes(FileWriteMCProc, standin::Fault::Hold());

  std::atomic<uint32_t> returned{0};
  std::atomic<uint32_t> pendingAtLastReturn{0};
  std::thread writer([&] {
    for (uint32_t i = 0; i <= limit; i++) {
      ASSERT_EQ(Write(ino, offsetOf(i), data[i]), static_cast<int>(kBuffer));
      if (i == limit) pendingAtLastReturn.store(ino->pendingBuffers());
      returned.fetch_add(1);
    }
  });

  // `limit` unwritten buffers do not stop the writer.
  EXPECT_TRUE(Eventually([&] { return returned.load() == limit; }));
  EXPECT_TRUE(Eventually([&] { return ino->pendingBuffers() == limit + 1; }));
  // The one past the limit does, while nothing is written.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(returned.load(), limit);

  for (int i = 0; i < cluster_->size(); i++) cluster_->node(i).faults().Clear();
  EXPECT_TRUE(Eventually([&] {
    for (int i = 0; i < cluster_->size(); i++) cluster_->node(i).ReleaseHeld();
    return returned.load() == limit + 1;
  }));
  writer.join();
  // It went on only once a buffer was written.
  EXPECT_LE(pendingAtLastReturn.load(), limit);
  EXPECT_EQ(client_->FlushBuffers(&fid), 0);
  EXPECT_EQ(ServerBytes(fid), model);
  EXPECT_EQ(client_->Close(ino, true), 0);
}

}  // namespace
}  // namespace tyrn::fs::testing
