// Reads through ReadRPC over every set-up of the data path: local and
// remote, each compression, plain and with wire security.
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/proto/fileserver.pb.h"
#include "tests/client/data/read_fixture.h"

namespace tyrn::fs::testing {
namespace {

constexpr uint64_t kChunk = 256 << 10;
constexpr uint32_t kLzf = 1, kLz4 = 2, kZlib = 3;

class ReadSetupTest : public ReadTest, public ::testing::WithParamInterface<DataSetup> {
 protected:
  void SetUp() override { Start(GetParam()); }
};

TEST_P(ReadSetupTest, RangesReadBackAcrossThePrimaryFidAndChunks) {
  const std::string data = Pattern(3 * kChunk + 5000, 1);
  FidMsg f = MakeFile("/f", kChunk, data);
  InodeRef ino = Open(f);
  std::vector<FidMsg> chunks = cluster_->blocks().ChunkFids(f, 1, 1);
  ASSERT_EQ(chunks.size(), 1u);
  EXPECT_EQ(chunks[0].cid(), chunkCid_);
  auto block = cluster_->blocks().Block(chunks[0], 65536 + 8192);
  ASSERT_TRUE(block);
  EXPECT_EQ(block->form.compressed, setup_.compressor != 0);
  struct Range {
    uint64_t start;
    uint32_t len;
  };
  const Range ranges[] = {
      {0, 100},                                 // inside the primary fid
      {65000, 10000},                           // across the primary fid's end
      {kChunk - 3000, 9000},                    // across a chunk boundary
      {70000 + 13, 3 * 8192 + 77},              // starts and ends inside blocks
      {0, static_cast<uint32_t>(data.size())},  // the whole file
      {2 * kChunk + 8192, 8192},                // one whole block
  };
  for (const Range& r : ranges) {
    std::string got;
    bool eof = true;
    ASSERT_EQ(Read(ino.get(), r.start, r.len, &got, &eof), static_cast<int>(r.len))
        << r.start << "+" << r.len;
    EXPECT_TRUE(SameBytes(got, data.substr(r.start, r.len))) << r.start << "+" << r.len;
    EXPECT_FALSE(eof);
  }
}

TEST_P(ReadSetupTest, ReadsStopAtTheEndOfTheFile) {
  const std::string data = Pattern(kChunk + 12345, 2);
  InodeRef ino = Open(MakeFile("/f", kChunk, data));
  std::string got;
  bool eof = false;
  ASSERT_EQ(Read(ino.get(), kChunk, 65536, &got, &eof), 12345);
  EXPECT_TRUE(SameBytes(got, data.substr(kChunk)));
  EXPECT_TRUE(eof);
  int before = Calls(FileReadMCProc) + Calls(FileReadProc);
  EXPECT_EQ(Read(ino.get(), data.size(), 100, &got, &eof), 0);
  EXPECT_TRUE(eof);
  EXPECT_EQ(Calls(FileReadMCProc) + Calls(FileReadProc), before) << "nothing to ask for";
}

TEST_P(ReadSetupTest, HolesReadAsZerosUpToTheEndOfTheFile) {
  FidMsg f = MakeFile("/f", kChunk, Pattern(1000, 3));
  const std::string tail = Pattern(20000, 4);
  ASSERT_EQ(cluster_->PutFileBytes(f, 3 * kChunk, tail, setup_.compressor), 0);
  // Chunks 0 to 2 have no storage; the file ends 20000 bytes into chunk 3.
  InodeRef ino = Open(f);
  std::string got;
  bool eof = true;
  ASSERT_EQ(Read(ino.get(), kChunk - 100, 300, &got, &eof), 300);
  EXPECT_TRUE(SameBytes(got, std::string(300, '\0')));
  EXPECT_FALSE(eof);
  ASSERT_EQ(Read(ino.get(), 3 * kChunk - 10, 30, &got), 30);
  EXPECT_TRUE(SameBytes(got, std::string(10, '\0') + tail.substr(0, 20)));

  // A hole that the file ends in is counted only up to the end.
  SetattrMsg cut;
  cut.set_size(3 * kChunk - 1000);
  ASSERT_TRUE(cluster_->files().Change(f, cut));
  InodeRef again = Open(f);
  ASSERT_EQ(Read(again.get(), 2 * kChunk, 300000, &got, &eof), static_cast<int>(kChunk - 1000));
  EXPECT_TRUE(SameBytes(got, std::string(kChunk - 1000, '\0')));
  EXPECT_TRUE(eof);
}

TEST_P(ReadSetupTest, AReadOfAChunkDroppedByTruncationFindsItsNewFid) {
  const std::string data = Pattern(2 * kChunk, 5);
  FidMsg f = MakeFile("/f", kChunk, data);
  InodeRef ino = Open(f);
  std::string got;
  ASSERT_EQ(Read(ino.get(), kChunk, 100, &got), 100);
  // Cut to the first chunk and written again: chunk 1 has a new fid, and
  // its old one is stale.
  SetattrMsg cut;
  cut.set_size(kChunk);
  ASSERT_TRUE(cluster_->files().Change(f, cut));
  const std::string fresh = Pattern(kChunk, 6);
  ASSERT_EQ(cluster_->PutFileBytes(f, kChunk, fresh, setup_.compressor), 0);
  ASSERT_EQ(Read(ino.get(), kChunk, 100, &got), 100);
  EXPECT_TRUE(SameBytes(got, fresh.substr(0, 100)));
}

TEST_P(ReadSetupTest, ADamagedReplyIsReadAgainOnceAndThenFails) {
  if (setup_.local) GTEST_SKIP() << "a local read's data does not travel in the reply";
  const std::string data = Pattern(100000, 7);
  InodeRef ino = Open(MakeFile("/f", kChunk, data));
  uint32_t proc = client_->useMCProc() ? FileReadMCProc : FileReadProc;
  OnAllNodes(proc, standin::Fault::Damage(standin::Fault::Part::kData), 1, 1);
  std::string got;
  ASSERT_EQ(Read(ino.get(), 70000, 20000, &got), 20000);
  EXPECT_TRUE(SameBytes(got, data.substr(70000, 20000)));
  int before = Calls(proc);
  OnAllNodes(proc, standin::Fault::Damage(standin::Fault::Part::kData), 0, 1000);
  EXPECT_EQ(Read(ino.get(), 70000, 20000, &got), -EIO);
  EXPECT_EQ(Calls(proc) - before, 2);
}

TEST_P(ReadSetupTest, LocalBytesCountOnlyWhatCameThroughThePagePool) {
  const std::string data = Pattern(150000, 8);
  InodeRef ino = Open(MakeFile("/f", kChunk, data));
  std::string got;
  uint64_t local = 99;
  ASSERT_EQ(Read(ino.get(), 1000, 140000, &got, nullptr, nullptr, &local), 140000);
  EXPECT_TRUE(SameBytes(got, data.substr(1000, 140000)));
  EXPECT_EQ(local, setup_.local ? 140000u : 0u);
}

const DataSetup kSetups[] = {
    {"RemotePlain", false, 0, false},     {"RemoteLzf", false, kLzf, false},
    {"RemoteLz4", false, kLz4, false},    {"RemoteZlib", false, kZlib, false},
    {"LocalPlain", true, 0, false},       {"LocalLzf", true, kLzf, false},
    {"LocalLz4", true, kLz4, false},      {"LocalZlib", true, kZlib, false},
    {"SecurePlain", false, 0, true},      {"SecureLzf", false, kLzf, true},
    {"SecureLz4", false, kLz4, true},     {"SecureZlib", false, kZlib, true},
    {"SecureLocalLz4", true, kLz4, true},
};

INSTANTIATE_TEST_SUITE_P(Setups, ReadSetupTest, ::testing::ValuesIn(kSetups),
                         [](const ::testing::TestParamInfo<DataSetup>& i) {
                           return std::string(i.param.name);
                         });

}  // namespace
}  // namespace tyrn::fs::testing
