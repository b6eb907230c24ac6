#include "fs/client/fileclient/cc/cache/mirror_copies.h"

#include <gtest/gtest.h>

#include <vector>

namespace tyrn::fs {
namespace {

TEST(MirrorCopiesTest, CopiesBehindTheNewestByMoreThanAnHourAreLeftOut) {
  constexpr uint64_t kNewest = 10'000'000;
  std::vector<MirrorCopy> copies = {
      {2049, kNewest - 3'600'001}, {2050, kNewest - 3'600'000}, {2051, kNewest}, {2052, 0}};
  std::vector<MirrorCopy> fresh = FreshMirrorCopies(copies);
  ASSERT_EQ(fresh.size(), 2u);
  EXPECT_EQ(fresh[0].rootCid, 2050u) << "the order given is kept";
  EXPECT_EQ(fresh[1].rootCid, 2051u);
  EXPECT_TRUE(FreshMirrorCopies({}).empty());
}

}  // namespace
}  // namespace tyrn::fs
