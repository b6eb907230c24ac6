#include "fs/common/printable.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tyrn::fs {
namespace {

std::string Dump(std::string_view src, size_t dstLen) {
  char dst[64];
  std::string guard(sizeof(dst), '#');
  guard.copy(dst, sizeof(dst));
  const char* data = src.empty() ? nullptr : src.data();
  EXPECT_EQ(DumpPrintableString(data, src.size(), dst, dstLen), dst);
  // Nothing is written past dstLen.
  for (size_t i = dstLen; i < sizeof(dst); i++) EXPECT_EQ(dst[i], '#') << i;
  return dst;
}

TEST(DumpPrintableStringTest, EscapesWhatIsNotPlainAndCutsAtWholePieces) {
  struct Case {
    std::string_view src;
    size_t dstLen;
    const char* want;
  } cases[] = {
      {"a\\b", 64, "a\\x5cb"},
      {"a\\b", 3, "a"},
      {"a\\b", 5, "a"},
      {"a\\b", 6, "a\\x5c"},
      {"a\\b", 7, "a\\x5cb"},
      {"\x01", 64, "\\x01"},
      {std::string_view("k\0\xff~ ", 5), 64, "k\\x00\\xff~ "},
      {"abc", 1, ""},
      {"", 64, "(nil)"},
      {"", 4, "(ni"},
  };
  for (const auto& c : cases) EXPECT_EQ(Dump(c.src, c.dstLen), c.want) << c.src << " " << c.dstLen;
}

TEST(DumpPrintableStringTest, StringRefFormMatchesAndZeroRoomWritesNothing) {
  char dst[16];
  EXPECT_STREQ(DumpPrintableString(StringRef("x\ny", 3), dst, sizeof(dst)), "x\\x0ay");
  EXPECT_STREQ(DumpPrintableString(StringRef(), dst, sizeof(dst)), "(nil)");
  dst[0] = '#';
  DumpPrintableString("abc", 3, dst, 0);
  EXPECT_EQ(dst[0], '#');
}

}  // namespace
}  // namespace tyrn::fs
