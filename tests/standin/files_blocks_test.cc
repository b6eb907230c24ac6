// The stand-in's block store as the write side and the test controls use
// it: blocks kept as sent and checked, partial blocks merged, and chunks
// dropped by truncation.
#include <cerrno>
#include <string>

#include "standin/cluster/fs_blocks.h"
#include "tests/standin/files_fixture.h"

namespace tyrn::fs::standin::testing {
namespace {

constexpr uint64_t kChunk = 256 << 10;
constexpr uint32_t kLz4 = 2;

class BlocksTest : public FilesTest {
 protected:
  void SetUp() override {
    FilesTest::SetUp();
    auto f = files().MakeFile("/f", 0644);
    ASSERT_TRUE(f);
    file_ = *f;
    SetattrMsg s;
    s.set_chunksize(kChunk);
    ASSERT_TRUE(files().Change(file_, s));
  }
  FileBlocks& blocks() { return files().blocks(); }

  FidMsg file_;
};

TEST_F(BlocksTest, ChecksumsAreLanesFromTheBlockOffset) {
  EXPECT_EQ(BlockCrc("abc", 0), 0x636261u);
  EXPECT_EQ(BlockCrc("abc", 1), 0x63626100u);
  EXPECT_EQ(BlockCrc("abc", 3), 0x61006362u);
  EXPECT_EQ(BlockCrc(std::string("\x01\x02\x03\x04", 4), 1), 0x03020104u);
  EXPECT_EQ(BlockCrc("", 2), 0u);
}

TEST_F(BlocksTest, BlocksAreKeptAsSentOnceTheirChecksumsMatch) {
  blocks().Register(file_, kChunk);
  BlockForm plain{false, 1, BlockCrc("hello", 100) ^ 1, 5};
  EXPECT_EQ(blocks().StoreBlock(file_, 100, "hello", plain), EBADE);
  plain.crc ^= 1;
  EXPECT_EQ(blocks().StoreBlock(file_, 100, "hello", plain), 0);

  FidMsg chunk = blocks().AllocateChunk(file_, 0);
  std::string page(8192, 'z');
  auto packed = CompressBlock(kLz4, page);
  ASSERT_TRUE(packed);
  BlockForm form{true, kLz4, BlockCrc(*packed, 0), 8192};
  ASSERT_EQ(blocks().StoreBlock(chunk, 65536, *packed, form), 0);
  auto stored = blocks().Block(chunk, 65536 + 10);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->form.compressed);
  EXPECT_EQ(stored->payload, *packed);
  // A compressed block must start on a block boundary.
  EXPECT_EQ(blocks().StoreBlock(chunk, 65536 + 8192 + 1, *packed, form), EINVAL);

  // Part of it written plain: unpacked, merged and kept plain.
  BlockForm part{false, 1, BlockCrc("AB", 2), 2};
  ASSERT_EQ(blocks().StoreBlock(chunk, 65536 + 2, "AB", part), 0);
  std::string want = page;
  want.replace(2, 2, "AB");
  EXPECT_EQ(blocks().ReadPlain(file_, kChunk, 65536, 8192), want);
  EXPECT_EQ(blocks().ReadPlain(file_, kChunk, 98, 8),
            std::string(2, '\0') + std::string("hello\0", 6));
}

TEST_F(BlocksTest, TruncationDropsWholeChunksAndCutsTheRest) {
  std::string data(3 * kChunk, 'q');
  ASSERT_EQ(cluster_->PutFileBytes(file_, 0, data, kLz4), 0);
  std::vector<FidMsg> before = blocks().ChunkFids(file_, 0, 64);
  ASSERT_EQ(before.size(), 3u);
  SetattrMsg cut;
  cut.set_size(kChunk + 100);
  ASSERT_TRUE(files().Change(file_, cut));
  std::vector<FidMsg> after = blocks().ChunkFids(file_, 0, 64);
  ASSERT_EQ(after.size(), 2u);
  Located loc;
  EXPECT_EQ(blocks().Locate(before[2], FileBlocks::kNotPrimary, &loc), ESTALE);
  ASSERT_EQ(blocks().Locate(before[1], FileBlocks::kNotPrimary, &loc), 0);
  EXPECT_EQ(loc.chunk, 1);
  EXPECT_EQ(loc.fileOffset, kChunk);
  // Extended again: the cut bytes read as zeros, not as what was there.
  SetattrMsg grow;
  grow.set_size(kChunk + 200);
  ASSERT_TRUE(files().Change(file_, grow));
  EXPECT_EQ(cluster_->FileBytes(file_).substr(kChunk + 90),
            std::string(10, 'q') + std::string(100, '\0'));
}

}  // namespace
}  // namespace tyrn::fs::standin::testing
