#include "fs/client/fileclient/cc/support/listing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <string>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/support/path_names.h"
#include "tests/csupport/ops_fixture.h"

namespace tyrn::fs::testing {
namespace {

class ListingTest : public OpsTest {
 protected:
  std::set<std::string> Names(const std::string& dir, bool slashTyrn = false) {
    int n = -1;
    int err = -1;
    hdfsFileInfo* list = readdirplus(client_, dir.c_str(), false, slashTyrn, false, &n, &err);
    EXPECT_EQ(err, 0) << dir;
    std::set<std::string> out;
    if (list == nullptr) return out;
    for (int i = 0; i < n; i++) out.insert(list[i].mName);
    FreeFileInfo(list, n);
    return out;
  }
};

TEST_F(ListingTest, EntriesAreNamedByTheirDirectory) {
  File("/d/f");
  Dir("/d/e");
  std::set<std::string> root = Names("/");
  EXPECT_TRUE(root.count("/d")) << *root.begin();
  for (const std::string& n : root) EXPECT_EQ(n.find("//"), std::string::npos) << n;
  std::set<std::string> d = Names("/d/");
  EXPECT_TRUE(d.count("/d/f"));
  EXPECT_TRUE(d.count("/d/e"));
  EXPECT_TRUE(Names("/d", true).count("/tyrn/" + c_->name() + "//d/f"));
}

TEST_F(ListingTest, AnEmptyDirectoryListsNothingButItsOwnEntries) {
  Dir("/empty");
  for (const std::string& n : Names("/empty")) {
    EXPECT_TRUE(n == "/empty/." || n == "/empty/..") << n;
  }
  int n = -1;
  int err = -1;
  EXPECT_EQ(readdirplus(client_, "/none", false, false, false, &n, &err), nullptr);
  EXPECT_EQ(err, ENOENT);
  EXPECT_EQ(n, 0);
}

TEST_F(ListingTest, LongNamesAreGivenWhole) {
  // A directory path near the limit, with an entry that takes the whole
  // name past it.
  std::string dir;
  const std::string part(200, 'p');
  while (dir.size() + part.size() + 1 < kMaxPath - 10) dir += "/" + part;
  const std::string entry(250, 'e');
  File(dir + "/" + entry);
  std::set<std::string> names = Names(dir);
  const std::string whole = dir + "/" + entry;
  ASSERT_GT(whole.size(), kMaxPath);
  EXPECT_TRUE(names.count(whole));
}

TEST_F(ListingTest, FileInformationFollowsTheRecord) {
  FenClntFileAttr a;
  a.fileType = FTDirectory;
  a.mtime = 5'999;
  a.atime = 7'000;
  a.fileSize = 42;
  a.chunkSize = 1 << 20;
  a.replication = 3;
  a.mode = 0750;
  hdfsFileInfo* info = createHdfsFileInfo(client_, "a/b", &a, nullptr, true);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->mKind, kObjectKindDirectory);
  EXPECT_STREQ(info->mName, ("/tyrn/" + c_->name() + "/a/b").c_str());
  EXPECT_EQ(info->mLastMod, 5);
  EXPECT_EQ(info->mLastAccess, 7);
  EXPECT_EQ(info->mSize, 42);
  EXPECT_EQ(info->mBlockSize, 1 << 20);
  EXPECT_EQ(info->mReplication, 3);
  EXPECT_EQ(info->mPermissions, 0750);
  FreeFileInfo(info, 1);
  errno = 0;
  freeHosts(nullptr);
  EXPECT_EQ(errno, EINVAL);
}

}  // namespace
}  // namespace tyrn::fs::testing
