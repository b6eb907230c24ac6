#include "fs/client/vardel/cc/producer/bufferpool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace tyrn::fs {
namespace {

TEST(BufferPoolTest, SizesFollowTheSettingWithinItsBounds) {
  struct Case {
    int64_t setting;
    uint32_t pool;
    uint32_t threshold;
    uint32_t grant;
  };
  const Case cases[] = {
      {5000, 10240, 7168, 2072},
      {-1, 10240, 7168, 2072},
      {100000, 100000, 70000, 29000},
      // 4 GiB taken modulo 2^32 would make a pool of 10240 bytes.
      {int64_t{4} << 30, 2147483647, 1503238552, 644244095},
      {int64_t{1} << 40, 2147483647, 1503238552, 644244095},
  };
  for (const Case& c : cases) {
    BufferPool p;
    p.SetMaxPoolSz(c.setting);
    EXPECT_EQ(p.maxSz(), c.pool) << c.setting;
    EXPECT_EQ(p.forceFlushThreshSz(), c.threshold) << c.setting;
    EXPECT_EQ(p.maxGrantSz(), c.grant) << c.setting;
  }
}

TEST(BufferPoolTest, ClaimsMoveToBatchesAndComeBack) {
  BufferPool p;
  p.SetMaxPoolSz(5000);
  BufferPoolClaim rec;
  ASSERT_EQ(p.GetClaimForRecord(100000, &rec), 0);
  EXPECT_EQ(rec.claimSz_, 2072u);  // the largest grant, whatever the record's size
  BufferPoolClaim batch;
  EXPECT_EQ(p.TransferRecordClaimToBatch(&rec, &batch), 2072u);
  EXPECT_TRUE(rec.empty());
  EXPECT_EQ(batch.myPool_, &p);
  EXPECT_EQ(p.BytesUsed(), 2072u);
  BufferPoolClaim none;
  p.ReleaseClaim(&none);
  EXPECT_EQ(p.BytesUsed(), 2072u);
  p.ReleaseClaim(&batch);
  EXPECT_EQ(p.BytesUsed(), 0u);
  EXPECT_TRUE(batch.empty());
}

// Pool 10240, largest grant 2072: full after four largest grants, 1852
// and 100.
TEST(BufferPoolTest, WaitersAreGrantedOldestFirst) {
  BufferPool p;
  p.SetMaxPoolSz(5000);
  BufferPoolClaim held[6];
  for (int i = 0; i < 4; i++) ASSERT_EQ(p.GetClaimForRecord(2072, &held[i]), 0);
  ASSERT_EQ(p.GetClaimForRecord(1852, &held[4]), 0);
  ASSERT_EQ(p.GetClaimForRecord(100, &held[5]), 0);
  ASSERT_EQ(p.BytesUsed(), 10240u);

  BufferPoolClaim large;
  BufferPoolClaim small;
  std::thread a([&] { p.GetClaimForRecord(1952, &large); });
  while (p.NumWaiters() < 1) std::this_thread::yield();
  std::thread b([&] { p.GetClaimForRecord(100, &small); });
  while (p.NumWaiters() < 2) std::this_thread::yield();

  // 100 bytes free would fit the small claim, but it waits behind the
  // large one.
  p.ReleaseClaim(&held[5]);
  EXPECT_EQ(p.NumWaiters(), 2);
  EXPECT_EQ(p.BytesUsed(), 10140u);
  // The large one fits now, and takes what the small one would need.
  p.ReleaseClaim(&held[4]);
  a.join();
  EXPECT_EQ(large.claimSz_, 1952u);
  EXPECT_EQ(p.NumWaiters(), 1);
  EXPECT_TRUE(small.empty());
  p.ReleaseClaim(&held[0]);
  b.join();
  EXPECT_EQ(small.claimSz_, 100u);
  EXPECT_EQ(p.BytesUsed(), 3u * 2072u + 1952u + 100u);
  for (BufferPoolClaim* c : {&held[1], &held[2], &held[3], &large, &small}) p.ReleaseClaim(c);
  EXPECT_EQ(p.BytesUsed(), 0u);
}

}  // namespace
}  // namespace tyrn::fs
