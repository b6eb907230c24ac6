#include <cerrno>
#include <vector>

#include "tests/streams/stream_fixture.h"

namespace tyrn::fs::testing {
namespace {

class StreamWriteTest : public StreamTest {};

TEST_F(StreamWriteTest, WritesAtThePositionAdvanceItAndPositionalOnesDoNot) {
  StreamPtr w = Create("/f");
  ASSERT_NE(w, nullptr);
  constexpr uint64_t kBig = 2500000;
  const std::vector<uint8_t> data = Pattern(0, kBig);
  ASSERT_EQ(w->write(client_, false, data.data(), 12345, kBig), static_cast<int>(kBig));
  EXPECT_EQ(w->curPos_, kBig);
  ASSERT_EQ(w->write(client_, true, data.data(), kBig, 100), 100);
  EXPECT_EQ(w->curPos_, kBig);
  EXPECT_EQ(w->write(client_, false, data.data(), 0, 0), 0);
  EXPECT_EQ(w->flushBuffers(client_), 0);
  // Without a cache there is nothing to read through.
  uint8_t b[10];
  errno = 0;
  EXPECT_EQ(w->read(client_, b, 0, 10), -1);
  EXPECT_EQ(errno, EBADF);
  ASSERT_EQ(w->closeFile(client_, true), 0);

  StreamPtr r = Open("/f", INPUT_STREAM);
  ASSERT_NE(r, nullptr);
  std::vector<uint8_t> back(kBig + 100);
  ASSERT_EQ(r->pread(client_, back.data(), 0, back.size()), static_cast<int>(back.size()));
  std::vector<uint8_t> want = data;
  want.insert(want.end(), data.begin(), data.begin() + 100);
  EXPECT_EQ(back, want);
  EXPECT_EQ(r->totalBytesRead_.load(), back.size());
}

}  // namespace
}  // namespace tyrn::fs::testing
