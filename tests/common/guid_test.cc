#include "fs/common/guid.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstring>
#include <string>

#include "fs/common/murmur_hash.h"

namespace tyrn::fs {
namespace {

TEST(MurmurHashTest, MatchesThePublishedFunction) {
  std::array<uint8_t, 30> counting;
  for (size_t i = 0; i < counting.size(); i++) counting[i] = static_cast<uint8_t>(i);
  struct Case {
    const void* data;
    int len;
    uint64_t seed;
    uint64_t want;
  } cases[] = {
      {"", 0, 0, 0},
      {"a", 1, 0, 0x071717d2d36b6b11ULL},
      {"abc", 3, 0x7fffffff, 0x46bb8ac465726123ULL},
      {"abcdefgh", 8, 0, 0xafdb0257ff41aa98ULL},
      {"hello, world", 12, 0xdeadf00d, 0xada4076ba874c94dULL},
      {counting.data(), 30, 0x7fffffff, 0xe5ff3e9143694a98ULL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MurmurHash64A(c.data, c.len, c.seed), c.want) << c.len;
  }
}

TEST(GuidTest, WordsAreTheHashOfTheirPartsAndTheCreationTime) {
  const std::array<uint8_t, kGuidMacLen> mac = {0, 1, 2, 3, 4, 5};
  const timeval t = {0x08090a0b0c0d, 0x0e0f10};
  const GUID g = MakeGuid(mac, t, 0x1d1c1b1a, timeval{5, 0x1234567});
  // Hardware address, seconds, microseconds and random number, little-endian.
  const uint8_t input[30] = {0,    1,    2, 3, 4, 5, 0x0d, 0x0c, 0x0b, 0x0a, 0x09, 0x08, 0, 0, 0x10,
                             0x0f, 0x0e, 0, 0, 0, 0, 0,    0x1a, 0x1b, 0x1c, 0x1d, 0,    0, 0, 0};
  EXPECT_EQ(g.words[0], MurmurHash64A(input, sizeof(input), 0x7FFFFFFF));
  EXPECT_EQ(g.words[1], (uint64_t{5} << 24) | 0x234567);
  // A negative random number widens with its sign.
  const GUID neg = MakeGuid(mac, t, -1, timeval{5, 0});
  uint8_t negInput[30];
  std::memcpy(negInput, input, 22);
  std::memset(negInput + 22, 0xFF, 8);
  EXPECT_EQ(neg.words[0], MurmurHash64A(negInput, sizeof(negInput), 0x7FFFFFFF));
}

TEST(GuidTest, SameMicrosecondDiffersWhenTheRandomNumbersDiffer) {
  const std::array<uint8_t, kGuidMacLen> mac{};
  const timeval t = {1700000000, 123456};
  GUID a = MakeGuid(mac, t, 1, t);
  GUID b = MakeGuid(mac, t, 2, t);
  GUID c = MakeGuid(mac, t, 1, t);
  EXPECT_FALSE(GUIDEquals(&a, &b));
  EXPECT_TRUE(GUIDEquals(&a, &c));
  EXPECT_EQ(a.words[1], b.words[1]);
}

TEST(GuidTest, HashIsTheLowThirteenBitsOfTheWordSum) {
  GUID g = {{0xFFFFFFFFFFFFFFFFULL, 0x2001}};
  EXPECT_EQ(GUIDHashFunc(&g), 0u);  // the sum wraps to 0x2000
  g = {{0x1234, 0x10000}};
  EXPECT_EQ(GUIDHashFunc(&g), 0x1234u);
}

TEST(GuidTest, StringFormIsUpperCaseHexInFiveGroups) {
  char text[kGuidStringSize];
  std::memset(text, '#', sizeof(text));
  ASSERT_EQ(GenerateGuidAsString(text), 36);
  const std::string s(text);
  ASSERT_EQ(s.size(), 36u);
  for (size_t i = 0; i < s.size(); i++) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(s[i], '-') << s;
    } else {
      EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(s[i])) && !std::islower(s[i])) << s;
    }
  }
  char other[kGuidStringSize];
  GenerateGuidAsString(other);
  EXPECT_NE(s, std::string(other));
}

TEST(GuidTest, MacAddressLookupFindsOneOrReportsThatThereIsNone) {
  uint8_t mac[kGuidMacLen];
  const int rc = GetMACAddress(mac, sizeof(mac));
  EXPECT_TRUE(rc == 0 || rc == 1) << rc;
}

}  // namespace
}  // namespace tyrn::fs
