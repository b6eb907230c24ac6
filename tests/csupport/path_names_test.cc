#include "fs/client/fileclient/cc/support/path_names.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fs/client/fileclient/cc/support/support_globals.h"
#include "tests/csupport/support_fixture.h"

namespace tyrn::fs::testing {
namespace {

std::string UserName() {
  struct passwd* pw = getpwuid(getuid());
  return pw != nullptr ? pw->pw_name : std::to_string(getuid());
}

struct Case {
  const char* in;
  const char* want;  // null: none
};

TEST(PathNamesTest, ParsePathKeepsThePathOfOurUrisOnly) {
  const Case cases[] = {
      {"tyrnfs://h1:7222/a/b", "/a/b"},
      {"TYRNFS://h1/a", "/a"},
      {"tyrnfs://h1", nullptr},
      {"tyrnfs:/a", "/a"},
      {"hdfs://h1/a", nullptr},
      {"a/b", "a/b"},
      {"/x", "/x"},
  };
  for (const Case& c : cases) {
    const char* got = parsePath(c.in);
    if (c.want == nullptr) {
      EXPECT_EQ(got, nullptr) << c.in;
    } else {
      ASSERT_NE(got, nullptr) << c.in;
      EXPECT_STREQ(got, c.want) << c.in;
    }
  }
}

class ClusterNameTest : public SupportTest {};

TEST_F(ClusterNameTest, ParseClusterNameTakesTheFirstComponentOrTheDefault) {
  AddCluster();  // makes sure there is a default cluster
  const std::string def = getDefaultClusterName();
  const Case cases[] = {
      {"/tyrn/c1/x", "c1"},      {"/tyrn//c1", "c1"},   {"/tyrn/", nullptr},
      {"/TYRN/c1", def.c_str()}, {"/a/b", def.c_str()},
  };
  for (const Case& c : cases) {
    char* got = parseClusterName(c.in);
    if (c.want == nullptr) {
      EXPECT_EQ(got, nullptr) << c.in;
    } else {
      ASSERT_NE(got, nullptr) << c.in;
      EXPECT_STREQ(got, c.want) << c.in;
    }
    free(got);
  }
}

TEST(PathNamesTest, NormalizeCollapsesSlashesAndDropsATrailingOne) {
  const Case cases[] = {{"a///b/", "a/b"}, {"/", "/"}, {"//", "/"}, {"/a//b", "/a/b"}};
  for (const Case& c : cases) {
    char buf[64];
    strcpy(buf, c.in);
    ASSERT_EQ(normalize(buf), 0);
    EXPECT_STREQ(buf, c.want) << c.in;
  }
  char empty[1] = "";
  errno = 0;
  EXPECT_EQ(normalize(empty), -1);
  EXPECT_EQ(errno, EINVAL);
}

class WorkingDirTest : public SupportTest {
 protected:
  void SetUp() override {
    SupportTest::SetUp();
    saved_ = WorkingDirectory();
  }
  void TearDown() override {
    ASSERT_EQ(setWorkingDirectory(saved_.c_str()), 0);
    SupportTest::TearDown();
  }
  std::string saved_;
};

TEST_F(WorkingDirTest, TheStartSetsTheUsersHome) { EXPECT_EQ(saved_, "/user/" + UserName()); }

TEST_F(WorkingDirTest, RelativePathsAndTheUserNameResolve) {
  ASSERT_EQ(setWorkingDirectory("/user/alice"), 0);
  ASSERT_EQ(setWorkingDirectory("b"), 0);
  EXPECT_EQ(WorkingDirectory(), "/user/alice/b");
  ASSERT_EQ(setWorkingDirectory("tyrnfs://h:7222/data/$USERNAME/x"), 0);
  EXPECT_EQ(WorkingDirectory(), "/data/" + UserName() + "/x");
  std::string abs;
  ASSERT_EQ(AbsolutePath("f", &abs), 0);
  EXPECT_EQ(abs, WorkingDirectory() + "/f");
}

TEST_F(WorkingDirTest, APathTooLongIsRefusedAndNothingChanges) {
  ASSERT_EQ(setWorkingDirectory("/w"), 0);
  const std::string tooLong(kMaxPath, 'x');
  errno = 0;
  EXPECT_EQ(setWorkingDirectory(tooLong.c_str()), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
  std::string abs;
  EXPECT_EQ(AbsolutePath(tooLong.c_str(), &abs), ENAMETOOLONG);
  std::string absTooLong = tooLong;
  absTooLong.insert(absTooLong.begin(), '/');
  EXPECT_EQ(AbsolutePath(absTooLong.c_str(), &abs), ENAMETOOLONG);
  // The user's name makes the path one byte too long.
  std::string grown(kMaxPath + 1 - UserName().size(), 'x');
  grown[0] = '/';
  grown += "$USERNAME";
  EXPECT_EQ(setWorkingDirectory(grown.c_str()), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_EQ(WorkingDirectory(), "/w");
  for (const char* bad : {"", "hdfs://h/a", "tyrnfs://h"}) {
    errno = 0;
    EXPECT_EQ(setWorkingDirectory(bad), -1) << bad;
    EXPECT_EQ(errno, EINVAL) << bad;
  }
}

TEST(PathNamesTest, TablePathsAndModeBits) {
  char* p = getTablePath("/t1xyz", 3);
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p, "/t1");
  delete[] p;
  EXPECT_EQ(getTablePath("t1", 2), nullptr);
  EXPECT_EQ(getTablePath(nullptr, 2), nullptr);
  EXPECT_EQ(getModeBits(0777), 0755);
}

}  // namespace
}  // namespace tyrn::fs::testing
