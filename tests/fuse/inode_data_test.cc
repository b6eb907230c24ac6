// The mount's data path by direct calls: streams opened by fid, zero-copy
// reads through the cache and around it, writes, flushes and closes.
#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "fs/client/fileclient/cc/fuse/fuse_state.h"
#include "fs/client/fileclient/cc/libhdfs/hdfs_handle.h"
#include "fs/client/fileclient/cc/libhdfs/live_handles.h"
#include "fs/proto/fileserver.pb.h"
#include "tests/streams/stream_fixture.h"
#include "tyrn/fuse_ops.h"

namespace tyrn::fs::testing {
namespace {

FuseFid ToFuse(const FidMsg& f) { return FuseFid{f.cid(), f.cinum(), f.uniq()}; }

// What one read_ll gave, with its pages given back at the end.
struct ReadResult {
  tSize n = 0;
  int err = 0;
  bool eof = false;
  int pread = -1;
  std::vector<iovec> iov;
  std::vector<Page*> pages;
  hdfsFile file = nullptr;

  std::vector<uint8_t> Bytes() const {
    std::vector<uint8_t> out;
    for (const iovec& v : iov) {
      const auto* b = static_cast<const uint8_t*>(v.iov_base);
      out.insert(out.end(), b, b + v.iov_len);
    }
    return out;
  }
  ~ReadResult() {
    if (file != nullptr) release_pages(file, pages.data(), static_cast<int>(pages.size()), pread);
  }
};

class InodeDataTest : public StreamTest {
 protected:
  void SetUp() override {
    StreamTest::SetUp();
    fs_.clnt = client_;
    AddLiveHandle(&fs_, HdfsHandleKind::kFileSystem);
    // What fuseInit does for a daemon.
    pthread_spin_init(&raSessionsLock, PTHREAD_PROCESS_PRIVATE);
    maxRASessions = 8;
    curRASessions = 0;
  }
  void TearDown() override {
    maxRASessions = 0;
    curRASessions = 0;
    EndLiveHandle(&fs_, HdfsHandleKind::kFileSystem);
    StreamTest::TearDown();
  }

  hdfsFile OpenLL(const std::string& path, int flags) {
    FuseFid f = ToFuse(files().Resolve(path).value_or(FidMsg()));
    return open_ll(&fs_, &f, flags, 0, nullptr, nullptr, 0);
  }

  void Read(hdfsFile f, uint64_t off, uint32_t len, int skipCache, ReadResult* r) {
    const size_t slots = len / 8192 + 2;
    r->iov.assign(slots, {});
    r->pages.assign(slots, nullptr);
    int count = 0;
    errno = 0;
    r->n = read_ll(&fs_, f, r->iov.data(), &count, off, len, &r->eof, r->pages.data(), &r->pread, 0,
                   skipCache);
    r->err = r->n < 0 ? errno : 0;
    r->iov.resize(static_cast<size_t>(count));
    r->pages.resize(static_cast<size_t>(count));
    r->file = f;
  }

  hdfs_internal fs_;
};

TEST_F(InodeDataTest, ReadsGiveVectorsOverPagesThroughTheCacheAndAroundIt) {
  WritePatternFile("/f", 20000);
  hdfsFile f = OpenLL("/f", O_RDONLY);
  ASSERT_NE(f, nullptr) << errno;
  for (int skip : {0, 1}) {
    SCOPED_TRACE(skip);
    ReadResult r;
    Read(f, 8150, 100, skip, &r);
    ASSERT_EQ(r.n, 100);
    EXPECT_EQ(r.pread, skip);
    ASSERT_EQ(r.iov.size(), 2u);
    EXPECT_EQ(r.iov[0].iov_len, 42u);
    EXPECT_EQ(r.iov[1].iov_len, 58u);
    if (skip == 1) {  // private pages: the data starts at each buffer
      EXPECT_EQ(r.iov[0].iov_base, r.pages[0]->base_);
      EXPECT_EQ(r.iov[1].iov_base, r.pages[1]->base_);
    }
    EXPECT_EQ(r.Bytes(), Pattern(8150, 100));
    EXPECT_FALSE(r.eof);

    ReadResult end;
    Read(f, 20000, 4096, skip, &end);
    EXPECT_EQ(end.n, 0);
    EXPECT_TRUE(end.iov.empty());
    EXPECT_TRUE(end.eof);

    ReadResult tail;
    Read(f, 16384, 8192, skip, &tail);
    EXPECT_EQ(tail.n, 20000 - 16384);
    EXPECT_EQ(tail.Bytes(), Pattern(16384, 20000 - 16384));
  }
  // A missing output is refused, never written through.
  iovec iov[2];
  Page* pages[2];
  int count = 0;
  int pread = 0;
  bool eof = false;
  errno = 0;
  EXPECT_EQ(read_ll(&fs_, f, iov, nullptr, 0, 100, &eof, pages, &pread, 0, 0), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(read_ll(&fs_, f, iov, &count, 0, 100, &eof, nullptr, &pread, 0, 0), -1);
  EXPECT_EQ(read_ll(&fs_, f, iov, &count, 0, 100, &eof, pages, nullptr, 0, 0), -1);
  EXPECT_EQ(closefile_ll(&fs_, f, false), 0);
}

TEST_F(InodeDataTest, EndOfFileDoesNotDependOnAStaleErrno) {
  WritePatternFile("/f", 100);
  hdfsFile f = OpenLL("/f", O_RDONLY);
  ASSERT_NE(f, nullptr);
  {
    ReadResult r;
    const size_t slots = 3;
    r.iov.assign(slots, {});
    r.pages.assign(slots, nullptr);
    int count = 0;
    errno = EINTR;  // left over from something else
    r.n = read_ll(&fs_, f, r.iov.data(), &count, 100, 8192, &r.eof, r.pages.data(), &r.pread, 0, 0);
    r.file = f;
    r.pages.resize(static_cast<size_t>(count));
    EXPECT_EQ(r.n, 0);
    EXPECT_TRUE(r.eof);
  }
  closefile_ll(&fs_, f, false);
}

TEST_F(InodeDataTest, AReadLongerThanTheCacheCanLendEndsWithAllItsData) {
  constexpr uint32_t kLen = 1 << 20;  // twice the pages of a stream without read-ahead
  WritePatternFile("/big", kLen);
  hdfsFile f = OpenLL("/big", O_RDONLY);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(f->file->pageCache_->numPages(), 65);
  {
    ReadResult r;
    Read(f, 0, kLen, 0, &r);
    ASSERT_EQ(r.n, static_cast<tSize>(kLen));
    EXPECT_EQ(r.pread, 1);
    EXPECT_EQ(r.Bytes(), Pattern(0, kLen));
  }
  // Every cached page is free again.
  EXPECT_EQ(f->file->pageCache_->availPages(), 65);
  closefile_ll(&fs_, f, false);
}

TEST_F(InodeDataTest, AFailedFillIsAnErrorAndHoldsNoPage) {
  WritePatternFile("/f", 65536);
  hdfsFile f = OpenLL("/f", O_RDONLY);
  ASSERT_NE(f, nullptr);
  FailReads(standin::Fault::Status(EIO));
  for (int skip : {0, 1}) {
    ReadResult r;
    Read(f, 0, 32768, skip, &r);
    EXPECT_EQ(r.n, -1) << skip;
    EXPECT_EQ(r.err, EIO) << skip;
    EXPECT_TRUE(r.iov.empty());
    EXPECT_FALSE(r.eof);
  }
  EXPECT_EQ(f->file->pageCache_->availPages(), f->file->pageCache_->numPages());
  closefile_ll(&fs_, f, false);
}

TEST_F(InodeDataTest, AStatusThatIsNoErrorCodeFailsTheReadAndCountsNoPage) {
  WritePatternFile("/f", 65536);
  constexpr int32_t kStatuses[] = {-1, -77063, 77063, INT32_MAX};
  for (int32_t status : kStatuses) {
    for (int skip : {0, 1}) {
      SCOPED_TRACE(::testing::Message() << status << " skip " << skip);
      // A stream of its own: a cache keeps a failed page for a while.
      hdfsFile f = OpenLL("/f", O_RDONLY);
      ASSERT_NE(f, nullptr);
      FailReads(standin::Fault::Status(status));
      {
        ReadResult r;
        Read(f, 100, 20000, skip, &r);
        EXPECT_EQ(r.n, -1);
        EXPECT_EQ(r.err, EIO);
        EXPECT_TRUE(r.iov.empty());
        EXPECT_FALSE(r.eof);
      }
      EXPECT_EQ(f->file->pageCache_->availPages(), f->file->pageCache_->numPages());
      for (int i = 0; i < c_->size(); i++) c_->node(i).faults().Clear();
      EXPECT_EQ(closefile_ll(&fs_, f, false), 0);
    }
  }
  hdfsFile f = OpenLL("/f", O_RDONLY);
  ASSERT_NE(f, nullptr);
  for (int skip : {0, 1}) {
    ReadResult good;
    Read(f, 100, 20000, skip, &good);
    EXPECT_EQ(good.n, 20000);
    EXPECT_EQ(good.Bytes(), Pattern(100, 20000));
  }
  EXPECT_EQ(closefile_ll(&fs_, f, false), 0);
}

TEST_F(InodeDataTest, WritesReadBackAlsoOnAWriteOnlyStream) {
  File("/w");
  hdfsFile w = OpenLL("/w", O_WRONLY);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->file->pageCache_, nullptr);
  const std::vector<uint8_t> data = Pattern(4096, 12288);
  // Cut at the 8 KiB file offsets, as a daemon hands them over.
  iovec iov[2] = {{const_cast<uint8_t*>(data.data()), 4096},
                  {const_cast<uint8_t*>(data.data()) + 4096, 8192}};
  errno = 0;
  EXPECT_EQ(writev_ll(&fs_, w, iov, 0, 4096, 12288), -1);
  EXPECT_EQ(errno, EINVAL);
  ASSERT_EQ(writev_ll(&fs_, w, iov, 2, 4096, 12288), 12288);
  {
    ReadResult r;  // a write-only stream has no cache: read around it
    Read(w, 4096, 12288, 0, &r);
    ASSERT_EQ(r.n, 12288);
    EXPECT_EQ(r.pread, 1);
    EXPECT_EQ(r.Bytes(), data);
  }
  EXPECT_EQ(flush_ll(&fs_, w), 0);
  EXPECT_EQ(closefile_ll(&fs_, w, true), 0);
  EXPECT_EQ(files().Attr(files().Resolve("/w").value())->size(), 16384u);
}

TEST_F(InodeDataTest, OpenRefusesATruncationOfAReadOnlyOpenAndNullArguments) {
  WritePatternFile("/f", 100);
  errno = 0;
  EXPECT_EQ(OpenLL("/f", O_RDONLY | O_TRUNC), nullptr);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(files().Attr(files().Resolve("/f").value())->size(), 100u);
  FuseFid none{};
  EXPECT_EQ(open_ll(nullptr, &none, O_RDONLY, 0, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(open_ll(&fs_, nullptr, O_RDONLY, 0, nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(errno, EINVAL);
  hdfsFile t = OpenLL("/f", O_WRONLY | O_TRUNC);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(files().Attr(files().Resolve("/f").value())->size(), 0u);
  closefile_ll(&fs_, t, true);
}

TEST_F(InodeDataTest, CloseReportsTheErrorOfItsFlushAndGivesBackNoSession) {
  File("/w");
  hdfsFile w = OpenLL("/w", O_WRONLY);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(curRASessions, 1u);  // taken at the open, kept for the daemon to give back
  std::vector<uint8_t> data(8192, 7);
  iovec iov{data.data(), data.size()};
  ASSERT_EQ(writev_ll(&fs_, w, &iov, 1, 0, 8192), 8192);
  OnAllNodes(FileWriteMCProc, standin::Fault::Status(ENOSPC));
  OnAllNodes(FileWriteProc, standin::Fault::Status(ENOSPC));
  errno = 0;
  EXPECT_EQ(closefile_ll(&fs_, w, true), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(curRASessions, 1u);
  closeRASession();
  closeRASession();  // one more than was taken
  EXPECT_EQ(curRASessions, 0u);
  EXPECT_TRUE(canReadAhead());
}

TEST_F(InodeDataTest, SessionsCapReadAheadAndDirectOpensTakeNone) {
  WritePatternFile("/f", 100);
  maxRASessions = 1;
  hdfsFile direct = OpenLL("/f", O_RDWR | O_DIRECT);
  ASSERT_NE(direct, nullptr);
  EXPECT_EQ(curRASessions, 0u);
  EXPECT_EQ(direct->file->pageCache_, nullptr);
  hdfsFile first = OpenLL("/f", O_RDWR);
  hdfsFile second = OpenLL("/f", O_RDWR);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(first->file->raEnabled_);
  EXPECT_FALSE(second->file->raEnabled_);
  EXPECT_EQ(second->file->pageCache_->numPages(), 65);
  EXPECT_EQ(second->file->RA_SIZE, 524288);
  for (hdfsFile f : {direct, first, second}) closefile_ll(&fs_, f, false);
}

TEST_F(InodeDataTest, AnInputStreamReadsAheadOnlyAboveEightMebibytes) {
  struct Case {
    uint64_t size;
    bool readsAhead;
  };
  for (const Case& c : {Case{8388608, false}, Case{8388609, true}}) {
    File("/s" + std::to_string(c.size), c.size);
    hdfsFile f = OpenLL("/s" + std::to_string(c.size), O_RDONLY);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->file->raEnabled_, c.readsAhead) << c.size;
    closefile_ll(&fs_, f, false);
    closeRASession();
  }
}

// The detector alone, on a read-write stream (which reads ahead at any
// size) with the chunk size set by the test.
class DetectorTest : public InodeDataTest {
 protected:
  InodePlus* Stream(uint64_t chunk) {
    Close();
    const std::string path = "/d" + std::to_string(++made_);
    File(path);
    f_ = OpenLL(path, O_RDWR);
    EXPECT_NE(f_, nullptr);
    f_->file->chunksz_ = chunk;
    return f_->file;
  }
  void Close() {
    if (f_ == nullptr) return;
    closefile_ll(&fs_, f_, false);
    closeRASession();
    f_ = nullptr;
  }
  void TearDown() override {
    Close();
    InodeDataTest::TearDown();
  }
  hdfsFile f_ = nullptr;
  int made_ = 0;
};

constexpr uint64_t kKiB = 1024, kMiB = 1024 * 1024;

TEST_F(DetectorTest, SequentialReadsQueueTheNextWindowAfterTwoCompleteWindows) {
  struct Case {
    uint64_t chunk;
    std::vector<uint64_t> raPosAfter;  // raPos_ after the reads at 2 MiB + 384, 512, 640 KiB
  };
  for (const Case& c : {Case{256 * kMiB, {3 * kMiB + 512 * kKiB, 4 * kMiB, 4 * kMiB}},
                        Case{2 * kMiB, {3 * kMiB + 512 * kKiB, 4 * kMiB, 4 * kMiB}}}) {
    SCOPED_TRACE(c.chunk);
    InodePlus* s = Stream(c.chunk);
    ASSERT_TRUE(s->raEnabled_);
    for (uint64_t off = 0; off < 2 * kMiB + 384 * kKiB; off += 128 * kKiB) {
      EXPECT_FALSE(s->updateReadAhead(off, 131072));
      EXPECT_EQ(s->raPos_ % kMiB, 0u) << off;  // nothing queued yet
    }
    for (size_t i = 0; i < c.raPosAfter.size(); i++) {
      EXPECT_FALSE(s->updateReadAhead(2 * kMiB + (384 + 128 * i) * kKiB, 131072));
      EXPECT_EQ(s->raPos_, c.raPosAfter[i]) << i;
    }
    WaitForReadAhead(s);
    const FidMsg fid = s->inode_->primaryFid();
    std::lock_guard<std::mutex> lk(s->pageCache_->mutex());
    EXPECT_NE(s->pageCache_->isPresent(fid, (3 * kMiB) / 8192), nullptr);
    EXPECT_NE(s->pageCache_->isPresent(fid, (3 * kMiB + 512 * kKiB - 1) / 8192), nullptr);
    // With 2 MiB chunks the unit that ends at 4 MiB reaches the next chunk.
    EXPECT_EQ(s->pageCache_->isPresent(fid, (4 * kMiB - 1) / 8192) != nullptr, c.chunk != 2 * kMiB);
  }
}

TEST_F(DetectorTest, RandomReadsGoAroundTheCacheUntilTwoWindowsCompleteAgain) {
  InodePlus* s = Stream(256 * kMiB);
  for (uint64_t w : {40, 7, 93, 61}) s->updateReadAhead(w * kMiB + 3 * 128 * kKiB, 4096);
  EXPECT_TRUE(s->updateReadAhead(17 * kMiB + 5 * 128 * kKiB, 4096));
  // A read at a window's start restarts the watch one window further on.
  EXPECT_TRUE(s->updateReadAhead(20 * kMiB, 131072));
  EXPECT_EQ(s->raWindow_, 22u);
  for (uint64_t off = 21 * kMiB; off < 22 * kMiB; off += 128 * kKiB) {
    EXPECT_TRUE(s->updateReadAhead(off, 131072));
  }
  bool last = true;
  for (uint64_t off = 22 * kMiB; off < 23 * kMiB; off += 128 * kKiB) {
    last = s->updateReadAhead(off, 131072);
  }
  EXPECT_FALSE(last);  // the second complete window
}

TEST_F(DetectorTest, ACompleteWindowWithManyEarlyReadsOfTheNextIsAMiss) {
  InodePlus* s = Stream(256 * kMiB);
  for (int sub : {0, 1, 2}) s->updateReadAhead(kMiB + sub * 128 * kKiB, 131072);
  for (int sub = 0; sub < 8; sub++) s->updateReadAhead(sub * 128 * kKiB, 131072);
  EXPECT_EQ(s->raHits_, 0);
  EXPECT_EQ(s->raMisses_, 1);
  EXPECT_EQ(s->raWindow_, 2u);
  EXPECT_EQ(s->setBits_, 3);
}

// The daemon's own read-ahead request: queued only on a stream that reads
// ahead, and a size of 0 or a missing argument asks for nothing.
TEST_F(InodeDataTest, AnExplicitReadAheadFillsOnlyAStreamThatReadsAhead) {
  WritePatternFile("/f", 1048576);
  hdfsFile ra = OpenLL("/f", O_RDWR);
  hdfsFile plain = OpenLL("/f", O_RDONLY);  // 1 MiB: not above 8 MiB
  ASSERT_NE(ra, nullptr);
  ASSERT_NE(plain, nullptr);
  ASSERT_TRUE(ra->file->raEnabled_);
  ASSERT_FALSE(plain->file->raEnabled_);
  struct Case {
    hdfsFS fs;
    hdfsFile file;
    uint64_t start;
    uint32_t rasize;
    int err;
    bool queued;
  };
  const Case cases[] = {
      {nullptr, ra, 0, 131072, EINVAL, false}, {&fs_, nullptr, 0, 131072, EINVAL, false},
      {&fs_, ra, 262144, 0, 0, false},         {&fs_, plain, 524288, 131072, 0, false},
      {&fs_, ra, 786432, 131072, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    errno = 0;
    fuseReadAhead(c.fs, c.file, c.start, c.start + 131071, c.rasize);
    EXPECT_EQ(errno, c.err);
    InodePlus* s = (c.file != nullptr ? c.file : ra)->file;
    WaitForReadAhead(s);
    const FidMsg fid = s->inode_->primaryFid();
    std::lock_guard<std::mutex> lk(s->pageCache_->mutex());
    EXPECT_EQ(s->pageCache_->isPresent(fid, c.start / 8192) != nullptr, c.queued);
  }
  closefile_ll(&fs_, ra, false);
  closefile_ll(&fs_, plain, false);
}

}  // namespace
}  // namespace tyrn::fs::testing
