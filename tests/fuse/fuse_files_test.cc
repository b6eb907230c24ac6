// The handle operations of a mount: opening and making files by path,
// reads and writes at offsets, flushes, closing and read-ahead sessions.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

#include "fs/client/fileclient/cc/fuse/fuse_state.h"
#include "fs/client/fileclient/cc/support/inode_plus.h"
#include "fs/proto/fileserver.pb.h"
#include "standin/cluster/fs_server.h"
#include "tests/fuse/fuse_fixture.h"

namespace tyrn::fs::testing {
namespace {

constexpr uid_t kOther = 65534;  // a user the machine knows, not root

class FuseFilesTest : public FuseTest {
 protected:
  hdfsFile Make(const char* path, int flags, mode_t mode = 0644) {
    return fuseCreateFile(fs_, path, flags, 022, mode);
  }
  std::string Read(hdfsFile f, uint64_t off, size_t len, int dora = 0, int skip = 0) {
    std::string buf(len, '\0');
    const tSize n = fuseRead(fs_, f, buf.data(), len, static_cast<off_t>(off), dora, skip);
    EXPECT_GE(n, 0) << errno;
    buf.resize(n < 0 ? 0 : static_cast<size_t>(n));
    return buf;
  }
  void Write(hdfsFile f, uint64_t off, const std::string& s) {
    ASSERT_EQ(static_cast<tSize>(s.size()),
              fuseWrite(fs_, f, s.data(), s.size(), static_cast<off_t>(off)));
  }
};

TEST_F(FuseFilesTest, WrittenBytesReadBackThroughTheCacheAndAroundIt) {
  hdfsFile w = Make("/d/f", O_WRONLY | O_CREAT);
  ASSERT_NE(w, nullptr) << errno;
  const std::string data(20000, 'a');
  Write(w, 0, data);
  Write(w, 20000, "tail");
  ASSERT_EQ(0, fuseFlushBuffers(fs_, w));
  EXPECT_EQ(20004u, fuseGetFileSize(fs_, w));
  ASSERT_EQ(0, fuseCloseFile(fs_, w));
  EXPECT_EQ(0644u, AttrOf("/d/f")->mode() & 0777);

  hdfsFile r = fuseOpenFile(fs_, "/d/f", O_RDONLY, 0, 0);
  ASSERT_NE(r, nullptr) << errno;
  EXPECT_EQ(data.substr(0, 100) + "tail", Read(r, 19900, 200));
  EXPECT_EQ("tail", Read(r, 20000, 100, 0, 1));
  EXPECT_EQ("", Read(r, 30000, 100));
  char c;
  EXPECT_EQ(0, fuseRead(fs_, r, &c, 0, 0, 0, 0));
  EXPECT_EQ(0, fuseFlushBuffers(fs_, r));  // nothing to send from a reader
  ASSERT_EQ(0, fuseCloseFile(fs_, r));
}

TEST_F(FuseFilesTest, AReadSeesWhatTheStreamStillBuffers) {
  hdfsFile f = Make("/rw", O_RDWR | O_CREAT);
  ASSERT_NE(f, nullptr) << errno;
  Write(f, 0, std::string(10000, 'x'));
  EXPECT_EQ(std::string(10000, 'x'), Read(f, 0, 10000));
  Write(f, 5000, "yyyy");
  EXPECT_EQ("xyyyyx", Read(f, 4999, 6));
  ASSERT_EQ(0, fuseCloseFile(fs_, f));
}

TEST_F(FuseFilesTest, ADirectStreamReadsAroundAndWritesAtOnce) {
  hdfsFile f = Make("/direct", O_RDWR | O_CREAT | O_DIRECT);
  ASSERT_NE(f, nullptr) << errno;
  EXPECT_TRUE(f->file->skipCache_);
  EXPECT_EQ(nullptr, f->file->pageCache_);
  Write(f, 0, "direct bytes");
  EXPECT_EQ("direct bytes", ServerBytes("/direct"));
  // Neither the caller nor the detector asked to go around: the stream
  // without a cache still reads.
  EXPECT_EQ("bytes", Read(f, 7, 100));
  EXPECT_EQ("direct", Read(f, 0, 6, 1));
  ASSERT_EQ(0, fuseCloseFile(fs_, f));
}

TEST_F(FuseFilesTest, CreatingAnExistingFileOpensItUnlessExclusive) {
  File("/e", 0);
  TestClock().AdvanceSeconds(1);
  hdfsFile f = Make("/e", O_WRONLY | O_CREAT);
  ASSERT_NE(f, nullptr) << errno;
  ASSERT_EQ(0, fuseCloseFile(fs_, f));
  TestClock().AdvanceSeconds(1);  // no longer the making of this call
  errno = 0;
  EXPECT_EQ(nullptr, Make("/e", O_WRONLY | O_CREAT | O_EXCL));
  EXPECT_EQ(EEXIST, errno);
}

TEST_F(FuseFilesTest, OnlyAFileReallyMadeSkipsTheAccessCheck) {
  ASSERT_TRUE(c_->files().Change(*files().Resolve("/"), [] {
    SetattrMsg s;
    s.set_mode(0777);
    return s;
  }()));
  Dir("/open");
  File("/open/roots", 0);  // 0666 at first
  ASSERT_TRUE(c_->files().Change(*files().Resolve("/open/roots"), [] {
    SetattrMsg s;
    s.set_mode(0644);
    return s;
  }()));
  TestClock().AdvanceSeconds(1);
  AsUser(kOther, kOther);
  // The existing file of another owner is checked: its mode refuses.
  errno = 0;
  EXPECT_EQ(nullptr, Make("/open/roots", O_WRONLY | O_CREAT));
  EXPECT_EQ(EACCES, errno);
  // A file made by this call is opened even where its mode would refuse.
  hdfsFile mine = Make("/open/mine", O_WRONLY | O_CREAT, 0444);
  ASSERT_NE(mine, nullptr) << errno;
  ASSERT_EQ(0, fuseCloseFile(fs_, mine));
  EXPECT_EQ(kOther, AttrOf("/open/mine")->uid());
  errno = 0;
  EXPECT_EQ(nullptr, fuseOpenFile(fs_, "/open/mine", O_WRONLY, 0, 0));
  EXPECT_EQ(EACCES, errno);
}

TEST_F(FuseFilesTest, TruncationAtOpenEmptiesOnlyWritableOpensAndReportsItsFailure) {
  File("/t", 3000);
  hdfsFile r = fuseOpenFile(fs_, "/t", O_RDONLY | O_TRUNC, 0, 0);
  ASSERT_NE(r, nullptr) << errno;
  ASSERT_EQ(0, fuseCloseFile(fs_, r));
  EXPECT_EQ(3000u, AttrOf("/t")->size());

  OnAllNodes(SetattrProc, standin::Fault::Status(EROFS));
  OnAllNodes(SetattrSUProc, standin::Fault::Status(EROFS));
  errno = 0;
  EXPECT_EQ(nullptr, fuseOpenFile(fs_, "/t", O_WRONLY | O_TRUNC, 0, 0));
  EXPECT_EQ(EROFS, errno);
  EXPECT_EQ(3000u, AttrOf("/t")->size());
  for (int i = 0; i < c_->size(); i++) c_->node(i).faults().Clear();

  hdfsFile w = fuseOpenFile(fs_, "/t", O_WRONLY | O_TRUNC, 0, 0);
  ASSERT_NE(w, nullptr) << errno;
  EXPECT_EQ(0u, AttrOf("/t")->size());
  ASSERT_EQ(0, fuseCloseFile(fs_, w));
}

TEST_F(FuseFilesTest, AWriteErrorReachesTheClose) {
  hdfsFile f = Make("/full", O_WRONLY | O_CREAT);
  ASSERT_NE(f, nullptr) << errno;
  OnAllNodes(FileWriteProc, standin::Fault::Status(ENOSPC));
  OnAllNodes(FileWriteMCProc, standin::Fault::Status(ENOSPC));
  Write(f, 0, std::string(3000, 'w'));
  errno = 0;
  EXPECT_EQ(-1, fuseCloseFile(fs_, f));
  EXPECT_EQ(ENOSPC, errno);
}

TEST_F(FuseFilesTest, HandleOperationsRefuseWhatTheStreamDoesNotAdmit) {
  hdfsFile w = Make("/h", O_WRONLY | O_CREAT);
  ASSERT_NE(w, nullptr);
  char buf[8];
  errno = 0;
  EXPECT_EQ(-1, fuseRead(fs_, w, buf, sizeof buf, 0, 0, 0));
  EXPECT_EQ(EINVAL, errno);
  EXPECT_EQ(-1, fuseWrite(fs_, w, nullptr, 1, 0));
  EXPECT_EQ(-1, fuseRead(fs_, nullptr, buf, 1, 0, 0, 0));
  EXPECT_EQ(-1, fuseCloseFile(nullptr, w));
  EXPECT_EQ(UINT64_MAX, fuseGetFileSize(fs_, nullptr));
  EXPECT_EQ(-1, fuseIncrVersion(fs_, nullptr, 0));
  ASSERT_EQ(0, fuseCloseFile(fs_, w));
  hdfsFile r = fuseOpenFile(fs_, "/h", O_RDONLY, 0, 0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(-1, fuseWrite(fs_, r, "x", 1, 0));
  EXPECT_EQ(EINVAL, errno);
  ASSERT_EQ(0, fuseCloseFile(fs_, r));
  errno = 0;
  EXPECT_EQ(nullptr, fuseOpenFile(fs_, "/h", O_ACCMODE, 0, 0));
  EXPECT_EQ(EINVAL, errno);
  EXPECT_EQ(nullptr, fuseOpenFile(fs_, "/none", O_RDONLY, 0, 0));
  EXPECT_EQ(ENOENT, errno);
}

TEST_F(FuseFilesTest, SizeAndVersionMarksChangeTheInode) {
  File("/s", 100);
  hdfsFile f = fuseOpenFile(fs_, "/s", O_RDWR, 0, 0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(100u, fuseGetFileSize(fs_, f));
  ASSERT_EQ(0, fuseSetFileSize(fs_, f, 7000));
  EXPECT_EQ(7000u, fuseGetFileSize(fs_, f));
  uint64_t before = 0;
  uint64_t minSeen = 0;
  f->file->inode_->ReadVersion(&before, &minSeen);
  ASSERT_EQ(0, fuseIncrVersion(fs_, f, 50));
  uint64_t after = 0;
  f->file->inode_->ReadVersion(&after, &minSeen);
  EXPECT_EQ(before + 1, after);
  EXPECT_LE(minSeen, 50u);
  ASSERT_EQ(0, fuseSetPrimary(fs_, f, 0));
  EXPECT_FALSE(f->file->inode_->primary());
  ASSERT_EQ(0, fuseCloseFile(fs_, f));
}

TEST_F(FuseFilesTest, CloseGivesBackOnlyTheSessionItsStreamTook) {
  File("/ra", 100);
  ASSERT_EQ(0u, curRASessions);
  hdfsFile rw = fuseOpenFile(fs_, "/ra", O_RDWR, 0, 0);
  ASSERT_NE(rw, nullptr);
  EXPECT_EQ(1u, curRASessions);
  hdfsFile direct = fuseOpenFile(fs_, "/ra", O_RDONLY | O_DIRECT, 0, 0);
  ASSERT_NE(direct, nullptr);
  ASSERT_EQ(0, fuseCloseFile(fs_, direct));
  EXPECT_EQ(1u, curRASessions);  // the direct stream took none
  ASSERT_EQ(0, fuseCloseFile(fs_, rw));
  EXPECT_EQ(0u, curRASessions);
  // A refused open gives its session back too.
  AsUser(kOther, kOther);
  ASSERT_TRUE(c_->files().Change(*files().Resolve("/ra"), [] {
    SetattrMsg s;
    s.set_mode(0600);
    return s;
  }()));
  EXPECT_EQ(nullptr, fuseOpenFile(fs_, "/ra", O_RDWR, 0, 0));
  EXPECT_EQ(0u, curRASessions);
}

TEST_F(FuseFilesTest, DaemonThreadsShareOneStream) {
  constexpr int kThreads = 4;
  constexpr size_t kRegion = 256 * 1024;
  constexpr size_t kPiece = 32 * 1024;
  hdfsFile f = Make("/shared", O_RDWR | O_CREAT);
  ASSERT_NE(f, nullptr) << errno;
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      if (fusePopulateUid(fs_, 0, 0) != 0) bad++;
      const std::string mine(kPiece, static_cast<char>('a' + t));
      const uint64_t base = t * kRegion;
      for (size_t at = 0; at < kRegion; at += kPiece) {
        if (fuseWrite(fs_, f, mine.data(), kPiece, static_cast<off_t>(base + at)) !=
            static_cast<tSize>(kPiece)) {
          bad++;
        }
      }
      std::string buf(kPiece, '\0');
      for (size_t at = 0; at < kRegion; at += kPiece) {
        if (fuseRead(fs_, f, buf.data(), kPiece, static_cast<off_t>(base + at), 1, 0) !=
                static_cast<tSize>(kPiece) ||
            buf != mine) {
          bad++;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(0, bad.load());
  ASSERT_EQ(0, fuseCloseFile(fs_, f));
  const std::string bytes = ServerBytes("/shared");
  ASSERT_EQ(kThreads * kRegion, bytes.size());
  for (int t = 0; t < kThreads; t++) {
    EXPECT_EQ(std::string(kRegion, static_cast<char>('a' + t)), bytes.substr(t * kRegion, kRegion));
  }
}

}  // namespace
}  // namespace tyrn::fs::testing
