#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fs/common/rowfmt/field_path.h"

namespace tyrn::fs::rowfmt {
namespace {

std::string Components(const char* path) {
  JsonFieldNameParser p(path, static_cast<uint32_t>(std::strlen(path)));
  std::string out;
  while (p.HasMoreFields()) {
    const char* n = nullptr;
    uint32_t len = 0;
    JsonFieldNameParserFieldType t = JsonFieldTypeScalar;
    if (p.GetNextField(&n, &len, &t) != 0) return out + "!";
    out += std::string(n, len) + (p.isEntireArray() ? "*" : "") + ":" + std::to_string(t) + " ";
  }
  return out;
}

TEST(DocFieldPathTest, ComponentsAndWhatFollowsThem) {
  EXPECT_EQ(Components("a.b[3].c"), "a:1 b:2 3:1 c:0 ");
  EXPECT_EQ(Components("a[]"), "a:2 *:0 ");
  EXPECT_EQ(Components("a[1][2]"), "a:2 1:2 2:0 ");
  for (const char* bad : {"a..b", ".a", "[1]", "a.", "a]", "a[x]", "a[1", "a[1]b", "a["}) {
    std::string c = Components(bad);
    EXPECT_EQ(c.back(), '!') << bad;
  }
}

TEST(DocFieldPathTest, PeekReturnsTheSameComponentUntilConsumed) {
  JsonFieldNameParser p("x.y", 3);
  const char* n = nullptr;
  uint32_t len = 0;
  JsonFieldNameParserFieldType t;
  ASSERT_EQ(p.PeekNextField(&n, &len, &t), 0);
  ASSERT_EQ(p.PeekNextField(&n, &len, &t), 0);
  EXPECT_EQ(std::string(n, len), "x");
  ASSERT_EQ(p.GetNextField(&n, &len, &t), 0);
  EXPECT_EQ(std::string(n, len), "x");
  ASSERT_EQ(p.GetNextField(&n, &len, &t), 0);
  EXPECT_EQ(std::string(n, len), "y");
  EXPECT_FALSE(p.HasMoreFields());
}

int Cmp(const char* a, const char* b) {
  int r = 99;
  EXPECT_EQ(JsonFieldNameComparator::Compare(a, static_cast<uint32_t>(std::strlen(a)), b,
                                             static_cast<uint32_t>(std::strlen(b)), &r),
            0);
  return r;
}

TEST(DocFieldPathTest, ComparisonAndInclusion) {
  EXPECT_LT(Cmp("a[2]", "a[10]"), 0);
  EXPECT_EQ(Cmp("a.b", "a.b"), 0);
  EXPECT_EQ(Cmp("a", "a.b"), -1);
  EXPECT_GT(Cmp("ab", "a.b"), 0);
  EXPECT_LT(Cmp("a.b", "a[0]"), 0);
  int r = 0;
  EXPECT_EQ(JsonFieldNameComparator::Compare("a..b", 4, "a.b", 3, &r), EINVAL);
  struct Case {
    const char *a, *b;
    bool include;
    int result;
  } cases[] = {{"a.b.c", "a.b", true, 7},
               {"a.b", "a.b", true, 7},
               {"a", "a.b", false, -1},
               {"a.c", "a.b", false, 1}};
  for (const Case& c : cases) {
    bool inc = !c.include;
    int res = 7;
    ASSERT_EQ(JsonFieldNameComparator::CanIncludeField(c.a, static_cast<uint32_t>(std::strlen(c.a)),
                                                       c.b, static_cast<uint32_t>(std::strlen(c.b)),
                                                       &inc, &res),
              0);
    EXPECT_EQ(inc, c.include) << c.a << " in " << c.b;
    EXPECT_EQ(res, c.result) << c.a << " in " << c.b;
  }
}

TEST(DocFieldPathTest, UniqSizes) {
  EXPECT_EQ(GetUniqSize(255), 1u);
  EXPECT_EQ(GetUniqSize(256), 2u);
  EXPECT_EQ(GetUniqSize(16777215), 3u);
  EXPECT_EQ(GetUniqSize(16777216), 4u);
}

}  // namespace
}  // namespace tyrn::fs::rowfmt
