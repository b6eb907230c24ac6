// Replies that break the rules of a read piece, chunk-fid replies that say
// too much or too little, and the reads that name no open file.
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/cache/shmem.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/proto/fileserver.pb.h"
#include "fs/proto/fileserver_io.pb.h"
#include "fs/proto/proto_io.h"
#include "standin/cluster/fs_blocks.h"
#include "tests/client/data/read_fixture.h"

namespace tyrn::fs::testing {
namespace {

constexpr uint64_t kChunk = 256 << 10;

class ReadReplyTest : public ReadTest {
 protected:
  void SetUp() override { Start({"RemotePlain", false, 0, false}); }

  // Answers every read with `reply` and `data`, whatever it asks.
  void AnswerReads(ReadFileResponse reply, std::string data) {
    auto answer = [reply, data](const standin::Request&, std::shared_ptr<standin::Responder> r) {
      r->Reply(reply, data);
    };
    OnAllNodes(FileReadMCProc, standin::Fault::Answer(answer));
    OnAllNodes(FileReadProc, standin::Fault::Answer(answer));
  }
  static void AddBlock(ReadFileResponse* r, std::string_view payload, uint64_t p,
                       bool compressed = false) {
    ReadResponseBlockInfo* b = r->add_blockinfo();
    b->set_length(static_cast<uint32_t>(payload.size()));
    b->set_crc(standin::BlockCrc(payload, p));
    if (compressed) b->set_iscompressed(true);
  }
};

TEST_F(ReadReplyTest, RepliesThatDoNotFitThePieceFailTheRead) {
  InodeRef ino = Open(MakeFile("/f", kChunk, Pattern(50000, 1)));
  const std::string block(8192, 'x');
  struct Case {
    const char* what;
    uint32_t count;
    std::vector<std::string> blocks;  // plain payloads
    std::string data;
  };
  const Case cases[] = {
      {"a count beyond the blocks", 16384, {block}, block},
      {"a count beyond the request", 3 * 8192, {block, block, block}, block + block + block},
      {"a block longer than its vector", 8192, {block + "y"}, block + "y"},
      {"more bytes than the blocks say", 8192, {block}, block + "zz"},
      {"blocks promised but not sent", 8192, {block}, ""},
  };
  for (const Case& c : cases) {
    ReadFileResponse r;
    r.set_status(0);
    r.set_count(c.count);
    r.set_isremote(true);
    for (const std::string& b : c.blocks) AddBlock(&r, b, 0);
    AnswerReads(r, c.data);
    std::string got;
    EXPECT_EQ(Read(ino.get(), 0, 16384, &got), -EIO) << c.what;
    for (int i = 0; i < cluster_->size(); i++) cluster_->node(i).faults().Clear();
  }
}

TEST_F(ReadReplyTest, EncryptedLengthsAndCompressedBlocksAreChecked) {
  InodeRef ino = Open(MakeFile("/f", kChunk, Pattern(50000, 2)));
  ReadFileResponse r;
  r.set_status(0);
  r.set_count(8192);
  r.set_isremote(true);
  // A block that claims compression but does not unpack: its checksum is
  // right, so only the unpacking can tell.
  std::string garbage(100, '\xff');
  AddBlock(&r, garbage, 0, true);
  AnswerReads(r, garbage);
  std::string got;
  EXPECT_EQ(Read(ino.get(), 0, 8192, &got), -EIO);

  ReadFileResponse e;
  e.set_status(0);
  e.set_count(100);
  e.set_isremote(true);
  AddBlock(&e, std::string(100, 'a'), 0);
  e.mutable_datakey()->set_key(std::string(32, 'k'));
  e.set_encryptedlength(500);  // not what is sent
  AnswerReads(e, std::string(132, 'c'));
  EXPECT_EQ(Read(ino.get(), 0, 100, &got), -EIO);
}

TEST_F(ReadReplyTest, AllocationsWithoutAUsableFidFail) {
  FidMsg f = MakeFile("/f", kChunk, Pattern(1000, 3));
  InodeRef ino = Open(f);
  FidMsg fid;
  ASSERT_EQ(client_->AllocateFid(ino.get(), 4, &fid), 0);
  EXPECT_EQ(fid.cid(), chunkCid_);
  auto reply = [](AllocateFidResponse resp) {
    return standin::Fault::Answer(
        [resp](const standin::Request&, std::shared_ptr<standin::Responder> r) { r->Reply(resp); });
  };
  AllocateFidResponse none;
  none.set_status(0);
  OnAllNodes(AllocateFidProc, reply(none));
  FidMsg untouched;
  EXPECT_EQ(client_->AllocateFid(ino.get(), 5, &untouched), EIO);
  AllocateFidResponse zero = none;
  *zero.mutable_fid() = FidMsg();
  zero.mutable_fid()->set_cinum(9);
  OnAllNodes(AllocateFidProc, reply(zero));
  EXPECT_EQ(client_->AllocateFid(ino.get(), 5, &untouched), EIO);
  EXPECT_EQ(untouched.cid(), 0u);
  EXPECT_EQ(untouched.cinum(), 0u);
}

TEST_F(ReadReplyTest, ALongerFidListThanAskedForFillsOnlyTheSlots) {
  InodeRef ino = Open(MakeFile("/f", kChunk, Pattern(1000, 4)));
  GetFidMapResponse many;
  many.set_status(0);
  for (uint32_t i = 0; i < 70; i++) {
    FidMsg* f = many.add_fid();
    f->set_cid(chunkCid_);
    f->set_cinum(1000 + i);
    f->set_uniq(1);
  }
  OnAllNodes(GetFidMapProc, standin::Fault::Answer(
                                [many](const standin::Request&,
                                       std::shared_ptr<standin::Responder> r) { r->Reply(many); }));
  std::vector<FidMsg> slots(11);
  slots[10].set_cinum(77);  // past the ten asked for
  uint64_t bitmap = 0;
  ASSERT_EQ(client_->FetchFidsForChunks(ino.get(), 0, 10, slots.data(), &bitmap), 0);
  EXPECT_EQ(bitmap, (uint64_t{1} << 10) - 1);
  EXPECT_EQ(slots[9].cinum(), 1009u);
  EXPECT_EQ(slots[10].cinum(), 77u);
}

TEST_F(ReadReplyTest, FidMapsNameTheServersOfTheChunkThatHoldsAnOffset) {
  FidMsg f = MakeFile("/f", kChunk, Pattern(kChunk + 1000, 8));
  ASSERT_EQ(cluster_->PutFileBytes(f, 3 * kChunk, "end"), 0);
  InodeRef ino = Open(f);
  struct Case {
    uint64_t offset;
    uint32_t cid;  // of the fid given
    size_t servers;
  };
  const Case cases[] = {
      {1000, f.cid(), 3},          // the primary fid: the file's container on three nodes
      {kChunk + 5, chunkCid_, 2},  // a chunk in its own container on two
      {2 * kChunk, 0, 0},          // a chunk without storage
  };
  for (const Case& c : cases) {
    std::vector<char*> hosts;
    std::vector<uint16_t> ports;
    const char* master = nullptr;
    uint16_t masterPort = 0;
    FidMsg got;
    EXPECT_EQ(client_->GetFidMap(ino.get(), c.offset, &hosts, &ports, &master, &masterPort, &got),
              0);
    EXPECT_EQ(got.cid(), c.cid) << c.offset;
    EXPECT_EQ(hosts.size(), c.servers) << c.offset;
    EXPECT_EQ(ports.size(), c.servers) << c.offset;
    for (char* h : hosts) free(h);
  }
}

TEST_F(ReadReplyTest, AReadByNameMakesTheFilesInode) {
  const std::string data = Pattern(70000, 5);
  auto dir = cluster_->files().MakeDir("/dir");
  ASSERT_TRUE(dir);
  FidMsg f = MakeFile("/dir/g", 0, data);
  FidMsg dirFid = *dir;
  ReadBuffer buf(60000, 20000);
  bool eof = false;
  uint64_t local = 0;
  Inode* made = nullptr;
  int n =
      client_->ReadRPC(nullptr, 60000, 20000, 0, static_cast<int>(buf.iov.size()), buf.iov.data(),
                       &eof, nullptr, &local, &dirFid, "g", 0, &made, nullptr, nullptr);
  ASSERT_EQ(n, 10000);
  EXPECT_TRUE(SameBytes(buf.Got(n), data.substr(60000)));
  EXPECT_TRUE(eof);
  ASSERT_NE(made, nullptr);
  InodeRef held = InodeRef::Adopt(&client_->itab(), made);
  EXPECT_EQ(held->primaryFid().cinum(), f.cinum());
  EXPECT_EQ(held->FileSize(), data.size());
}

TEST_F(ReadReplyTest, AnOffloadReadStoresNoMoreRecordsThanItHasRoomFor) {
  InodeRef ino = Open(MakeFile("/f", kChunk, Pattern(5 * 8192, 6)));
  ReadBuffer buf(0, 5 * 8192);
  bool eof = false;
  uint64_t local = 0;
  VcdAttr vcds[3];
  vcds[2].set_len(4242);
  int numVcds = -1;
  int n =
      client_->ReadRPC(ino.get(), 0, 5 * 8192, 0, static_cast<int>(buf.iov.size()), buf.iov.data(),
                       &eof, nullptr, &local, nullptr, nullptr, 0, nullptr, vcds, &numVcds, 2);
  EXPECT_EQ(n, 5 * 8192);
  EXPECT_EQ(numVcds, 2);
  EXPECT_EQ(vcds[2].len(), 4242u);
}

TEST_F(ReadReplyTest, AStaleHintIsReplacedByTheChunksNewFid) {
  FidMsg f = MakeFile("/f", kChunk, Pattern(2 * kChunk, 10));
  InodeRef ino = Open(f);
  SecondaryFid hint;
  std::string got;
  ASSERT_EQ(Read(ino.get(), kChunk, 100, &got, nullptr, &hint), 100);
  ASSERT_EQ(hint.chunkIdx, 1u);
  // Chunk 1 dropped by a truncation and written again: the hint's fid is
  // stale.
  SetattrMsg cut;
  cut.set_size(kChunk);
  ASSERT_TRUE(cluster_->files().Change(f, cut));
  const std::string fresh = Pattern(kChunk, 11);
  ASSERT_EQ(cluster_->PutFileBytes(f, kChunk, fresh, setup_.compressor), 0);
  ASSERT_EQ(Read(ino.get(), kChunk, 100, &got, nullptr, &hint), 100);
  EXPECT_TRUE(SameBytes(got, fresh.substr(0, 100)));
  // The next read goes straight to the new fid.
  const uint32_t proc = client_->useMCProc() ? FileReadMCProc : FileReadProc;
  const int reads = Calls(proc), fetches = Calls(GetFidMapProc);
  ASSERT_EQ(Read(ino.get(), kChunk + 200, 100, &got, nullptr, &hint), 100);
  EXPECT_TRUE(SameBytes(got, fresh.substr(200, 100)));
  EXPECT_EQ(Calls(proc) - reads, 1);
  EXPECT_EQ(Calls(GetFidMapProc) - fetches, 0);
}

TEST_F(ReadReplyTest, EveryStaleReplyAndEveryDamagedPieceIsTraced) {
  InodeRef ino = Open(MakeFile("/f", kChunk, Pattern(kChunk + 20000, 12)));
  auto count = [](const std::string& s, const std::string& what) {
    int n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) n++;
    return n;
  };
  ReadFileResponse stale;
  stale.set_status(ESTALE);
  AnswerReads(stale, "");
  std::string traced = ClientTraces([&] {
    std::string got;
    EXPECT_EQ(Read(ino.get(), kChunk, 100, &got), -ESTALE);
  });
  EXPECT_EQ(count(traced, "Got ESTALE, deleting fid"), 2) << traced;
  EXPECT_EQ(count(traced, "Got ESTALE, retry-ing read"), 1) << traced;
  // A remote try names the server it asks.
  EXPECT_EQ(count(traced, "len 100 node 127."), 2) << traced;
  for (int i = 0; i < cluster_->size(); i++) cluster_->node(i).faults().Clear();

  const uint32_t proc = client_->useMCProc() ? FileReadMCProc : FileReadProc;
  OnAllNodes(proc, standin::Fault::Damage(standin::Fault::Part::kData));
  traced = ClientTraces([&] {
    std::string got;
    EXPECT_EQ(Read(ino.get(), kChunk, 100, &got), -EIO);
  });
  EXPECT_EQ(count(traced, "CRC FAILURE pfid"), 2) << traced;
}

}  // namespace
}  // namespace tyrn::fs::testing

namespace tyrn::fs::testing {
namespace {

class CallerPagesTest : public ReadTest {
 protected:
  void SetUp() override { Start({"LocalPlain", true, 0, false}); }
};

TEST_F(CallerPagesTest, DataWithoutBlockRecordsSentToALocalTryReachesTheCaller) {
  InodeRef ino = Open(MakeFile("/f", 256 << 10, Pattern(40000, 13)));
  const std::string sent = Pattern(20000, 14);
  ReadFileResponse r;
  r.set_status(0);
  r.set_count(static_cast<uint32_t>(sent.size()));
  r.set_isremote(true);
  auto answer = [r, sent](const standin::Request&, std::shared_ptr<standin::Responder> out) {
    out->Reply(r, sent);
  };
  OnAllNodes(FileReadMCProc, standin::Fault::Answer(answer));
  OnAllNodes(FileReadProc, standin::Fault::Answer(answer));
  std::string got;
  ASSERT_EQ(Read(ino.get(), 100, 20000, &got), 20000);
  EXPECT_TRUE(SameBytes(got, sent));
}

TEST_F(CallerPagesTest, ALocalTryAnsweredWithFewerBytesThanItsCountFails) {
  InodeRef ino = Open(MakeFile("/f", 256 << 10, Pattern(40000, 15)));
  struct Case {
    const char* what;
    std::string sent;
  };
  const Case cases[] = {
      {"ten bytes for a count of 20000", Pattern(10, 16)},
      {"no data for a count of 20000", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReadFileResponse r;
    r.set_status(0);
    r.set_count(20000);
    r.set_isremote(true);
    auto answer = [r, sent = c.sent](const standin::Request&,
                                     std::shared_ptr<standin::Responder> out) {
      out->Reply(r, sent);
    };
    OnAllNodes(FileReadMCProc, standin::Fault::Answer(answer));
    OnAllNodes(FileReadProc, standin::Fault::Answer(answer));
    std::string got;
    EXPECT_EQ(Read(ino.get(), 100, 20000, &got), -EIO) << "pool bytes were counted as data";
    for (int i = 0; i < cluster_->size(); i++) cluster_->node(i).faults().Clear();
  }
}

TEST_F(CallerPagesTest, AServerOnThisNodeWritesIntoTheCallersPoolPages) {
  const std::string data = Pattern(40000, 7);
  InodeRef ino = Open(MakeFile("/f", 256 << 10, data));
  Shmem* pool = ProcessShmem();
  std::vector<iovec> pages(3);
  ASSERT_TRUE(pool->AllocIov(pages));
  // From offset 8292: block 0 starts 100 bytes into its page.
  std::vector<iovec> iov = pages;
  iov[0].iov_len = 8192 - 100;
  iov[2].iov_len = 8292 + 20000 - 3 * 8192;
  bool eof = false;
  uint64_t local = 0;
  int n = client_->ReadRPC(ino.get(), 8292, 20000, 0, 3, iov.data(), &eof, nullptr, &local, nullptr,
                           nullptr, 0, nullptr, nullptr, nullptr);
  ASSERT_EQ(n, 20000);
  EXPECT_EQ(local, 20000u);
  EXPECT_EQ(iov[0].iov_base, static_cast<char*>(pages[0].iov_base) + 100);
  std::string got;
  for (const iovec& v : iov) got.append(static_cast<const char*>(v.iov_base), v.iov_len);
  EXPECT_TRUE(SameBytes(got, data.substr(8292, 20000)));
  pool->FreeIov(pages);
}

}  // namespace
}  // namespace tyrn::fs::testing

namespace tyrn::fs::testing {
namespace {

class OlderProcedureTest : public ReadTest {
 protected:
  void SetUp() override { Start({"RemoteLz4", false, 2, false}); }
};

TEST_F(OlderProcedureTest, AServerThatRejectsTheNewerFormIsReadThroughTheOlderOne) {
  const std::string data = Pattern(300000, 9);
  InodeRef ino = Open(MakeFile("/f", 256 << 10, data));
  OnAllNodes(FileReadMCProc, standin::Fault::Reject());
  std::string got;
  ASSERT_EQ(Read(ino.get(), 70000, 200000, &got), 200000);
  // The older form carries LZF at most: the LZ4 blocks come unpacked.
  EXPECT_TRUE(SameBytes(got, data.substr(70000, 200000)));
  EXPECT_EQ(Calls(FileReadMCProc), 1);
  EXPECT_GE(Calls(FileReadProc), 1);
  EXPECT_FALSE(client_->useMCProc());
}

}  // namespace
}  // namespace tyrn::fs::testing
