// The C file-system API's functions on open files, through its public
// header, against stand-in clusters over loopback.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fs/client/fileclient/cc/support/inode_plus.h"
#include "fs/proto/fileserver.pb.h"
#include "standin/cluster/fs_server.h"
#include "tests/libhdfs/hdfs_fixture.h"

namespace tyrn::fs::testing {
namespace {

constexpr tSize kCall = 65536;

// Bytes that differ between neighbouring pages and within them.
std::string Pattern(uint64_t off, size_t len) {
  std::string s(len, '\0');
  for (size_t i = 0; i < len; i++) {
    const uint64_t at = off + i;
    s[i] = static_cast<char>(at * 7 + (at >> 13));
  }
  return s;
}

class HdfsFilesTest : public HdfsTest {
 protected:
  hdfsFile OpenFile(const char* path, int flags, tSize blocksize = 0) {
    return hdfsOpenFile(fs_, path, flags, 0, 0, blocksize);
  }
  // Writes `bytes` in calls of kCall bytes; false when a call fails.
  bool WriteAll(hdfsFile f, const std::string& bytes) {
    for (size_t at = 0; at < bytes.size(); at += kCall) {
      const auto n = static_cast<tSize>(std::min<size_t>(kCall, bytes.size() - at));
      if (hdfsWrite(fs_, f, bytes.data() + at, n) != n) return false;
    }
    return true;
  }
  void MakeFile(const char* path, const std::string& bytes) {
    hdfsFile f = OpenFile(path, O_WRONLY);
    ASSERT_NE(f, nullptr) << path << " " << errno;
    ASSERT_TRUE(WriteAll(f, bytes));
    ASSERT_EQ(hdfsCloseFile(fs_, f), 0);
  }
  // Reads from the position to the end of the file in calls of kCall bytes.
  std::string ReadToEnd(hdfsFile f) {
    std::string out;
    std::string buf(kCall, '\0');
    for (;;) {
      const tSize n = hdfsRead(fs_, f, buf.data(), kCall);
      if (n <= 0) {
        EXPECT_EQ(n, 0) << errno;
        return out;
      }
      out.append(buf, 0, static_cast<size_t>(n));
    }
  }
  std::string ServerBytes(const std::string& path) {
    auto fid = files().Resolve(path);
    return fid ? c_->FileBytes(*fid) : "(missing)";
  }
};

TEST_F(HdfsFilesTest, WrittenBytesReadBackSequentiallyAndByPosition) {
  const std::string data = Pattern(0, (9 << 20) + 123);  // large enough for read-ahead
  hdfsFile w = OpenFile("f", O_WRONLY);
  ASSERT_NE(w, nullptr);
  ASSERT_TRUE(WriteAll(w, data));
  EXPECT_EQ(hdfsTell(fs_, w), static_cast<tOffset>(data.size()));
  EXPECT_EQ(hdfsAvailable(fs_, w), static_cast<int>(data.size()));
  ASSERT_EQ(hdfsFlush(fs_, w), 0);
  ASSERT_EQ(hdfsCloseFile(fs_, w), 0);
  EXPECT_TRUE(ServerBytes("/w/f") == data);

  hdfsFile r = OpenFile("tyrnfs://host:7222/w/f", O_RDONLY);
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(r->file->raEnabled_);
  EXPECT_TRUE(ReadToEnd(r) == data);
  EXPECT_EQ(hdfsTell(fs_, r), static_cast<tOffset>(data.size()));
  std::string buf(70000, '\0');
  ASSERT_EQ(hdfsPread(fs_, r, 5000, buf.data(), 70000), 70000);
  EXPECT_TRUE(buf == data.substr(5000, 70000));
  EXPECT_EQ(hdfsTell(fs_, r), static_cast<tOffset>(data.size()));
  ASSERT_EQ(hdfsSeek(fs_, r, 100), 0);
  EXPECT_EQ(hdfsTell(fs_, r), 100);
  ASSERT_EQ(hdfsRead(fs_, r, buf.data(), 10), 10);
  EXPECT_EQ(buf.substr(0, 10), data.substr(100, 10));
  EXPECT_EQ(hdfsRead(fs_, r, buf.data(), 0), 0);

  hdfsReadStatistics* stats = nullptr;
  ASSERT_EQ(hdfsFileGetReadStatistics(r, &stats), 0);
  EXPECT_EQ(stats->totalBytesRead, data.size() + 70000 + 10);
  EXPECT_EQ(hdfsReadStatisticsGetRemoteBytesRead(stats),
            static_cast<int64_t>(stats->totalBytesRead - stats->totalLocalBytesRead));
  EXPECT_EQ(stats->totalShortCircuitBytesRead + stats->totalZeroCopyBytesRead, 0u);
  hdfsFileFreeReadStatistics(stats);
  EXPECT_EQ(hdfsCloseFile(fs_, r), 0);
}

TEST_F(HdfsFilesTest, OpenRefusesBadArgumentsBeforeItActs) {
  std::string tooLong(4101, 'n');
  tooLong[0] = '/';
  struct Case {
    const char* path;
    int flags;
    tSize blocksize;
    int err;
  };
  const Case cases[] = {
      {nullptr, O_WRONLY, 0, EINVAL},         {"", O_WRONLY, 0, EINVAL},
      {"/a", O_WRONLY, -65536, EINVAL},       {"/a", O_WRONLY, 65537, EINVAL},
      {"hdfs://host/a", O_WRONLY, 0, EINVAL}, {tooLong.c_str(), O_WRONLY, 0, ENAMETOOLONG},
      {"/missing", O_RDONLY, 0, ENOENT},      {"/w", O_RDONLY, 0, EINVAL},  // a directory
  };
  Dir("/w");
  for (const Case& c : cases) {
    errno = 0;
    EXPECT_EQ(OpenFile(c.path, c.flags, c.blocksize), nullptr) << (c.path ? c.path : "(null)");
    EXPECT_EQ(errno, c.err) << (c.path ? c.path : "(null)");
  }
  EXPECT_FALSE(Exists("/a"));
  errno = 0;
  EXPECT_EQ(hdfsOpenFile(nullptr, "/a", O_WRONLY, 0, 0, 0), nullptr);
  EXPECT_EQ(errno, EINVAL);

  int nameSize = -1;
  hdfsFile f = hdfsOpenFile2(fs_, "/a", O_WRONLY, 0, 0, 65536, &nameSize);
  ASSERT_NE(f, nullptr);
  EXPECT_GE(nameSize, 0);
  EXPECT_EQ(AttrOf("/a")->chunksize(), 65536u);
  EXPECT_EQ(hdfsCloseFile(fs_, f), 0);
}

// Each stream type admits only its own calls, and every call refuses a
// missing file, buffer, length or position.
TEST_F(HdfsFilesTest, CallsRefuseWhatTheFileWasNotOpenedFor) {
  MakeFile("/w/f", "data");
  hdfsFile in = OpenFile("f", O_RDONLY);
  hdfsFile out = OpenFile("g", O_ACCMODE);  // counts as write only
  ASSERT_NE(in, nullptr);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->type, OUTPUT_STREAM);
  char buf[8];
  using Call = std::function<bool()>;
  const std::vector<std::pair<const char*, Call>> refused = {
      {"write on input", [&] { return hdfsWrite(fs_, in, buf, 1) == -1; }},
      {"pwrite on input", [&] { return hdfsPwrite(fs_, in, 0, buf, 1) == -1; }},
      {"flush on input", [&] { return hdfsFlush(fs_, in) == -1; }},
      {"read on output", [&] { return hdfsRead(fs_, out, buf, 1) == -1; }},
      {"pread on output", [&] { return hdfsPread(fs_, out, 0, buf, 1) == -1; }},
      {"null buffer", [&] { return hdfsRead(fs_, in, nullptr, 1) == -1; }},
      {"negative length", [&] { return hdfsWrite(fs_, out, buf, -1) == -1; }},
      {"negative position", [&] { return hdfsPread(fs_, in, -1, buf, 1) == -1; }},
      {"negative write position", [&] { return hdfsPwrite(fs_, out, -1, buf, 1) == -1; }},
      {"negative seek", [&] { return hdfsSeek(fs_, in, -1) == -1; }},
      {"null handle", [&] { return hdfsRead(nullptr, in, buf, 1) == -1; }},
      {"read null file", [&] { return hdfsRead(fs_, nullptr, buf, 1) == -1; }},
      {"write null file", [&] { return hdfsWrite(fs_, nullptr, buf, 1) == -1; }},
      {"flush null file", [&] { return hdfsFlush(fs_, nullptr) == -1; }},
      {"seek null file", [&] { return hdfsSeek(fs_, nullptr, 0) == -1; }},
      {"tell null file", [&] { return hdfsTell(fs_, nullptr) == -1; }},
      {"available null file", [&] { return hdfsAvailable(fs_, nullptr) == -1; }},
      {"close null file", [&] { return hdfsCloseFile(fs_, nullptr) == -1; }},
      {"statistics null file",
       [&] {
         hdfsReadStatistics* s = nullptr;
         return hdfsFileGetReadStatistics(nullptr, &s) == -1 && s == nullptr;
       }},
      {"statistics to null", [&] { return hdfsFileGetReadStatistics(in, nullptr) == -1; }},
      {"remote bytes of null", [&] { return hdfsReadStatisticsGetRemoteBytesRead(nullptr) == -1; }},
  };
  for (const auto& [name, call] : refused) {
    errno = 0;
    EXPECT_TRUE(call()) << name;
    EXPECT_EQ(errno, EINVAL) << name;
  }
  EXPECT_EQ(hdfsTell(fs_, in), 0);
  EXPECT_EQ(hdfsTell(fs_, out), 0);
  EXPECT_EQ(hdfsCloseFile(fs_, in), 0);
  EXPECT_EQ(hdfsCloseFile(fs_, out), 0);
  EXPECT_EQ(ServerBytes("/w/f"), "data");
  EXPECT_EQ(ServerBytes("/w/g"), "");
}

TEST_F(HdfsFilesTest, AppendKeepsTheFileAndOtherWritingOpensTruncateIt) {
  MakeFile("/w/f", "hello");
  hdfsFile f = OpenFile("f", O_WRONLY | O_APPEND);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(hdfsTell(fs_, f), 5);
  ASSERT_TRUE(WriteAll(f, " world"));
  ASSERT_EQ(hdfsCloseFile(fs_, f), 0);
  EXPECT_EQ(ServerBytes("/w/f"), "hello world");

  // A read-write open without append truncates too.
  f = OpenFile("f", O_RDWR);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(hdfsAvailable(fs_, f), 0);
  ASSERT_TRUE(WriteAll(f, "x"));
  ASSERT_EQ(hdfsCloseFile(fs_, f), 0);
  EXPECT_EQ(ServerBytes("/w/f"), "x");

  f = OpenFile("f", O_RDWR | O_APPEND);
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(WriteAll(f, "yz"));
  ASSERT_EQ(hdfsSeek(fs_, f, 0), 0);
  char buf[8] = {};
  EXPECT_EQ(hdfsRead(fs_, f, buf, sizeof buf), 3);
  EXPECT_STREQ(buf, "xyz");
  ASSERT_EQ(hdfsCloseFile(fs_, f), 0);

  // Append means nothing to a file opened only for reading.
  f = OpenFile("f", O_RDONLY | O_APPEND);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(hdfsTell(fs_, f), 0);
  std::memset(buf, 0, sizeof buf);
  EXPECT_EQ(hdfsRead(fs_, f, buf, sizeof buf), 3);
  EXPECT_STREQ(buf, "xyz");
  ASSERT_EQ(hdfsCloseFile(fs_, f), 0);

  f = OpenFile("f", O_WRONLY);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(hdfsCloseFile(fs_, f), 0);
  EXPECT_EQ(ServerBytes("/w/f"), "");
}

TEST_F(HdfsFilesTest, AReadWriteFileReadsBackWhatItHasNotSentYet) {
  hdfsFile f = OpenFile("f", O_RDWR);
  ASSERT_NE(f, nullptr);
  const std::string first = Pattern(0, 20000);
  ASSERT_EQ(hdfsWrite(fs_, f, first.data(), 20000), 20000);
  ASSERT_EQ(hdfsSeek(fs_, f, 0), 0);
  std::string buf(20000, '\0');
  ASSERT_EQ(hdfsRead(fs_, f, buf.data(), 20000), 20000);
  EXPECT_TRUE(buf == first);

  // Pages read into the cache are not served once the bytes change.
  const std::string second(9000, 'z');
  ASSERT_EQ(hdfsPwrite(fs_, f, 4000, second.data(), 9000), 9000);
  EXPECT_EQ(hdfsTell(fs_, f), 20000);
  ASSERT_EQ(hdfsSeek(fs_, f, 0), 0);
  ASSERT_EQ(hdfsRead(fs_, f, buf.data(), 20000), 20000);
  std::string want = first;
  want.replace(4000, 9000, second);
  EXPECT_TRUE(buf == want);
  ASSERT_EQ(hdfsPread(fs_, f, 3000, buf.data(), 2000), 2000);
  EXPECT_TRUE(buf.substr(0, 2000) == want.substr(3000, 2000));
  ASSERT_EQ(hdfsCloseFile(fs_, f), 0);
  EXPECT_TRUE(ServerBytes("/w/f") == want);
}

TEST_F(HdfsFilesTest, AFailedFlushFailsTheReadInsteadOfEndingTheFile) {
  hdfsFile f = OpenFile("f", O_RDWR);
  ASSERT_NE(f, nullptr);
  OnAllNodes(FileWriteProc, standin::Fault::Status(ENOSPC));
  OnAllNodes(FileWriteMCProc, standin::Fault::Status(ENOSPC));
  const std::string data(3000, 'd');
  ASSERT_EQ(hdfsWrite(fs_, f, data.data(), 3000), 3000);
  ASSERT_EQ(hdfsSeek(fs_, f, 0), 0);
  char buf[100];
  errno = 0;
  EXPECT_EQ(hdfsRead(fs_, f, buf, sizeof buf), -1);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(hdfsTell(fs_, f), 0);
  errno = 0;
  EXPECT_EQ(hdfsPread(fs_, f, 0, buf, sizeof buf), -1);
  EXPECT_EQ(errno, ENOSPC);
  errno = 0;
  EXPECT_EQ(hdfsFlush(fs_, f), -1);
  EXPECT_EQ(errno, ENOSPC);
  errno = 0;
  EXPECT_EQ(hdfsCloseFile(fs_, f), -1);  // and the handle is gone
  EXPECT_EQ(errno, ENOSPC);
}

TEST_F(HdfsFilesTest, AvailableIsTheKnownSizeClampedToAnInt) {
  File("/w/big", 3ull << 30);
  File("/w/small", 5000);
  hdfsFile big = OpenFile("big", O_RDONLY);
  hdfsFile small = OpenFile("small", O_RDONLY);
  ASSERT_NE(big, nullptr);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(hdfsAvailable(fs_, big), INT_MAX);
  ASSERT_EQ(hdfsSeek(fs_, small, 100), 0);
  EXPECT_EQ(hdfsAvailable(fs_, small), 5000);  // the position is not taken off
  EXPECT_EQ(hdfsCloseFile(fs_, big), 0);
  EXPECT_EQ(hdfsCloseFile(fs_, small), 0);
}

TEST_F(HdfsFilesTest, AFileOpenedThroughALinkKeepsTheOtherClusterUntilClosed) {
  standin::Cluster* b = AddCluster("b");
  b->files().MakeDir("/d", 0777);
  const FidMsg bf = b->files().MakeFile("/d/f", 0666, {}, 0).value_or(FidMsg());
  ASSERT_EQ(b->PutFileBytes(bf, 0, "far away"), 0);
  Symlink("/out", "/tyrn/" + b->name() + "/d");

  hdfsFile r = OpenFile("/out/f", O_RDONLY);
  ASSERT_NE(r, nullptr) << errno;
  ASSERT_NE(r->clnt, nullptr);
  FenClient* other = r->clnt;
  EXPECT_EQ(other->clusterName(), b->name());
  EXPECT_NE(other, fs_->clnt);
  const uint32_t held = other->numConnected_;
  hdfsFile w = OpenFile("/out/g", O_WRONLY);
  ASSERT_NE(w, nullptr) << errno;
  EXPECT_EQ(w->clnt, other);
  EXPECT_EQ(other->numConnected_, held + 1);

  EXPECT_EQ(ReadToEnd(r), "far away");
  ASSERT_TRUE(WriteAll(w, "landed"));
  EXPECT_EQ(hdfsCloseFile(fs_, w), 0);
  EXPECT_EQ(hdfsCloseFile(fs_, r), 0);
  EXPECT_EQ(other->numConnected_, held - 1);
  auto g = b->files().Resolve("/d/g");
  ASSERT_TRUE(g);
  EXPECT_EQ(b->FileBytes(*g), "landed");
  EXPECT_FALSE(Exists("/g"));
}

// Threads open, read far enough for read-ahead to be queued, and close
// while its jobs may still be filling pages.
TEST_F(HdfsFilesTest, OpenReadAndCloseFromManyThreadsWhileReadAheadIsInFlight) {
  constexpr int kThreads = 16;
  constexpr int kRounds = 3;
  const std::string data = Pattern(0, 9 << 20);
  MakeFile("/w/f", data);
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      std::string buf(kCall, '\0');
      for (int r = 0; r < kRounds; r++) {
        hdfsFile f = OpenFile("/w/f", O_RDONLY);
        if (f == nullptr || !f->file->raEnabled_) {
          bad++;
          return;
        }
        const tOffset start = static_cast<tOffset>(t % 4) << 20;
        if (hdfsSeek(fs_, f, start) != 0) bad++;
        const int reads = 9 + (t + r) % 8;
        for (int i = 0; i < reads; i++) {
          const tOffset pos = start + static_cast<tOffset>(i) * kCall;
          if (hdfsRead(fs_, f, buf.data(), kCall) != kCall || buf != data.substr(pos, kCall)) {
            bad++;
          }
        }
        const tOffset at = start + static_cast<tOffset>(reads) * kCall + 100;
        if (hdfsPread(fs_, f, at, buf.data(), 1000) != 1000 ||
            buf.compare(0, 1000, data, at, 1000) != 0) {
          bad++;
        }
        if (hdfsCloseFile(fs_, f) != 0) bad++;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad.load(), 0);
}

// Set-ups of the data path that a server's status must not get around:
// wire security and compressed blocks.
struct ReadSetup {
  const char* name;
  bool secure;
  uint32_t compressor;  // 0: stored plain
};

TEST_F(HdfsFilesTest, AReadAnsweredWithAStatusThatIsNoErrorCodeFailsWithEioAndFillsNothing) {
  constexpr uint32_t kLzf = 1, kLz4 = 2;
  constexpr ReadSetup kSetups[] = {{"plain", false, 0},
                                   {"compressed", false, kLzf},
                                   {"secure", true, 0},
                                   {"secure lz4", true, kLz4}};
  // Negative ones once came back as byte counts (-1 as a one-byte success).
  constexpr int32_t kStatuses[] = {-1, -77063, 77063, INT32_MAX};
  constexpr tSize kLen = 20000;
  const std::string data = Pattern(0, 3 * 65536);
  for (const ReadSetup& s : kSetups) {
    SCOPED_TRACE(s.name);
    standin::Cluster* c = AddCluster("status", false, s.secure);
    standin::Node& n = c->locationServer(0);
    hdfsFS fs = hdfsConnect(n.address().c_str(), static_cast<tPort>(n.port()));
    ASSERT_NE(fs, nullptr);
    open_.push_back(fs);
    auto fid = c->files().MakeFile("/f", 0644);
    ASSERT_TRUE(fid);
    SetattrMsg change;
    change.set_cancompress(s.compressor != 0);
    ASSERT_TRUE(c->files().Change(*fid, change));
    if (s.secure) {
      ASSERT_TRUE(c->SetWireSecurity(*fid, true));
    }
    ASSERT_EQ(c->PutFileBytes(*fid, 0, data, s.compressor), 0);
    for (int32_t status : kStatuses) {
      SCOPED_TRACE(status);
      // A stream of its own: a cache keeps a failed page for a while.
      hdfsFile f = hdfsOpenFile(fs, "/f", O_RDONLY, 0, 0, 0);
      ASSERT_NE(f, nullptr) << errno;
      for (int i = 0; i < c->size(); i++) {
        c->node(i).faults().Add(standin::kFileProgram, FileReadProc, 0,
                                standin::Fault::Status(status));
        c->node(i).faults().Add(standin::kFileProgram, FileReadMCProc, 0,
                                standin::Fault::Status(status));
      }
      std::string buf(kLen, '\x5a');
      errno = 0;
      EXPECT_EQ(hdfsPread(fs, f, 70000, buf.data(), kLen), -1);
      EXPECT_EQ(errno, EIO);
      errno = 0;
      EXPECT_EQ(hdfsRead(fs, f, buf.data(), kLen), -1);
      EXPECT_EQ(errno, EIO);
      EXPECT_EQ(hdfsTell(fs, f), 0);
      EXPECT_EQ(buf, std::string(kLen, '\x5a')) << "the caller's buffer was written";
      for (int i = 0; i < c->size(); i++) c->node(i).faults().Clear();
      EXPECT_EQ(hdfsCloseFile(fs, f), 0);
    }
    // The same reads once the servers answer: the set-up itself is sound.
    hdfsFile f = hdfsOpenFile(fs, "/f", O_RDONLY, 0, 0, 0);
    ASSERT_NE(f, nullptr) << errno;
    std::string buf(kLen, '\0');
    ASSERT_EQ(hdfsPread(fs, f, 70000, buf.data(), kLen), kLen);
    EXPECT_TRUE(buf == data.substr(70000, kLen));
    ASSERT_EQ(hdfsRead(fs, f, buf.data(), kLen), kLen);
    EXPECT_TRUE(buf == data.substr(0, kLen));
    EXPECT_EQ(hdfsCloseFile(fs, f), 0);
  }
}

TEST_F(HdfsFilesTest, StaleForeignAndJunkHandlesAreRefusedWithoutBeingRead) {
  MakeFile("/w/f", "abc");
  hdfsFile f = OpenFile("/w/f", O_RDONLY);
  ASSERT_NE(f, nullptr);
  hdfsFile closed = OpenFile("/w/f", O_RDONLY);
  ASSERT_NE(closed, nullptr);
  ASSERT_EQ(hdfsCloseFile(fs_, closed), 0);
  hdfsFS gone = Open(false);
  ASSERT_NE(gone, nullptr);
  Disconnect(gone);
  std::vector<char> junkBytes(512, '\x5a');
  auto* junkFs = reinterpret_cast<hdfsFS>(junkBytes.data());
  auto* junkFile = reinterpret_cast<hdfsFile>(junkBytes.data() + 64);
  auto* fsAsFile = reinterpret_cast<hdfsFile>(fs_);
  auto* fileAsFs = reinterpret_cast<hdfsFS>(f);
  char buf[8];
  hdfsReadStatistics* stats = nullptr;
  struct Case {
    const char* what;
    std::function<long()> call;
    int err;
  };
  const Case cases[] = {
      {"read after close", [&] { return hdfsRead(fs_, closed, buf, 3); }, EINVAL},
      {"close twice", [&] { return hdfsCloseFile(fs_, closed); }, EINVAL},
      {"tell after close", [&] { return hdfsTell(fs_, closed); }, EINVAL},
      {"statistics after close", [&] { return hdfsFileGetReadStatistics(closed, &stats); }, EINVAL},
      {"read of a file-system handle", [&] { return hdfsRead(fs_, fsAsFile, buf, 3); }, EINVAL},
      {"read of junk", [&] { return hdfsRead(fs_, junkFile, buf, 3); }, EINVAL},
      {"close after disconnect", [&] { return hdfsCloseFile(gone, f); }, EINVAL},
      {"read after disconnect", [&] { return hdfsRead(gone, f, buf, 3); }, EINVAL},
      {"exists after disconnect", [&] { return hdfsExists(gone, "/w/f"); }, EINVAL},
      {"exists on a file handle", [&] { return hdfsExists(fileAsFs, "/w/f"); }, EINVAL},
      {"exists on junk", [&] { return hdfsExists(junkFs, "/w/f"); }, EINVAL},
      {"disconnect of a file handle", [&] { return hdfsDisconnect(fileAsFs); }, ESTALE},
      {"disconnect of junk", [&] { return hdfsDisconnect(junkFs); }, ESTALE},
  };
  for (const Case& c : cases) {
    errno = 0;
    EXPECT_EQ(c.call(), -1) << c.what;
    EXPECT_EQ(errno, c.err) << c.what;
  }
  EXPECT_EQ(stats, nullptr);
  // The live handles that were passed where they did not belong still work.
  EXPECT_EQ(ReadToEnd(f), "abc");
  EXPECT_EQ(hdfsCloseFile(fs_, f), 0);
  EXPECT_EQ(hdfsExists(fs_, "/w/f"), 0);
}

TEST_F(HdfsFilesTest, AClosedOrDisconnectedHandleNeverNamesOneMadeAfterIt) {
  MakeFile("/w/f", "abc");
  constexpr int kRounds = 100;
  std::vector<hdfsFile> closed;
  std::vector<hdfsFS> gone;
  for (int i = 0; i < kRounds; i++) {
    hdfsFile f = OpenFile("/w/f", O_RDONLY);
    ASSERT_NE(f, nullptr);
    hdfsFS fs = Open(false);
    ASSERT_NE(fs, nullptr);
    EXPECT_EQ(std::count(closed.begin(), closed.end(), f), 0) << i;
    EXPECT_EQ(std::count(gone.begin(), gone.end(), fs), 0) << i;
    ASSERT_EQ(hdfsCloseFile(fs_, f), 0);
    Disconnect(fs);
    closed.push_back(f);
    gone.push_back(fs);
  }
  hdfsFile live = OpenFile("/w/f", O_RDONLY);
  ASSERT_NE(live, nullptr);
  for (int i = 0; i < kRounds; i++) {
    EXPECT_EQ(hdfsCloseFile(fs_, closed[i]), -1);
    EXPECT_EQ(hdfsDisconnect(gone[i]), -1);
    EXPECT_EQ(errno, ESTALE);
  }
  EXPECT_EQ(ReadToEnd(live), "abc");
  EXPECT_EQ(hdfsCloseFile(fs_, live), 0);
}

}  // namespace
}  // namespace tyrn::fs::testing
