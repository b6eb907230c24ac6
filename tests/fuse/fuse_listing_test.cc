// Directory listings of a mount, packed into the daemon's three-area
// buffer and resumed by cookie.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "standin/cluster/fs_server.h"
#include "tests/fuse/fuse_fixture.h"

namespace tyrn::fs::testing {
namespace {

class FuseListingTest : public FuseTest {
 protected:
  struct Entry {
    std::string name;
    struct stat st;
    uint64_t cookie;
  };

  // One call from *cookie into a buffer of three `area`-byte areas; moves
  // *cookie to the last entry's. -1 with errno on failure.
  int ListOnce(const char* path, uint32_t area, uint64_t* cookie, std::vector<Entry>* out) {
    std::vector<char> buf(3 * static_cast<size_t>(area), '\x7f');
    int n = -1;
    if (fuseListDirectory(fs_, path, &n, cookie, buf.data(), area) != 0) return -1;
    const char* names = buf.data() + area;
    for (int i = 0; i < n; i++) {
      Entry e;
      std::memcpy(&e.st, buf.data() + i * sizeof(struct stat), sizeof(struct stat));
      const auto len = static_cast<uint8_t>(*names);
      e.name.assign(names + 1, len);
      EXPECT_EQ('\0', names[1 + len]);
      names += len + 2;
      std::memcpy(&e.cookie, buf.data() + 2 * static_cast<size_t>(area) + i * sizeof(uint64_t),
                  sizeof(uint64_t));
      *cookie = e.cookie;
      out->push_back(e);
    }
    return n;
  }
  // The whole listing in calls of `area`-byte areas.
  std::vector<Entry> ListAll(const char* path, uint32_t area, int* calls = nullptr) {
    std::vector<Entry> all;
    uint64_t cookie = 0;
    int c = 0;
    for (;; c++) {
      const int n = ListOnce(path, area, &cookie, &all);
      EXPECT_GE(n, 0) << errno;
      if (n <= 0 || c > 1000) break;
    }
    if (calls != nullptr) *calls = c;
    return all;
  }
  static std::vector<std::string> Names(const std::vector<Entry>& es) {
    std::vector<std::string> names;
    for (const Entry& e : es) names.push_back(e.name);
    return names;
  }
};

TEST_F(FuseListingTest, AListingHoldsDotsEntriesAndTheirAttributes) {
  Dir("/d/sub");
  File("/d/file", 700);
  const std::vector<Entry> all = ListAll("/d", 64 * 1024);
  std::vector<std::string> names = Names(all);
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{".", "..", "file", "sub"}), names);
  for (const Entry& e : all) {
    if (e.name == "file") {
      EXPECT_EQ(700, e.st.st_size);
      EXPECT_TRUE(S_ISREG(e.st.st_mode));
    }
    if (e.name == "sub") {
      EXPECT_TRUE(S_ISDIR(e.st.st_mode));
    }
  }
}

TEST_F(FuseListingTest, ASmallBufferTakesTheListingInTurnsWithoutLosingAnEntry) {
  std::set<std::string> want = {".", ".."};
  for (int i = 0; i < 40; i++) {
    const std::string name = "entry-with-a-longish-name-" + std::to_string(i);
    File("/big/" + name);
    want.insert(name);
  }
  // Each area holds three stat records at most, however much the server
  // sends at once.
  constexpr uint32_t kStat = sizeof(struct stat);
  for (uint32_t area : {3 * kStat, 3 * kStat + 100, 4096u}) {
    int calls = 0;
    const std::vector<std::string> names = Names(ListAll("/big", area, &calls));
    EXPECT_EQ(want, std::set<std::string>(names.begin(), names.end())) << area;
    EXPECT_EQ(want.size(), names.size()) << area;  // no entry twice
    if (area < 4096) {
      EXPECT_GE(calls, 14) << area;
    }
  }
}

TEST_F(FuseListingTest, ABufferTooSmallForOneEntryIsRefused) {
  Dir("/e");
  std::vector<Entry> out;
  uint64_t cookie = 0;
  errno = 0;
  EXPECT_EQ(-1, ListOnce("/e", sizeof(struct stat) - 1, &cookie, &out));
  EXPECT_EQ(EINVAL, errno);
}

TEST_F(FuseListingTest, ListingRefusesBadArgumentsAndMissingDirectories) {
  int n = 0;
  uint64_t cookie = 0;
  char buf[3 * 4096];
  errno = 0;
  EXPECT_EQ(-1, fuseListDirectory(fs_, "/", &n, &cookie, nullptr, 4096));
  EXPECT_EQ(EINVAL, errno);
  EXPECT_EQ(-1, fuseListDirectory(fs_, "/", &n, &cookie, buf, 0));
  EXPECT_EQ(-1, fuseListDirectory(fs_, nullptr, &n, &cookie, buf, 4096));
  EXPECT_EQ(-1, fuseListDirectory(nullptr, "/", &n, &cookie, buf, 4096));
  errno = 0;
  EXPECT_EQ(-1, fuseListDirectory(fs_, "/missing", &n, &cookie, buf, 4096));
  EXPECT_EQ(ENOENT, errno);
}

TEST_F(FuseListingTest, ADirectoryInAnotherClusterIsListedThere) {
  standin::Cluster* other = AddCluster("other");
  other->files().MakeDir("/d", 0777);
  other->files().MakeFile("/d/far", 0644);
  Symlink("/out", "/tyrn/" + other->name() + "/d");
  std::vector<std::string> names = Names(ListAll("/out", 4096));
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{".", "..", "far"}), names);
}

TEST_F(FuseListingTest, ADirectoryReplacedSinceItsPathWasCachedIsListedAfterOneRetry) {
  const FidMsg parent = Dir("/m");
  const FidMsg old = Dir("/m/d");
  File("/m/d/a");
  EXPECT_EQ(3u, ListAll("/m/d", 4096).size());  // the path is cached now
  // Another client replaces the directory: the cached fid is gone.
  ASSERT_EQ(0, files().Remove({}, old, "a", standin::RemoveKind::kUnlink, nullptr));
  ASSERT_EQ(0, files().Remove({}, parent, "d", standin::RemoveKind::kRmdir, nullptr));
  Dir("/m/d");
  File("/m/d/b");
  std::vector<std::string> names = Names(ListAll("/m/d", 4096));
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{".", "..", "b"}), names);
}

TEST_F(FuseListingTest, AnEntryWhosePathWouldPassTheLimitIsLeftOut) {
  std::string dir;
  while (dir.size() < 3800) dir += "/" + std::string(250, 'd');
  Dir(dir);
  File(dir + "/short");
  File(dir + "/" + std::string(250, 'n'));  // 4016 + 251 bytes: no path names it
  File(dir + "/zz");
  std::vector<std::string> names = Names(ListAll(dir.c_str(), 4096));
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{".", "..", "short", "zz"}), names);
}

TEST_F(FuseListingTest, PackingAnEntryNamesItByItsLastComponent) {
  FenClntFileAttr rec;
  rec.fid.set_cid(1);
  rec.fid.set_cinum(2);
  rec.fid.set_uniq(3);
  rec.offset = 0xABCDEF;
  struct stat st {};
  char names[32] = {};
  uint64_t offsets[2] = {};
  char* nameAt = names;
  uint64_t* offsetAt = offsets;
  EXPECT_EQ(0, fillFileInfo(nullptr, "/a/bc/leaf", &rec, &st, &nameAt, &offsetAt));
  EXPECT_EQ(4, names[0]);
  EXPECT_STREQ("leaf", names + 1);
  EXPECT_EQ(names + 6, nameAt);
  EXPECT_EQ(0xABCDEFu, offsets[0]);
  EXPECT_EQ(offsets + 1, offsetAt);
}

}  // namespace
}  // namespace tyrn::fs::testing
