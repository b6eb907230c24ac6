#include <cerrno>
#include <cstring>
#include <vector>

#include "fs/client/fileclient/cc/identity/acting_user.h"
#include "fs/proto/fileserver.pb.h"
#include "tests/client/client_fixture.h"
#include "tests/streams/stream_fixture.h"

namespace tyrn::fs::testing {
namespace {

constexpr uint64_t k8M = 8388608;

class StreamReadTest : public StreamTest {};

TEST_F(StreamReadTest, CacheSizeAndReadAheadFollowTypeAndSize) {
  struct Case {
    uint64_t size;
    hdfsStreamType type;
    bool on;
    int pages;
  } cases[] = {
      {k8M, INPUT_STREAM, false, 65},
      {k8M + 1, INPUT_STREAM, true, 160},
      {0, READ_WRITE_STREAM, true, 160},
      {0, INPUT_STREAM, false, 65},
  };
  int i = 0;
  for (const Case& c : cases) {
    const std::string path = "/size" + std::to_string(i++);
    File(path, c.size);
    StreamPtr s = Open(path, c.type);
    ASSERT_NE(s, nullptr) << path;
    EXPECT_EQ(s->raEnabled_, c.on) << path;
    ASSERT_NE(s->pageCache_, nullptr);
    EXPECT_EQ(s->pageCache_->numPages(), c.pages) << path;
  }
}

TEST_F(StreamReadTest, ReadsGiveTheFileUpToItsEnd) {
  constexpr uint64_t kSize = 3 * 8192 + 100;
  WritePatternFile("/f", kSize);
  StreamPtr s = Open("/f", INPUT_STREAM);
  ASSERT_NE(s, nullptr);
  struct Case {
    uint64_t pos;
    int64_t len;
    int want;
  } cases[] = {
      {0, 1, 1},      {8191, 2, 2},          {100, 20000, 20000}, {kSize - 10, 50, 10},
      {kSize, 10, 0}, {kSize + 8192, 10, 0}, {0, 0, 0},
  };
  for (const Case& c : cases) {
    for (int how = 0; how < 3; how++) {
      std::vector<uint8_t> buf(c.len + 1);
      int n = how == 0   ? s->read(client_, buf.data(), c.pos, c.len)
              : how == 1 ? s->readll(client_, buf.data(), c.pos, c.len)
                         : s->pread(client_, buf.data(), c.pos, c.len);
      ASSERT_EQ(n, c.want) << "pos " << c.pos << " len " << c.len << " how " << how;
      buf.resize(n);
      EXPECT_EQ(buf, Pattern(c.pos, n)) << "pos " << c.pos << " how " << how;
      if (how == 0) {
        EXPECT_EQ(s->curPos_, c.pos + n);
      }
    }
  }
}

TEST_F(StreamReadTest, AnUnalignedHalfMegabyteFillReadsEveryByte) {
  constexpr uint64_t kSize = 1 << 20;
  WritePatternFile("/f", kSize);
  StreamPtr s = Open("/f", INPUT_STREAM);
  ASSERT_NE(s, nullptr);
  ASSERT_FALSE(s->raEnabled_);
  // The first fill covers 512 KiB from inside a page: 65 pages.
  std::vector<uint8_t> buf(600000);
  ASSERT_EQ(s->read(client_, buf.data(), 100, buf.size()), static_cast<int>(buf.size()));
  EXPECT_EQ(buf, Pattern(100, buf.size()));
  std::vector<uint8_t> rest(kSize);
  ASSERT_EQ(s->read(client_, rest.data(), s->curPos_, kSize), static_cast<int>(kSize - 600100));
}

TEST_F(StreamReadTest, AFailedReadGivesTheErrorAndKeepsThePosition) {
  WritePatternFile("/f", 1 << 20);
  StreamPtr s = Open("/f", INPUT_STREAM);
  ASSERT_NE(s, nullptr);
  std::vector<uint8_t> first(400000);
  ASSERT_EQ(s->read(client_, first.data(), 0, first.size()), 400000);
  ASSERT_EQ(s->curPos_, 400000u);
  std::vector<uint8_t> cached(524288);
  ASSERT_EQ(s->readll(client_, cached.data(), 0, cached.size()), 524288);
  std::vector<uint8_t> buf(100000);
  FailReads(standin::Fault::Status(EACCES));
  // Its first bytes are cached; the rest lies beyond them.
  errno = 0;
  EXPECT_EQ(s->read(client_, buf.data(), 500000, buf.size()), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(s->curPos_, 400000u);
  errno = 0;
  EXPECT_EQ(s->pread(client_, buf.data(), 700000, 10), -1);
  EXPECT_EQ(errno, EACCES);
  // The failed pages keep their error while fresh, without a new request.
  const int calls = ReadCalls();
  errno = 0;
  EXPECT_EQ(s->readll(client_, buf.data(), 524288, 10), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(ReadCalls(), calls);
}

TEST_F(StreamReadTest, CachedPagesServeForThreeSecondsThenAreFetchedAgain) {
  // Stored at the servers: a file this client wrote keeps the offset of its
  // first write as changed for as long as its inode lives, and whether the
  // write's inode is still held when the stream opens is a matter of timing.
  StorePatternFile("/f", 20000);
  StreamPtr s = Open("/f", INPUT_STREAM);
  ASSERT_NE(s, nullptr);
  std::vector<uint8_t> all(20000);
  ASSERT_EQ(s->read(client_, all.data(), 0, all.size()), 20000);
  const int calls = ReadCalls();
  std::vector<uint8_t> buf(100);
  TestClock().Advance(2'000'000);
  ASSERT_EQ(s->read(client_, buf.data(), 10000, 100), 100);
  EXPECT_EQ(ReadCalls(), calls);
  TestClock().Advance(2'000'000);
  ASSERT_EQ(s->readll(client_, buf.data(), 10000, 100), 100);
  EXPECT_EQ(buf, Pattern(10000, 100));
  EXPECT_GT(ReadCalls(), calls);
  // A change counted from an offset makes the pages from there stale.
  const int before = ReadCalls();
  s->incrVersion(16384);
  ASSERT_EQ(s->readll(client_, buf.data(), 8192, 100), 100);
  EXPECT_EQ(ReadCalls(), before);
  ASSERT_EQ(s->readll(client_, buf.data(), 17000, 100), 100);
  EXPECT_EQ(buf, Pattern(17000, 100));
  EXPECT_GT(ReadCalls(), before);
}

TEST_F(StreamReadTest, AWriteOnAReadWriteStreamIsReadBack) {
  WritePatternFile("/f", 3 * 8192);
  StreamPtr s = Open("/f", READ_WRITE_STREAM);
  ASSERT_NE(s, nullptr);
  std::vector<uint8_t> buf(3 * 8192);
  ASSERT_EQ(s->read(client_, buf.data(), 0, buf.size()), static_cast<int>(buf.size()));
  // One page and a range of pages.
  for (uint64_t at : {100u, 8000u}) {
    const std::vector<uint8_t> fresh(400, static_cast<uint8_t>(at));
    ASSERT_EQ(s->write(client_, true, fresh.data(), at, fresh.size()), 400);
    std::vector<uint8_t> back(400);
    ASSERT_EQ(s->readll(client_, back.data(), at, back.size()), 400);
    EXPECT_EQ(back, fresh) << at;
    ASSERT_EQ(s->read(client_, back.data(), at, back.size()), 400);
    EXPECT_EQ(back, fresh) << at;
  }
}

TEST_F(StreamReadTest, ReadAheadFillsPagesAheadOfASequentialReader) {
  WritePatternFile("/f", k8M + 8192);
  StreamPtr s = Open("/f", INPUT_STREAM);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(s->raEnabled_);
  std::vector<uint8_t> buf(65536);
  uint64_t pos = 0;
  for (int i = 0; i < 9; i++) {
    ASSERT_EQ(s->read(client_, buf.data(), pos, buf.size()), 65536);
    ASSERT_EQ(buf, Pattern(pos, buf.size())) << pos;
    pos += buf.size();
  }
  WaitForReadAhead(s.get());
  // The trigger at 524288 queued jobs at 786432 and 1048576.
  std::unique_lock<std::mutex> lk(s->pageCache_->mutex());
  for (uint64_t off : {786432u, 1048576u, 1048576u + 262144u - 8192u}) {
    Page* p = s->pageCache_->lookup(s->inode_->primaryFid(), off / 8192);
    ASSERT_NE(p, nullptr) << off;
    EXPECT_EQ(p->state_, Page::Valid) << off;
    EXPECT_EQ(p->base_[0], PatternAt(off)) << off;
  }
  lk.unlock();
  const int calls = ReadCalls();
  ASSERT_EQ(s->read(client_, buf.data(), 786432, buf.size()), 65536);
  EXPECT_EQ(buf, Pattern(786432, buf.size()));
  EXPECT_EQ(ReadCalls(), calls);
}

TEST_F(StreamReadTest, EveryCallAfterTheCloseIsRefused) {
  WritePatternFile("/f", 100);
  StreamPtr s = Open("/f", READ_WRITE_STREAM);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->closeFile(client_, true), 0);
  EXPECT_EQ(s->inode_, nullptr);
  EXPECT_EQ(s->pageCache_, nullptr);
  char buf[10];
  const std::function<int()> calls[] = {
      [&] { return s->read(client_, buf, 0, 10); },
      [&] { return s->readll(client_, buf, 0, 10); },
      [&] { return s->pread(client_, buf, 0, 10); },
      [&] { return s->write(client_, false, buf, 0, 10); },
      [&] { return s->flushBuffers(client_); },
  };
  for (const auto& call : calls) {
    errno = 0;
    EXPECT_EQ(call(), -1);
    EXPECT_EQ(errno, EBADF);
  }
}

// The stream's fills go out as the user who opened it, on the reader's
// thread and on the workers, and each thread keeps its own user.
TEST_F(StreamReadTest, FillsActAsTheStreamsUserAndThreadsKeepTheirOwn) {
  WritePatternFile("/f", k8M + 8192);
  SetattrMsg mode;
  mode.set_mode(0600);
  ASSERT_TRUE(files().Change(*files().Resolve("/f"), mode));
  FenClient::SetThreadLocalUserInfo(0, nullptr, 0, kNoEgid);
  StreamPtr s = Open("/f", INPUT_STREAM);
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(s->raEnabled_);
  constexpr uid_t kOther = 4321;
  FenClient::SetThreadLocalUserInfo(kOther, nullptr, 0, kNoEgid);
  std::vector<uint8_t> buf(65536);
  for (uint64_t pos = 0; pos < (2u << 20); pos += buf.size()) {
    ASSERT_EQ(s->read(client_, buf.data(), pos, buf.size()), 65536) << pos;
    ASSERT_EQ(buf, Pattern(pos, buf.size())) << pos;
  }
  ASSERT_NE(ThreadUserInfo(), nullptr);
  EXPECT_EQ(ThreadUserInfo()->userID, kOther);
  WaitForReadAhead(s.get());
  FenClient::SetThreadLocalUserInfo(0, nullptr, 0, kNoEgid);
}

TEST(StreamIovTest, VectorsEndAtPageBoundaries) {
  uint8_t buf[20000];
  iovec iov[8];
  ASSERT_EQ(fillIov(iov, 8, buf, 8000, 20000), 4);
  const size_t want[] = {192, 8192, 8192, 3424};
  for (int i = 0; i < 4; i++) EXPECT_EQ(iov[i].iov_len, want[i]) << i;
  EXPECT_EQ(iov[1].iov_base, buf + 192);
  EXPECT_EQ(fillIov(iov, 2, buf, 8000, 20000), 2);
}

}  // namespace
}  // namespace tyrn::fs::testing
