#include "fs/client/fileclient/cc/cache/name_hash.h"

#include <gtest/gtest.h>

#include <string>

namespace tyrn::fs {
namespace {

TEST(NameHashTest, EqualNamesHashAlikeAndTheHashIsNeverZero) {
  std::string a = "/volume/dir/file";
  std::string b = a;
  EXPECT_EQ(NameHash(a.c_str()), NameHash(b.c_str()));
  EXPECT_NE(NameHash("/volume/dir/file"), NameHash("/volume/dir/filf"));
  EXPECT_NE(NameHash(""), 0u);
  EXPECT_TRUE(eqstr(a.c_str(), b.c_str()));
  EXPECT_FALSE(eqstr("/a", "/a/"));
}

}  // namespace
}  // namespace tyrn::fs
