#include "fs/common/arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace tyrn::fs {
namespace {

uintptr_t Addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

TEST(ArenaTest, BlockSizeIsAtMost4096AndReturnsTo4096AfterFreeMem) {
  EXPECT_EQ(Arena(ArenaDbg::TagPut, 8192).blockSize(), 4096);
  Arena small(ArenaDbg::TagSpill, 1024);
  EXPECT_EQ(small.blockSize(), 1024);
  small.Allocate(10);
  EXPECT_EQ(small.blocksMemSz(), 1024u);
  small.FreeMem();
  EXPECT_EQ(small.blocksMemSz(), 0u);
  small.Allocate(10);
  EXPECT_EQ(small.blocksMemSz(), 4096u);
}

TEST(ArenaTest, SmallRequestsFillABlockBeforeTakingTheNext) {
  Arena arena;
  char* first = arena.Allocate(40);
  for (int i = 1; i < 102; i++) {
    EXPECT_EQ(arena.Allocate(40), first + 40 * i);
  }
  EXPECT_EQ(arena.blocksMemSz(), 4096u);
  for (int i = 102; i < 120; i++) arena.Allocate(40);
  EXPECT_EQ(arena.blocksMemSz(), 8192u);
}

TEST(ArenaTest, LargeRequestGetsItsOwnBlockAndTheCurrentBlockStays) {
  Arena arena;
  char* small = arena.Allocate(10);
  for (int i = 0; i < 3; i++) arena.Allocate(1000);  // 1086 bytes left
  char* large = arena.Allocate(2000);
  EXPECT_EQ(arena.blocksMemSz(), 4096u + 2000u);
  EXPECT_EQ(arena.Allocate(10), small + 3010);
  std::memset(large, 0xAB, 2000);  // all of it is ours
  // A large request that fits the current block is served from it.
  EXPECT_EQ(arena.Allocate(1050), small + 3020);
  EXPECT_EQ(arena.blocksMemSz(), 4096u + 2000u);
  // Larger than a small arena's block: also a block of its own.
  Arena tiny(ArenaDbg::TagMisc, 64);
  tiny.Allocate(100);
  EXPECT_EQ(tiny.blocksMemSz(), 100u);
}

TEST(ArenaTest, AlignedAllocationSkipsToTheNextMultipleOfEight) {
  Arena arena;
  char* start = arena.Allocate(3);
  EXPECT_EQ(Addr(start) % 8, 0u);  // a block starts aligned
  char* aligned = arena.AllocateAligned(8);
  EXPECT_EQ(aligned, start + 8);
  EXPECT_EQ(arena.Allocate(1), start + 16);
  // No room left for padding and request: a new block, still aligned.
  arena.Allocate(4096 - 17 - 4);
  char* fresh = arena.AllocateAligned(8);
  EXPECT_EQ(Addr(fresh) % 8, 0u);
  EXPECT_EQ(arena.blocksMemSz(), 8192u);
  EXPECT_EQ(Addr(arena.AllocateAligned(1500)) % 8, 0u);
}

TEST(ArenaTest, ZeroBytesReturnNullAndChangeNothing) {
  Arena arena;
  EXPECT_EQ(arena.Allocate(0), nullptr);
  EXPECT_EQ(arena.AllocateAligned(0), nullptr);
  EXPECT_EQ(arena.blocksMemSz(), 0u);
  char* p = arena.Allocate(1);
  EXPECT_EQ(arena.Allocate(0), nullptr);
  EXPECT_EQ(arena.Allocate(1), p + 1);
}

TEST(ArenaTest, AccountingCountsLiveArenasAndBytesPerTagWhenEnabled) {
  ArenaDbg::MemDebugEnabled = true;
  const int64_t arenas = ArenaDbg::AllocCnt[ArenaDbg::TagVardel];
  const int64_t bytes = ArenaDbg::AllocByteCnt[ArenaDbg::TagVardel];
  {
    Arena arena(ArenaDbg::TagVardel);
    arena.Allocate(10);
    arena.Allocate(4090);
    EXPECT_EQ(ArenaDbg::AllocCnt[ArenaDbg::TagVardel], arenas + 1);
    EXPECT_EQ(ArenaDbg::AllocByteCnt[ArenaDbg::TagVardel], bytes + 4096 + 4090);
    arena.FreeMem();
    EXPECT_EQ(ArenaDbg::AllocByteCnt[ArenaDbg::TagVardel], bytes);
    arena.Allocate(1);
  }
  EXPECT_EQ(ArenaDbg::AllocCnt[ArenaDbg::TagVardel], arenas);
  EXPECT_EQ(ArenaDbg::AllocByteCnt[ArenaDbg::TagVardel], bytes);
  ArenaDbg::MemDebugEnabled = false;
  { Arena(ArenaDbg::TagVardel).Allocate(1); }
  EXPECT_EQ(ArenaDbg::AllocCnt[ArenaDbg::TagVardel], arenas);
  EXPECT_STREQ(ArenaDbg::Names[ArenaDbg::TagVardel], "TagVardel");
  EXPECT_STREQ(ArenaDbg::Names[ArenaDbg::TagMax], "TagMax");
}

TEST(ArenaTest, GrowingArenaDoublesItsBlocksUpToTheLimit) {
  Arena arena(ArenaDbg::TagPrefetchScanner, Arena::Growth::kGeometric);
  size_t expected = 0;
  for (int32_t size = 4096; size <= Arena::kMaxGrownBlock; size *= 2) {
    expected += static_cast<size_t>(size);
    // A request of a quarter block fills a block in four.
    for (int i = 0; i < 4; i++) arena.Allocate(static_cast<size_t>(size) / 4);
    EXPECT_EQ(arena.blockSize(), size);
    EXPECT_EQ(arena.blocksMemSz(), expected);
  }
  arena.Allocate(Arena::kMaxGrownBlock / 4);
  EXPECT_EQ(arena.blockSize(), Arena::kMaxGrownBlock);
  // Larger than a quarter of the block: a block of its own.
  Arena fresh(ArenaDbg::TagMisc, Arena::Growth::kGeometric);
  fresh.Allocate(2000);
  EXPECT_EQ(fresh.blocksMemSz(), 2000u);
}

TEST(ArenaTest, RewindKeepsTheLargestBlockAndServesTheNextUseFromIt) {
  Arena arena(ArenaDbg::TagPrefetchScanner, Arena::Growth::kGeometric);
  for (int i = 0; i < 20; i++) arena.Allocate(1000);  // blocks of 4, 8 and 16 KiB
  EXPECT_EQ(arena.blocksMemSz(), 4096u + 8192u + 16384u);
  arena.Rewind();
  EXPECT_EQ(arena.blocksMemSz(), 16384u);
  char* first = arena.Allocate(1000);
  for (int i = 1; i < 16; i++) EXPECT_EQ(arena.Allocate(1000), first + 1000 * i);
  EXPECT_EQ(arena.blocksMemSz(), 16384u);
  arena.Allocate(1000);  // the next block grows on from the one kept
  EXPECT_EQ(arena.blocksMemSz(), 16384u + 32768u);
  // A fixed arena keeps its block size.
  Arena fixed;
  for (int i = 0; i < 5; i++) fixed.Allocate(1000);
  fixed.Rewind();
  EXPECT_EQ(fixed.blocksMemSz(), 4096u);
  EXPECT_EQ(fixed.blockSize(), 4096);
  Arena empty;
  empty.Rewind();
  EXPECT_EQ(empty.blocksMemSz(), 0u);
}

TEST(ArenaTest, NextLinkChainsArenas) {
  Arena a, b;
  EXPECT_EQ(a.getNext(), nullptr);
  a.setNext(&b);
  EXPECT_EQ(a.getNext(), &b);
}

}  // namespace
}  // namespace tyrn::fs
