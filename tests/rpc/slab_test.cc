#include "fs/rpc/slab.h"

#include <gtest/gtest.h>

#include "fs/rpc/global_dispatch.h"
#include "fs/rpc/scratch_space.h"
#include "tests/rpc/dispatch_fixture.h"

namespace tyrn::fs::testing {
namespace {

struct Rec {
  explicit Rec(int v = 0) : value(v) {}
  ~Rec() { destroyed++; }
  Rec* next = nullptr;
  int value;
  static inline int destroyed = 0;
};

constexpr int kBigRecord = 1 << 18;  // four of them fill the free list

class SlabTest : public ::testing::Test {
 protected:
  void SetUp() override { Rec::destroyed = 0; }
};

TEST_F(SlabTest, FreedRecordsAreReusedNewestFirst) {
  Slab<Rec> slab("Rec", 3);
  EXPECT_STREQ(slab.name(), "Rec.3");
  EXPECT_EQ(slab.maxFreeCount(), BaseSlab::kMaxFreeBytes / static_cast<int>(sizeof(Rec)));
  Rec* a = slab.Alloc(1);
  Rec* b = slab.Alloc(2);
  EXPECT_EQ(slab.activeCount(), 2);
  slab.Free(a);
  slab.Free(b);
  EXPECT_EQ(slab.availCount(), 2);
  EXPECT_EQ(slab.activeCount(), 0);
  EXPECT_EQ(slab.Alloc(), b);
  EXPECT_EQ(slab.Alloc(), a);
  EXPECT_EQ(a->value, 1) << "a reused record keeps its state";
  EXPECT_EQ(slab.availCount(), 0);
  EXPECT_EQ(Rec::destroyed, 0);
  slab.Free(a);
  slab.Free(b);
}

TEST_F(SlabTest, FreeIntoAFullFreeListGivesTheRecordBack) {
  Slab<Rec> slab("Big", 0, kBigRecord);
  ASSERT_EQ(slab.maxFreeCount(), 4);
  Rec* recs[5];
  for (Rec*& r : recs) r = slab.Alloc();
  for (Rec* r : recs) slab.Free(r);
  EXPECT_EQ(slab.availCount(), 4);
  EXPECT_EQ(Rec::destroyed, 1);
}

TEST_F(SlabTest, ShrinkEmptiesTheFreeListAndKeepsActiveRecords) {
  Slab<Rec> slab("Rec", 0);
  Rec* kept = slab.Alloc();
  Rec* a = slab.Alloc();
  Rec* b = slab.Alloc();
  slab.Free(a);
  slab.Free(b);
  slab.Shrink();
  EXPECT_EQ(slab.availCount(), 0);
  EXPECT_EQ(slab.activeCount(), 1);
  EXPECT_EQ(Rec::destroyed, 2);
  slab.Free(kept);
}

TEST_F(SlabTest, SlabsAreListedPerCreatingThread) {
  Slab<Rec> first("One", 0);
  {
    Slab<Rec> second("Two", 0);
    EXPECT_EQ(BaseSlab::SlabsOf(0, 0), &second);
    EXPECT_EQ(second.next(), &first);
  }
  EXPECT_EQ(BaseSlab::SlabsOf(0, 0), &first);
}

TEST_F(SlabTest, FreeingMoreThanWasTakenIsFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Slab<Rec> slab("Rec", 0);
        Rec* r = slab.Alloc();
        slab.Free(r);
        slab.Free(r);
      },
      "activeCount_ > 0");
}

class ScratchSpaceTest : public DispatchTest {
 protected:
  void SetUp() override {
    DispatchTest::SetUp();
    BindTo(CpuQ_Rpc1);
    InitScratchSpaceSlab(1);
    slab_ = availScratchSpace.MySlab(1);
  }
  Slab<ScratchSpace>* slab_ = nullptr;
};

TEST_F(ScratchSpaceTest, SmallSpacesComeFromTheSlabAndLargeOnesNever) {
  EXPECT_EQ(slab_->name(), "ScratchSpace." + std::to_string(iid_));
  EXPECT_EQ(slab_->maxFreeCount(),
            BaseSlab::kMaxFreeBytes / static_cast<int>(sizeof(ScratchSpace) + 2048));
  ScratchSpace* small = AllocScratchSpace(1, 2048);
  EXPECT_EQ(small->sz, 2048);
  EXPECT_EQ(slab_->activeCount(), 1);
  ReleaseScratchSpace(1, small);
  EXPECT_EQ(slab_->availCount(), 1);
  EXPECT_EQ(AllocScratchSpace(1, 10), small) << "a small request reuses the freed space";
  ReleaseScratchSpace(1, small);

  ScratchSpace* large = AllocScratchSpace(1, 2049);
  EXPECT_EQ(large->sz, 2049);
  EXPECT_EQ(large->bytes().size(), 2049u);
  EXPECT_EQ(slab_->activeCount(), 0);
  ReleaseScratchSpace(1, large);
  EXPECT_EQ(slab_->availCount(), 1);
}

TEST_F(ScratchSpaceTest, EachInstanceHasItsOwnSlab) {
  int other = FreshInstance();
  Slab<ScratchSpace>* theirs = nullptr;
  std::thread([&] {
    g_Dispatch.SetMyCpuQid(CpuQ_Rpc1, other);
    InitScratchSpaceSlab(1);
    theirs = availScratchSpace.MySlab(1);
    ReleaseScratchSpace(1, AllocScratchSpace(1, 100));
  }).join();
  EXPECT_NE(theirs, slab_);
  EXPECT_EQ(theirs->objSize(), slab_->objSize());
  EXPECT_EQ(theirs->name(), "ScratchSpace." + std::to_string(other));
  EXPECT_EQ(availScratchSpace.EnsureSlab(1), slab_) << "a second start makes nothing new";
}

}  // namespace
}  // namespace tyrn::fs::testing
