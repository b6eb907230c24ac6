// Buffered writes through the client reach the servers whole, in order and
// under the right identity, and their failures reach the caller.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <thread>

#include "fs/client/fileclient/cc/cache/shmem.h"
#include "fs/client/fileclient/cc/write/fen_write_buffer.h"
#include "fs/common/mutex.h"
#include "fs/proto/fileserver_io.pb.h"
#include "standin/cluster/fs_namespace.h"
#include "standin/cluster/fs_server.h"
#include "tests/write/write_fixture.h"

namespace tyrn::fs::testing {
namespace {

constexpr uint64_t kChunk = 128 << 10;

class WriteSetupTest : public WriteTest, public ::testing::WithParamInterface<WriteSetup> {
 protected:
  void SetUp() override { Start(GetParam()); }
};

// Sequential, unaligned, overwriting, chunk-crossing and sparse writes read
// back from the servers as a model of the file says.
TEST_P(WriteSetupTest, WrittenBytesReadBackFromTheServers) {
  ClockPump pump;
  FidMsg fid = MakeFile("/f", kChunk);
  Inode* ino = OpenFile(fid);
  ASSERT_NE(ino, nullptr);
  std::string model;
  auto put = [&](uint64_t off, const std::string& bytes) {
    ASSERT_EQ(Write(ino, off, bytes), static_cast<int>(bytes.size()));
    if (model.size() < off + bytes.size()) model.resize(off + bytes.size(), '\0');
    model.replace(off, bytes.size(), bytes);
  };
  put(0, Pattern(1 << 20, 1));
  put(70000, Pattern(100, 2));
  put(kChunk - 3000, Pattern(5000, 3));
  put(4096, Pattern(8192 * 3, 4));
  put(9 * kChunk + 3, Pattern(70000, 5));
  for (uint64_t off = 20 * kChunk; off < 20 * kChunk + 40000; off += 1000) {
    put(off, Pattern(1000, static_cast<uint32_t>(off)));
  }
  EXPECT_EQ(client_->FlushBuffers(&fid), 0);
  EXPECT_EQ(ServerBytes(fid), model);
  EXPECT_EQ(ServerAttr(fid).size(), model.size());
  EXPECT_EQ(client_->Close(ino, true), 0);
}

INSTANTIATE_TEST_SUITE_P(Setups, WriteSetupTest, ::testing::ValuesIn(kWriteSetups), SetupName);

class WritePathTest : public WriteTest {
 protected:
  void SetUp() override { Start({"RemotePlain"}); }
};

TEST_F(WritePathTest, RejectedWriteStaysWithTheFile) {
  ClockPump pump;
  FidMsg fid = MakeFile("/f", kChunk);
  Inode* ino = OpenFile(fid);
  OnAllNodes(FileWriteMCProc, standin::Fault::Status(EACCES));
  ASSERT_EQ(Write(ino, 0, Pattern(8192, 1)), 8192);
  EXPECT_EQ(client_->FlushBuffers(&fid), EACCES);
  EXPECT_EQ(Calls(FileWriteMCProc), 1);
  EXPECT_EQ(Write(ino, 8192, Pattern(100, 2)), -EACCES);
  EXPECT_EQ(client_->Close(ino, true), EACCES);
}

TEST_F(WritePathTest, StaleChunkIsLookedUpAgainOnceThenFails) {
  ClockPump pump;
  FidMsg fid = MakeFile("/f", kChunk);
  Inode* ino = OpenFile(fid);
  OnAllNodes(FileWriteMCProc, standin::Fault::Status(ESTALE), 1);
  std::string data = Pattern(8192, 3);
  ASSERT_EQ(Write(ino, 65536, data), 8192);
  EXPECT_EQ(client_->FlushBuffers(&fid), 0);
  EXPECT_EQ(ServerBytes(fid).substr(65536), data);
  EXPECT_EQ(Calls(FileWriteMCProc), 2);

  OnAllNodes(FileWriteMCProc, standin::Fault::Status(ESTALE), 0);
  ASSERT_EQ(Write(ino, 2 * 65536, data), 8192);
  EXPECT_EQ(client_->FlushBuffers(&fid), ESTALE);
  EXPECT_EQ(Calls(FileWriteMCProc), 4);
  client_->Close(ino, false);
}

// When the servers refuse the newer procedure, an LZF write goes again with
// the older one; a compression that the older one cannot carry ends with
// the refusal.
TEST_F(WritePathTest, RefusedNewerProcedureFallsBackOnlyForLzf) {
  ClockPump pump;
  struct Case {
    uint32_t compressor;
    int result;
    int olderCalls;
  };
  int n = 0;
  for (Case c : {Case{2, ENOSYS, 0}, Case{1, 0, 1}}) {
    SCOPED_TRACE(c.compressor);
    setup_.compressor = c.compressor;
    FidMsg fid = MakeFile("/c" + std::to_string(n++), kChunk);
    Inode* ino = OpenFile(fid);
    OnAllNodes(FileWriteMCProc, standin::Fault::Reject());
    int newer = Calls(FileWriteMCProc);
    int older = Calls(FileWriteProc);
    std::string data = Pattern(65536, 4);
    ASSERT_EQ(Write(ino, 65536, data), 65536);
    EXPECT_EQ(client_->FlushBuffers(&fid), c.result);
    EXPECT_EQ(Calls(FileWriteMCProc) - newer, 1);
    EXPECT_EQ(Calls(FileWriteProc) - older, c.olderCalls);
    if (c.result == 0) {
      EXPECT_EQ(ServerBytes(fid).substr(65536), data);
    }
    client_->Close(ino, false);
  }
}

TEST_F(WritePathTest, AnotherUsersWriteClosesTheBuffer) {
  ClockPump pump;
  FidMsg fid = MakeFile("/shared", kChunk, 0666);
  Inode* ino = OpenFile(fid);
  uint32_t other = getuid() + 1000;
  FenClient::SetThreadLocalUserInfo(getuid(), nullptr, 0, getgid());
  ASSERT_EQ(Write(ino, 0, Pattern(4096, 1)), 4096);
  FenClient::SetThreadLocalUserInfo(other, nullptr, 0, other);
  ASSERT_EQ(Write(ino, 4096, Pattern(4096, 2)), 4096);
  client_->SetThreadLocalDefaultUserInfo();
  EXPECT_EQ(client_->FlushBuffers(&fid), 0);
  EXPECT_EQ(Calls(FileWriteMCProc), 2);
  EXPECT_EQ(ServerBytes(fid), Pattern(4096, 1) + Pattern(4096, 2));
  client_->Close(ino, false);
}

TEST_F(WritePathTest, DestroyingTheClientWritesWhatWasClosedUnflushed) {
  ClockPump pump;
  FidMsg fid = MakeFile("/f", kChunk);
  Inode* ino = OpenFile(fid);
  std::string data = Pattern(10000, 6) + Pattern(65536 * 2, 7);
  ASSERT_EQ(Write(ino, 0, data), static_cast<int>(data.size()));
  EXPECT_EQ(client_->Close(ino, false), 0);
  client_.reset();
  EXPECT_EQ(ServerBytes(fid), data);
}

// A reopen whose attributes the server sent before the file's last buffer
// reached it, and that arrive after that buffer was written, leaves the
// file as long as it was written: by fid whether the file stayed open
// meanwhile or was closed with the buffer still pending, and by path.
TEST_F(WritePathTest, ReopenKeepsTheSizeOfAWriteThatLandedWhileItsAttributesTravelled) {
  struct Case {
    const char* name;
    bool byPath;
    bool closedFirst;
    uint32_t asked;  // the procedure that brings the reopen's attributes
  };
  for (Case c : {Case{"kept open", false, false, GetattrProc},
                 Case{"closed first", false, true, GetattrProc},
                 Case{"by path", true, false, PathWalkPlusProc}}) {
    SCOPED_TRACE(c.name);
    const std::string path = std::string("/reopen ") + c.name;
    FidMsg fid = MakeFile(path, kChunk);
    Inode* ino = OpenFile(fid);
    ASSERT_NE(ino, nullptr);
    std::string data = Pattern(5000, 11);
    ASSERT_EQ(Write(ino, 100000, data), 5000);
    ASSERT_TRUE(ino->HasPendingBuffers());
    if (c.closedFirst) {
      ASSERT_EQ(client_->Close(ino, false), 0);
    }
    for (int i = 0; i < cluster_->size(); i++) {
      int next = cluster_->node(i).log().CountOf(standin::kFileProgram, c.asked) + 1;
      cluster_->node(i).faults().Add(standin::kFileProgram, c.asked, next, standin::Fault::Hold());
    }
    Inode* reopened = nullptr;
    std::thread opener([&] {
      int err = 0;
      reopened = c.byPath ? client_->Open(path.c_str(), &err, true, nullptr) : OpenFile(fid);
    });
    // The server has answered the reopen, before the write; the answer
    // waits while the buffer is written.
    bool held = false;
    for (int round = 0; round < 300 && !held; round++) {
      for (int i = 0; i < cluster_->size() && !held; i++) {
        held = cluster_->node(i).WaitForHeld(1, std::chrono::milliseconds(10));
      }
    }
    EXPECT_TRUE(held);
    EXPECT_EQ(client_->FlushBuffers(&fid), 0);
    EXPECT_EQ(ServerAttr(fid).size(), 105000u);
    ReleaseHeldReplies();
    opener.join();
    ASSERT_NE(reopened, nullptr);
    EXPECT_EQ(reopened->FileSize(), 105000u);
    std::string got = ReadBack(reopened, 100000, 5000);
    EXPECT_EQ(got.size(), data.size());
    EXPECT_TRUE(got == data);
    if (!c.closedFirst) {
      EXPECT_EQ(client_->Close(ino, false), 0);
    }
    EXPECT_EQ(client_->Close(reopened, true), 0);
  }
}

TEST_F(WritePathTest, WriteMarksCachedPagesStaleFromItsStart) {
  FidMsg fid = MakeFile("/f", kChunk);
  Inode* ino = OpenFile(fid);
  uint64_t v0 = 0, v1 = 0, minSeen = 0;
  ino->ReadVersion(&v0, &minSeen);
  ASSERT_EQ(Write(ino, 100000, Pattern(5000, 1)), 5000);
  ino->ReadVersion(&v1, &minSeen);
  EXPECT_GT(v1, v0);
  EXPECT_EQ(minSeen, 100000u);
  ClockPump pump;
  client_->Close(ino, true);
}

TEST_F(WritePathTest, FlushUpToAPositionWritesTheBufferThatStartsThere) {
  ClockPump pump;
  FidMsg fid = MakeFile("/f", kChunk);
  Inode* ino = OpenFile(fid);
  std::string data = Pattern(3000, 8);
  ASSERT_EQ(Write(ino, 0, std::string(200000, 'x')), 200000);
  ASSERT_EQ(client_->FlushBuffers(&fid), 0);
  // The reply of the next write is held until the flush has returned.
  OnAllNodes(FileWriteMCProc, standin::Fault::Hold());
  ASSERT_EQ(Write(ino, 200000, data), 3000);
  std::atomic<bool> returned{false};
  std::thread flusher([&] {
    client_->FlushAndInvalidateReadPages(&fid, 200000);
    returned.store(true);
  });
  // The chunk's master holds the reply; the flush must wait for it.
  bool held = false;
  for (int i = 0; i < cluster_->size() && !held; i++) {
    held = cluster_->node(i).WaitForHeld(1, std::chrono::milliseconds(i == 0 ? 3000 : 200));
  }
  EXPECT_TRUE(held);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned.load());
  for (int i = 0; i < cluster_->size(); i++) cluster_->node(i).ReleaseHeld();
  flusher.join();
  EXPECT_EQ(ServerBytes(fid).substr(200000), data);
  client_->Close(ino, false);
}

// An inline write is on the servers when it returns: from the caller's own
// pages for a file that does not compress, through buffer pages for one
// that does.
TEST_F(WritePathTest, InlineWriteIsOnTheServersWhenItReturns) {
  ClockPump pump;
  for (uint32_t compressor : {0u, 2u}) {
    SCOPED_TRACE(compressor);
    setup_.compressor = compressor;
    FidMsg fid = MakeFile("/inline" + std::to_string(compressor), kChunk);
    Inode* ino = OpenFile(fid);
    std::string head = Pattern(70000, 1);
    std::string tail = Pattern(200000, 2);
    ASSERT_EQ(Write(ino, 0, head, true), 70000);
    ASSERT_EQ(Write(ino, 70000, tail, true), 200000);
    EXPECT_EQ(ServerBytes(fid), head + tail);
    EXPECT_FALSE(ino->HasPendingBuffers());
    EXPECT_EQ(client_->Close(ino, false), 0);
  }
}

TEST_F(WritePathTest, SetIdBitsAreClearedBeforeTheFirstWrite) {
  ClockPump pump;
  FidMsg fid = MakeFile("/suid", kChunk, 04755);
  FidMsg plain = MakeFile("/plain", kChunk, 0644);
  Inode* ino = OpenFile(fid);
  Inode* other = OpenFile(plain);
  int before = Calls(SetattrProc) + Calls(SetattrSUProc);
  ASSERT_EQ(Write(other, 0, "abc"), 3);
  EXPECT_EQ(Calls(SetattrProc) + Calls(SetattrSUProc), before);
  ASSERT_EQ(Write(ino, 0, "abc"), 3);
  EXPECT_EQ(Calls(SetattrProc) + Calls(SetattrSUProc), before + 1);
  EXPECT_EQ(ServerAttr(fid).mode() & 07777, 0755u);
  client_->Close(ino, true);
  client_->Close(other, true);
}

TEST_F(WritePathTest, IdleBufferReachesTheServerWithoutAFlush) {
  ClockPump pump;
  FidMsg fid = MakeFile("/idle", kChunk);
  Inode* ino = OpenFile(fid);
  ASSERT_EQ(Write(ino, 0, "idle bytes"), 10);
  for (int i = 0; i < 5000 && ServerBytes(fid) != "idle bytes"; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(ServerBytes(fid), "idle bytes");
  client_->Close(ino, false);
}

TEST_F(WritePathTest, WritesPastTheFirstChunkShareOneDeferredTimeUpdate) {
  ClockPump pump(10'000);
  FidMsg fid = MakeFile("/times", kChunk);
  Inode* ino = OpenFile(fid);
  int before = Calls(SetattrProc) + Calls(SetattrSUProc);
  for (int i = 0; i < 3; i++) {
    ASSERT_EQ(Write(ino, 65536 + i * 8192, Pattern(8192, i)), 8192);
    ASSERT_EQ(client_->FlushBuffersNoWait(ino), 0);
  }
  EXPECT_EQ(client_->Close(ino, true), 0);
  EXPECT_EQ(Calls(SetattrProc) + Calls(SetattrSUProc), before + 1);
}

// The client's end still sends the deferred time update that its last
// writes left, also when the update must be tried again after a back-off:
// the end waits for it while the clock moves on.
TEST_F(WritePathTest, ClientEndsOnceItsDeferredTimeUpdateGetsThroughAfterClosedConnections) {
  FidMsg fid = MakeFile("/late", kChunk);
  Inode* ino = OpenFile(fid);
  ASSERT_NE(ino, nullptr);
  ASSERT_EQ(Write(ino, 65536, Pattern(8192, 1)), 8192);
  EXPECT_EQ(client_->Close(ino, false), 0);
  const int before = Calls(SetattrSUProc);
  for (int i = 0; i < cluster_->size(); i++) {
    const int next = cluster_->node(i).log().CountOf(standin::kFileProgram, SetattrSUProc) + 1;
    cluster_->node(i).faults().Add(standin::kFileProgram, SetattrSUProc, next,
                                   standin::Fault::Close(), 2);
  }
  EndClient();
  EXPECT_GE(Calls(SetattrSUProc), before + 3);
}

// Advice goes once to each piece's fid, within the file, skipping chunks
// without storage, and is answered or not without retries.
TEST_F(WritePathTest, AdviceGoesOnceToEachPieceOfTheRange) {
  ClockPump pump;
  FidMsg fid = MakeFile("/advised", kChunk);
  Inode* ino = OpenFile(fid);
  // Chunks 0 and 2 have storage, chunk 1 is a hole; the file ends in chunk 2.
  ASSERT_EQ(Write(ino, 0, Pattern(100000, 1)), 100000);
  ASSERT_EQ(Write(ino, 2 * kChunk, Pattern(1000, 2)), 1000);
  ASSERT_EQ(client_->FlushBuffers(&fid), 0);
  std::vector<AdviseFileRequest> seen;
  Mutex mu;
  OnAllNodes(AdviseFileProc, standin::Fault::Answer([&](const standin::Request& r, auto out) {
               AdviseFileRequest in;
               in.ParseFromString(r.message);
               {
                 MutexLock l(&mu);
                 seen.push_back(in);
               }
               AdviseFileResponse resp;
               resp.set_status(in.offset() == 0 ? EINVAL : 0);
               out->Reply(resp);
             }));
  EXPECT_EQ(client_->AdviseFile(ino, ADVISE_FILE_DONTNEED, 0, 0), 0);
  MutexLock l(&mu);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].offset(), 0u);
  EXPECT_EQ(seen[0].count(), 65536u);
  EXPECT_EQ(seen[1].offset(), 65536u);
  EXPECT_EQ(seen[1].count(), kChunk - 65536);
  EXPECT_EQ(seen[2].offset(), 0u);
  EXPECT_EQ(seen[2].count(), 1000u);
  EXPECT_FALSE(standin::SameFid(seen[1].fid(), seen[2].fid()));
  EXPECT_EQ(seen[2].type(), ADVISE_FILE_DONTNEED);
  EXPECT_EQ(client_->AdviseFile(ino, ADVISE_FILE_DONTNEED, 2 * kChunk + 1000, 10), 0);
  EXPECT_EQ(seen.size(), 3u);
  client_->Close(ino, false);
}

TEST(WriteBlocks, CompressRefusesAnUnknownTypeAndABlockThatDoesNotPay) {
  std::string in(8192, '\0');
  uint32_t x = 7;
  for (char& c : in) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  std::vector<uint8_t> out(8192);
  iovec v{out.data(), out.size()};
  uint16_t len = 0;
  uint32_t crc = 0;
  const auto* p = reinterpret_cast<const uint8_t*>(in.data());
  EXPECT_EQ(FenClient::Compress(5, p, 8192, &v, 1, 0, &len, &crc), -EINVAL);
  EXPECT_EQ(FenClient::Compress(1, p, 8192, &v, 1, 0, &len, &crc), -E2BIG);
  std::string zeros(8192, '\0');
  EXPECT_EQ(FenClient::Compress(2, reinterpret_cast<const uint8_t*>(zeros.data()), 8192, &v, 1, 100,
                                &len, &crc),
            0);
  EXPECT_LT(len, 8192 - 1024);
}

TEST(WriteBlocks, RequestCheckFindsTheDamagedBlockWithLanesFromTheFileOffset) {
  struct Case {
    uint64_t offset;
    uint32_t crc0;  // of the bytes 01 02 03 at that offset
  };
  for (Case c : {Case{0, 0x00030201u}, Case{1, 0x03020100u}}) {
    std::string b0 = "\x01\x02\x03";
    std::string b1(8192, 'z');
    WriteFileRequest req;
    req.set_offset(c.offset);
    req.set_count(static_cast<uint32_t>(b0.size() + b1.size()));
    auto* i0 = req.add_blockinfo();
    i0->set_length(3);
    i0->set_crc(c.crc0);
    auto* i1 = req.add_blockinfo();
    i1->set_length(8192);
    i1->set_crc(0);  // 'z' x 8192 is 0 in every lane
    iovec v[2] = {{b0.data(), b0.size()}, {b1.data(), b1.size()}};
    EXPECT_TRUE(FenClient::VerifyCRCWriteReq(&req, 2, v)) << c.offset;
    b1[100] = 'y';
    EXPECT_FALSE(FenClient::VerifyCRCWriteReq(&req, 2, v)) << c.offset;
    EXPECT_FALSE(FenClient::VerifyCRCWriteReq(&req, 1, v)) << c.offset;
  }
}

// A compressible cluster goes out packed block by block; one block that does
// not pay sends the whole cluster plain, every block marked; the first
// 64 KiB of a chunk is never packed.
TEST_F(WritePathTest, ClusterWithABlockThatDoesNotPayGoesOutPlainAndMarked) {
  ClockPump pump;
  std::string noise(8192, '\0');
  uint32_t x = 7;
  for (char& ch : noise) ch = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
  std::string zeros(65536, '\0');
  std::string mixed = zeros;
  mixed.replace(4 * 8192, 8192, noise);
  struct Case {
    uint64_t off;
    const std::string* data;
    bool compressed;
    bool failed;
  };
  setup_.compressor = 1;
  std::vector<WriteFileRequest> seen;
  Mutex mu;
  OnAllNodes(FileWriteMCProc, standin::Fault::Answer([&](const standin::Request& r, auto out) {
               WriteFileRequest in;
               in.ParseFromString(r.message);
               {
                 MutexLock l(&mu);
                 seen.push_back(in);
               }
               WriteFileResponse resp;
               resp.set_status(0);
               out->Reply(resp);
             }));
  int n = 0;
  for (Case c : {Case{65536, &zeros, true, false}, Case{65536, &mixed, false, true},
                 Case{0, &zeros, false, false}}) {
    SCOPED_TRACE(n);
    FidMsg fid = MakeFile("/p" + std::to_string(n++), kChunk);
    Inode* ino = OpenFile(fid);
    ASSERT_EQ(Write(ino, c.off, *c.data), 65536);
    EXPECT_EQ(client_->FlushBuffers(&fid), 0);
    {
      MutexLock l(&mu);
      ASSERT_EQ(seen.size(), 1u);
      const WriteFileRequest& req = seen[0];
      EXPECT_EQ(req.offset(), c.off);
      EXPECT_EQ(req.count(), 65536u);
      ASSERT_EQ(req.blockinfo_size(), 8);
      for (const WriteRequestBlockInfo& bi : req.blockinfo()) {
        EXPECT_EQ(bi.iscompressed(), c.compressed);
        EXPECT_EQ(bi.compressfailed(), c.failed);
        if (!c.compressed) {
          EXPECT_EQ(bi.length(), 8192u);
        }
      }
      seen.clear();
    }
    client_->Close(ino, false);
  }
}

class WriteLocalTest : public WriteTest {
 protected:
  void SetUp() override { Start({"Local", true}); }
};

// A local try that got no answer may leave the server reading the shared
// pages: even when a later try succeeds they never go back to the pool.
TEST_F(WriteLocalTest, PagesOfAnUnansweredLocalTryStayOutOfThePool) {
  ClockPump pump;
  FidMsg fid = MakeFile("/local", kChunk);
  Inode* ino = OpenFile(fid);
  std::vector<uint32_t> sent;
  Mutex mu;
  OnAllNodes(FileWriteMCProc, standin::Fault::Close(), 1);
  OnAllNodes(FileWriteMCProc, standin::Fault::Answer([&](const standin::Request& r, auto out) {
               WriteFileRequest in;
               in.ParseFromString(r.message);
               {
                 MutexLock l(&mu);
                 for (const WriteRequestBlockInfo& bi : in.blockinfo()) {
                   for (const ShmIovec& s : bi.shmiov()) sent.push_back(s.base() / 8192);
                 }
               }
               WriteFileResponse resp;
               resp.set_status(0);
               out->Reply(resp);
             }),
             2);
  ASSERT_EQ(Write(ino, 0, WriteTest::Pattern(65536, 1)), 65536);
  EXPECT_EQ(client_->FlushBuffers(&fid), 0);
  EXPECT_EQ(Calls(FileWriteMCProc), 2);
  {
    MutexLock l(&mu);
    ASSERT_EQ(sent.size(), 8u);
  }
  iovec pages[16];
  ASSERT_TRUE(ProcessShmem()->AllocIov(pages));
  for (const iovec& p : pages) {
    uint32_t index = ProcessShmem()->PageIndex(p.iov_base);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), index), 0) << index;
  }
  ProcessShmem()->FreeIov(pages);
  client_->Close(ino, false);
}

}  // namespace
}  // namespace tyrn::fs::testing
