#include "fs/common/iov_array.h"

#include <gtest/gtest.h>

#include <cstring>

namespace tyrn::fs {
namespace {

TEST(IovArrayTest, GrowsByEightAndClearKeepsTheCapacity) {
  IovArray iovs;
  EXPECT_EQ(iovs.capacity(), 8);
  for (int i = 0; i < 9; i++) iovs.AddIov(100 + i);
  EXPECT_EQ(iovs.capacity(), 16);
  ASSERT_EQ(iovs.niovs(), 9);
  for (int i = 0; i < 9; i++) {
    ASSERT_EQ(iovs.iovs()[i].iov_len, static_cast<size_t>(100 + i));
    std::memset(iovs.iovs()[i].iov_base, i, 100 + i);  // each buffer is whole
  }
  iovs.Clear();
  EXPECT_EQ(iovs.niovs(), 0);
  EXPECT_EQ(iovs.capacity(), 16);
  iovs.AddIov(1);
  EXPECT_EQ(iovs.vectors().size(), 1u);
}

TEST(IovArrayTest, TakenBufferBelongsToTheCallerAndLeavesAnEmptyVector) {
  IovArray iovs;
  iovs.AddIov(4);
  iovs.AddIov(4);
  std::memcpy(iovs.iovs()[1].iov_base, "data", 4);
  std::unique_ptr<char[]> taken = iovs.TakeBuffer(1);
  EXPECT_EQ(std::memcmp(taken.get(), "data", 4), 0);
  EXPECT_EQ(iovs.iovs()[1].iov_base, nullptr);
  EXPECT_EQ(iovs.iovs()[1].iov_len, 0u);
  EXPECT_EQ(iovs.niovs(), 2);
  iovs.Clear();  // frees only what it still owns
}

}  // namespace
}  // namespace tyrn::fs
