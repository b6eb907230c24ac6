#include <gtest/gtest.h>

#include <string_view>
#include <vector>

#include "fs/common/cluster/topology.h"

namespace tyrn::fs {
namespace {

TEST(TopologyTest, DistanceCountsComponentsBeyondTheCommonPrefix) {
  struct Case {
    const char* a;
    const char* b;
    int distance;
  };
  const Case cases[] = {
      {"/data/rack1/n1", "/data/rack1/n1", 0},
      {"/data/rack1/n1", "/data/rack1/n2", 2},
      {"/data/rack1/n1", "/data/rack2/n7", 4},
      {"/data/rack1/n1", "/other", 4},
      {"/data/rack1", "/data/rack1/n1", 1},
      {"/data/rack1", "/data/rack10", 2},
      {"//data//rack1/", "/data/rack1", 0},
      {"/", "/a/b", 2},
      {"", "", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TopologyDistance(c.a, c.b), c.distance) << c.a << " to " << c.b;
    EXPECT_EQ(TopologyDistance(c.b, c.a), c.distance) << c.b << " to " << c.a;
  }
}

TEST(TopologyTest, OrderIsNearestFirstStableAndUnknownLast) {
  const std::vector<std::string_view> servers = {
      "",          // 0: unknown
      "/d/r2/n5",  // 1: 4
      "/d/r1/n2",  // 2: 2
      "/d/r1/n1",  // 3: 0
      "/d/r2/n6",  // 4: 4
      "",          // 5: unknown
      "/d/r1/n3",  // 6: 2
  };
  EXPECT_EQ(TopologyOrder("/d/r1/n1", servers), (std::vector<size_t>{3, 2, 6, 1, 4, 0, 5}));
  EXPECT_EQ(TopologyOrder("", servers), (std::vector<size_t>{1, 2, 3, 4, 6, 0, 5}));
  EXPECT_TRUE(TopologyOrder("/d", {}).empty());
}

}  // namespace
}  // namespace tyrn::fs
