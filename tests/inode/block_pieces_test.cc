#include "fs/client/fileclient/cc/inode/block_pieces.h"

#include <gtest/gtest.h>

#include <vector>

namespace tyrn::fs {
namespace {

constexpr uint64_t kKiB = 1024;
constexpr uint64_t kMiB = 1024 * kKiB;

struct Case {
  const char* what;
  uint64_t fileSize, chunkSize, start, len;
  bool usePrimaryFid;
  std::vector<BlockPiece> pieces;
};

bool operator==(const BlockPiece& a, const BlockPiece& b) {
  return a.offset == b.offset && a.length == b.length && a.lookupOffset == b.lookupOffset;
}

TEST(BlockRangeTest, PiecesFollowTheChunksOfTheRange) {
  const Case cases[] = {
      {"a small file is one piece at its own offset",
       1000,
       256 * kMiB,
       10,
       500,
       false,
       {{10, 500, 10}}},
      {"the first chunk's piece is located by the chunk",
       10 * kMiB,
       256 * kMiB,
       0,
       10 * kMiB,
       false,
       {{0, 10 * kMiB, 64 * kKiB}}},
      {"the primary fid's 64 KiB stand apart",
       10 * kMiB,
       256 * kMiB,
       0,
       10 * kMiB,
       true,
       {{0, 64 * kKiB, 0}, {64 * kKiB, 10 * kMiB - 64 * kKiB, 64 * kKiB}}},
      {"pieces end at chunk boundaries",
       600 * kMiB,
       256 * kMiB,
       100 * kMiB,
       300 * kMiB,
       false,
       {{100 * kMiB, 156 * kMiB, 100 * kMiB}, {256 * kMiB, 144 * kMiB, 256 * kMiB}}},
      {"a start inside the first 64 KiB without the primary fid",
       600 * kMiB,
       256 * kMiB,
       4 * kKiB,
       512 * kMiB,
       false,
       {{4 * kKiB, 256 * kMiB - 4 * kKiB, 64 * kKiB}, {256 * kMiB, 256 * kMiB, 256 * kMiB}}},
      {"small chunks force the primary-only split",
       200 * kKiB,
       64 * kKiB,
       0,
       200 * kKiB,
       false,
       {{0, 64 * kKiB, 0},
        {64 * kKiB, 64 * kKiB, 64 * kKiB},
        {128 * kKiB, 64 * kKiB, 128 * kKiB},
        {192 * kKiB, 8 * kKiB, 192 * kKiB}}},
      {"a file without chunks is one piece", 5 * kMiB, 0, 1, 3 * kMiB, false, {{1, 3 * kMiB, 1}}},
  };
  for (const Case& c : cases) {
    BlockRange r(c.fileSize, c.chunkSize, c.start, c.len, c.usePrimaryFid,
                 static_cast<int64_t>(c.pieces.size()));
    for (const BlockPiece& want : c.pieces) {
      const BlockPiece got = r.Next();
      EXPECT_TRUE(got == want) << c.what << ": got (" << got.offset << ", " << got.length << ", "
                               << got.lookupOffset << ") want (" << want.offset << ", "
                               << want.length << ", " << want.lookupOffset << ")";
    }
  }
}

TEST(BlockRangeTest, ChunksOfAtMost64KiBUseThePrimaryFid) {
  EXPECT_TRUE(BlockRange(1 * kMiB, 64 * kKiB, 0, 1, false, 1).usePrimaryFid());
  EXPECT_FALSE(BlockRange(1 * kMiB, 128 * kKiB, 0, 1, false, 1).usePrimaryFid());
}

TEST(BlockRangeTest, NothingToLocatePastTheEndOrInAnEmptyFile) {
  EXPECT_TRUE(BlockRange(0, 256 * kMiB, 0, 10, false, 1).startsPastEnd());
  EXPECT_TRUE(BlockRange(100, 256 * kMiB, 101, 10, false, 0).startsPastEnd());
  EXPECT_FALSE(BlockRange(100, 256 * kMiB, 99, 10, false, 1).startsPastEnd());
}

}  // namespace
}  // namespace tyrn::fs
