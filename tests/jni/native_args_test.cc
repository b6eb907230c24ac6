// The path split and the trail path that the namespace natives share.
#include "fs/client/fileclient/cc/jni/native_args.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace tyrn::fs {
namespace {

TEST(NativeArgsTest, APathSplitsAtItsLastSlashOnlyWhenANameFollows) {
  struct Case {
    const char* path;
    bool ok;
    const char* parent;
    const char* name;
  } cases[] = {
      {"/a/b/c", true, "/a/b", "c"}, {"/f", true, "", "f"},    {"rel/x", true, "rel", "x"},
      {"noslash", false, "", ""},    {"/a/b/", false, "", ""}, {"/", false, "", ""},
  };
  for (const Case& t : cases) {
    SplitPath s;
    EXPECT_EQ(SplitAtLastSlash(t.path, &s), t.ok) << t.path;
    if (!t.ok) continue;
    EXPECT_EQ(s.parent, t.parent) << t.path;
    EXPECT_EQ(s.name, t.name) << t.path;
  }
}

TEST(NativeArgsTest, ATrailGrowsByTheFinalNameAndANullTrailStaysNull) {
  const std::string longName(5000, 'n');
  char* trail = strdup("/tyrn/other/x");
  ExtendTrail(&trail, "new");
  EXPECT_STREQ(trail, "/tyrn/other/x/new");
  ExtendTrail(&trail, longName.c_str());
  EXPECT_EQ(std::string(trail), "/tyrn/other/x/new/" + longName);
  std::free(trail);
  char* none = nullptr;
  ExtendTrail(&none, "x");
  EXPECT_EQ(none, nullptr);
}

}  // namespace
}  // namespace tyrn::fs
