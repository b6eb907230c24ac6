#include "fs/client/vardel/cc/producer/partitioner.h"

#include <gtest/gtest.h>

#include <string>

namespace tyrn::fs {
namespace {

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

TEST(PartitionerTest, KeysHashWithSignPropagatingShifts) {
  const std::string abc = "abc";
  EXPECT_EQ(static_cast<uint32_t>(VardelKeyHash(Bytes(abc), 3)), 0x30d3856bu);
  EXPECT_EQ(KeyPosition(Bytes(abc), 3, 3), 1);
  EXPECT_NE(VardelKeyHash(Bytes(abc), 3), VardelKeyHash(Bytes(abc), 2));
}

TEST(PartitionerTest, KeylessRecordsGoInRunsOf64) {
  struct Case {
    int64_t c;
    int position;
  };
  const Case cases[] = {{0, 0},   {63, 0},  {64, 1},  {127, 1},
                        {128, 2}, {191, 2}, {192, 0}, {192 * 5 + 70, 1}};
  for (const Case& c : cases) EXPECT_EQ(StickyPosition(c.c, 3), c.position) << c.c;
}

}  // namespace
}  // namespace tyrn::fs
