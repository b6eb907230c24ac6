#include "fs/common/decimal/decimal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tyrn::fs {
namespace {

struct Rec {
  std::vector<uint8_t> bytes;
  DecimalValue v;
  Rec(uint32_t scale, std::vector<uint8_t> b) : bytes(std::move(b)) {
    v = {scale, 0, static_cast<uint32_t>(bytes.size()), reinterpret_cast<int8_t*>(bytes.data())};
  }
};

TEST(DecimalTest, MagnitudesAndText) {
  struct Case {
    std::vector<uint8_t> bytes;
    int signum;
    int words;
    const char* text;
  } cases[] = {
      {{0x30, 0x39}, 1, 1, "0x3039"},
      {{0xFF, 0x85}, -1, 1, "-0x7b"},
      {{0xFF, 0xFF, 0xFF}, -1, 1, "-0x1"},
      {{0x80}, -1, 1, "-0x80"},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00}, -1, 1, "-0x100"},
      {{0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 1, 1, "0xffffffffffffffff"},
      {{}, 0, 0, "0x0"},
  };
  for (const Case& c : cases) {
    Rec r(2, c.bytes);
    Decimal d(&r.v);
    EXPECT_EQ(d.signum(), c.signum) << c.text;
    EXPECT_EQ(d.magnitudeLen(), c.words) << c.text;
    EXPECT_STREQ(d.AsCStr(), c.text);
  }
  std::vector<uint8_t> big(17, 0x11);
  Rec r(0, big);
  Decimal d(&r.v);
  EXPECT_EQ(d.magnitudeLen(), 3);
  EXPECT_STREQ(d.AsCStr(), "0x1111111111111111111111111111111111");
  EXPECT_STREQ(Decimal(int64_t{-1}).AsCStr(), "-0x1");
  EXPECT_STREQ(Decimal(int64_t{0}).AsCStr(), "0x0");
  char small[4];
  EXPECT_EQ(Decimal(int64_t{0x3039}).SPrint(small, sizeof(small)), 6);
  EXPECT_STREQ(small, "0x3");
}

TEST(DecimalTest, CompareToDecidesOnlyWhatItCan) {
  Decimal m5(int64_t{-5}), m3(int64_t{-3}), p5(int64_t{5});
  EXPECT_EQ(m5.CompareTo(&m3, nullptr), -1);
  EXPECT_EQ(p5.CompareTo(&m5, nullptr), 1);
  EXPECT_EQ(p5.CompareTo(&p5, nullptr), 0);
  EXPECT_EQ(p5.CompareTo(nullptr, nullptr), 1);
  Rec one(1, {10}), two(2, {0, 200});
  Decimal a(&one.v), b(&two.v);
  bool err = false;
  EXPECT_EQ(a.CompareTo(&b, &err), 1);
  EXPECT_TRUE(err);
}

}  // namespace
}  // namespace tyrn::fs
