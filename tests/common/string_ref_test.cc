#include "fs/common/string_ref.h"

#include <gtest/gtest.h>

#include "fs/common/arena.h"

namespace tyrn::fs {
namespace {

TEST(StringRefTest, CmpOrdersBytesUnsignedAndShorterFirst) {
  struct Case {
    StringRef a, b;
    int want;
  } cases[] = {
      {StringRef("ab", 2), StringRef("abc", 3), -1},
      {StringRef("abc", 3), StringRef("ab", 2), 1},
      {StringRef(), StringRef(), 0},
      {StringRef(), StringRef("\0", 1), -1},
      {StringRef("\x80", 1), StringRef("\x7f", 1), 1},
      {StringRef("\x7f\xff", 2), StringRef("\x80", 1), -1},
      {StringRef("same", 4), StringRef("same", 4), 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a.cmp(c.b), c.want) << c.a.view() << " vs " << c.b.view();
  }
}

TEST(StringRefTest, CopyMemMakesATerminatedCopyFromArenaOrHeap) {
  char src[] = {'k', '\0', 'y'};
  Arena arena;
  StringRef inArena;
  inArena.CopyMem(StringRef(src, sizeof(src)), &arena);
  StringRef onHeap;
  onHeap.CopyMem(StringRef(src, sizeof(src)), nullptr);
  src[0] = 'X';  // copies, not references
  for (const StringRef* copy : {&inArena, &onHeap}) {
    ASSERT_EQ(copy->size(), 3u);
    EXPECT_EQ(copy->view(), std::string_view("k\0y", 3));
    EXPECT_EQ(copy->data()[3], '\0');
  }
  EXPECT_EQ(arena.blocksMemSz(), 4096u);
  onHeap.FreeCopy();
  EXPECT_EQ(onHeap.data(), nullptr);
  EXPECT_EQ(onHeap.size(), 0u);
}

TEST(StringRefTest, CopyMemOfEmptySourceIsNullAndZero) {
  Arena arena;
  StringRef copy("old", 3);
  copy.CopyMem(StringRef("x", 0), &arena);
  EXPECT_EQ(copy.data(), nullptr);
  EXPECT_EQ(copy.size(), 0u);
  EXPECT_EQ(arena.blocksMemSz(), 0u);
}

}  // namespace
}  // namespace tyrn::fs
