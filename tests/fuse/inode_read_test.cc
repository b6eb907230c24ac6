// Listings, link targets, extended attributes, access checks and disk
// status by fid, through the inode operations against a stand-in cluster.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fs/proto/fileserver.pb.h"
#include "standin/cluster/fs_namespace.h"
#include "standin/cluster/request.h"
#include "tests/fuse/inode_fixture.h"

namespace tyrn::fs::testing {
namespace {

using InodeListingTest = InodeOpsTest;
using InodeXAttrTest = InodeOpsTest;
using InodeStatusTest = InodeOpsTest;

// What a daemon's listing loop sees: every record, from call to call, each
// call resuming from the last record's cookie.
struct Listed {
  std::vector<std::string> names;
  std::map<std::string, read_dir_entry> records;
  int calls = 0;
};

Listed ListAll(hdfsFS fs, FuseFid dir, int perCall) {
  Listed out;
  std::vector<read_dir_entry> buf(perCall);
  uint64_t cookie = 0;
  for (;;) {
    int n = -1, err = -1;
    readdir_ll(fs, &dir, false, false, false, &n, &err, cookie, true,
               reinterpret_cast<char*>(buf.data()),
               static_cast<uint32_t>(buf.size() * sizeof(read_dir_entry)));
    EXPECT_EQ(err, 0);
    EXPECT_LE(n, perCall);
    out.calls++;
    if (n <= 0 || out.calls > 100) break;
    for (int i = 0; i < n; i++) {
      out.names.push_back(buf[i].filename);
      out.records[buf[i].filename] = buf[i];
      EXPECT_EQ(buf[i].namelen, static_cast<int>(std::string(buf[i].filename).size()));
    }
    cookie = buf[n - 1].offset;
  }
  return out;
}

TEST_F(InodeListingTest, AListingFillsOnlyTheCallersRecordsAndResumesWithoutLoss) {
  FuseFid dir = FuseDir("/d");
  std::set<std::string> expected = {".", ".."};
  for (int i = 0; i < 11; i++) {
    const std::string name = "file" + std::to_string(i);
    File("/d/" + name, i);
    expected.insert(name);
  }
  for (int perCall : {1, 3, 64}) {
    Listed l = ListAll(fs_, dir, perCall);
    EXPECT_EQ(l.names.size(), expected.size()) << perCall;
    EXPECT_EQ(std::set<std::string>(l.names.begin(), l.names.end()), expected) << perCall;
    EXPECT_GE(l.calls, static_cast<int>(expected.size()) / perCall) << perCall;
  }
  Listed l = ListAll(fs_, dir, 4);
  EXPECT_EQ(l.records["file7"].stbuf.st_size, 7);
  EXPECT_EQ(l.records["."].stbuf.st_mode & S_IFMT, static_cast<mode_t>(S_IFDIR));
}

TEST_F(InodeListingTest, AnEntryThatNoInodeNumberFitsLeavesNoGapAndNoEarlyEnd) {
  FuseFid dir = FuseDir("/d");
  for (const char* name : {"a", "bad1", "bad2", "c"}) File(std::string("/d/") + name);
  // The servers list the "bad" ones with an inode number past what a mount
  // can show; a round may hold nothing else.
  standin::FileNamespace* ns = &files();
  OnAllNodes(ReaddirProc, standin::Fault::Answer([ns](const standin::Request& r,
                                                      std::shared_ptr<standin::Responder> out) {
               ReaddirRequest in;
               in.ParseFromString(r.message);
               ReaddirResponse resp;
               resp.set_status(ns->Readdir(standin::CallerOf(in.creds()), in.parent(), in.cookie(),
                                           in.bytecount(), in.needrespattrschild(), in.showhidden(),
                                           &resp));
               for (ReaddirEnt& e : *resp.mutable_ent()) {
                 if (e.name().rfind("bad", 0) == 0) e.mutable_node()->set_cinum(0x10000000);
               }
               out->Reply(resp);
             }));
  const std::set<std::string> shown = {".", "..", "a", "c"};
  for (int perCall : {1, 2, 64}) {
    Listed l = ListAll(fs_, dir, perCall);
    EXPECT_EQ(std::set<std::string>(l.names.begin(), l.names.end()), shown) << perCall;
    EXPECT_EQ(l.names.size(), shown.size()) << perCall;
  }
}

TEST_F(InodeListingTest, AListingRefusesABufferTooSmallForARecordAndAnUnknownDirectory) {
  FuseFid dir = FuseDir("/d");
  read_dir_entry one{};
  int n = -1, err = -1;
  EXPECT_EQ(readdir_ll(fs_, &dir, false, false, false, &n, &err, 0, true,
                       reinterpret_cast<char*>(&one), sizeof one - 1),
            nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(err, EINVAL);
  FuseFid gone = dir;
  gone.cinum += 1000;
  readdir_ll(fs_, &gone, false, false, false, &n, &err, 0, true, reinterpret_cast<char*>(&one),
             sizeof one);
  EXPECT_EQ(n, 0);
  EXPECT_NE(err, 0);
}

TEST_F(InodeListingTest, TablesReadAsLinksToTheirFidAndFilesAsNoLinks) {
  standin::NewObject table;
  table.type = FTKvstore;
  table.subtype = FSTKvTable;
  auto t = files().MakeAt("/t", table);
  ASSERT_TRUE(t);
  FuseFid tf = Fuse(*t);
  char* target = readlink_ll(fs_, &tf);
  ASSERT_NE(target, nullptr);
  EXPECT_EQ(std::string(target), "tyrn::table::" + std::to_string(t->cid()) + "." +
                                     std::to_string(t->cinum()) + "." + std::to_string(t->uniq()));
  free(target);

  FuseFid f = Fuse(File("/f"));
  errno = 0;
  EXPECT_EQ(readlink_ll(fs_, &f), nullptr);
  EXPECT_EQ(errno, EINVAL);
  FuseFid gone = f;
  gone.cinum += 1000;
  errno = 0;
  EXPECT_EQ(readlink_ll(fs_, &gone), nullptr);
  EXPECT_NE(errno, 0);
  EXPECT_EQ(getBlockInfo_ll(fs_, &f, 0, 100, false), nullptr);
}

TEST_F(InodeXAttrTest, ValuesAreReadWholeOrByLengthAndMissingOnesAreNoData) {
  FuseFid f = Fuse(File("/f"));
  char* val = nullptr;
  int len = -1;
  EXPECT_EQ(getxattr_ll(fs_, &f, "user.a", &val, &len, 16, false), ENODATA);
  EXPECT_EQ(removexattr_ll(fs_, &f, "user.a"), ENODATA);
  ASSERT_EQ(setxattr_ll(fs_, &f, "user.a", "hello", 5), 0);

  EXPECT_EQ(getxattr_ll(fs_, &f, "user.a", &val, &len, 0, false), 0);
  EXPECT_EQ(len, 5);
  EXPECT_EQ(val, nullptr);
  EXPECT_EQ(getxattr_ll(fs_, &f, "user.a", &val, &len, 4, false), 0);
  EXPECT_EQ(len, 5);
  EXPECT_EQ(val, nullptr);
  ASSERT_EQ(getxattr_ll(fs_, &f, "user.a", &val, &len, 5, false), 0);
  ASSERT_NE(val, nullptr);
  EXPECT_EQ(std::string(val, len), "hello");
  free(val);

  ASSERT_EQ(removexattr_ll(fs_, &f, "user.a"), 0);
  val = nullptr;
  EXPECT_EQ(getxattr_ll(fs_, &f, "user.a", &val, &len, 16, false), ENODATA);
  EXPECT_EQ(getxattr_ll(fs_, nullptr, "user.a", &val, &len, 16, false), EINVAL);
  EXPECT_EQ(setxattr_ll(fs_, &f, "user.a", nullptr, 0), EINVAL);
  EXPECT_EQ(removexattr_ll(fs_, &f, nullptr), EINVAL);
}

TEST_F(InodeXAttrTest, AListingGivesTheNamesThatFitAndTheFullLength) {
  FuseFid f = Fuse(File("/f"));
  char* val = nullptr;
  int len = -1;
  ASSERT_EQ(getxattr_ll(fs_, &f, nullptr, &val, &len, 64, true), 0);
  EXPECT_EQ(len, 0);
  free(val);

  ASSERT_EQ(setxattr_ll(fs_, &f, "user.one", "1", 1), 0);
  ASSERT_EQ(setxattr_ll(fs_, &f, "user.two", "2", 1), 0);
  const int full = 2 * static_cast<int>(sizeof "user.one");
  struct Case {
    size_t size;
    std::vector<std::string> names;  // the names in the buffer
  } cases[] = {
      {0, {}},
      {sizeof "user.one", {"user.one"}},
      {static_cast<size_t>(full), {"user.one", "user.two"}},
  };
  for (const Case& c : cases) {
    val = nullptr;
    ASSERT_EQ(getxattr_ll(fs_, &f, nullptr, &val, &len, c.size, true), 0) << c.size;
    EXPECT_EQ(len, full) << c.size;
    std::vector<std::string> got;
    for (size_t at = 0; val != nullptr && at < c.size && val[at] != '\0';) {
      got.emplace_back(val + at);
      at += got.back().size() + 1;
      if (got.size() == c.names.size()) break;
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, c.names) << c.size;
    free(val);
  }
}

TEST_F(InodeStatusTest, AccessAsksForLookupOnDirectoriesAndHonoursTheModes) {
  FuseFid dir = FuseDir("/d");
  FuseFid file = Fuse(File("/d/f"));
  EXPECT_EQ(access_ll(fs_, &dir, X_OK, true), 0);
  // Execute is no right of a directory's.
  EXPECT_EQ(access_ll(fs_, &dir, X_OK, false), EACCES);
  EXPECT_EQ(access_ll(fs_, &file, R_OK | W_OK, false), 0);
  EXPECT_EQ(access_ll(nullptr, &file, R_OK, false), EINVAL);

  standin::NewObject mine;
  mine.sattr.set_mode(0600);
  mine.sattr.set_uid(4000);
  mine.sattr.set_gid(4000);
  auto p = files().MakeAt("/d/private", mine);
  ASSERT_TRUE(p);
  FuseFid priv = Fuse(*p);
  {
    ScopedActingUser other(ActingUser{4001, {4001}});
    EXPECT_EQ(access_ll(fs_, &priv, R_OK, false), EACCES);
    EXPECT_EQ(access_ll(fs_, &file, R_OK, false), 0);
  }
  {
    ScopedActingUser owner(ActingUser{4000, {4000}});
    EXPECT_EQ(access_ll(fs_, &priv, R_OK | W_OK, false), 0);
  }
}

TEST_F(InodeStatusTest, DiskStatusComesForTheClusterAndForAFilesVolume) {
  FuseFid file = Fuse(File("/f"));
  uint64_t cap = 0, used = 0;
  EXPECT_EQ(get_diskstatus(fs_, &cap, &used), 0);
  EXPECT_GE(cap, used);
  EXPECT_EQ(statfs_ll(fs_, &file, &cap, &used), 0);
  EXPECT_GE(cap, used);
  errno = 0;
  EXPECT_EQ(statfs_ll(nullptr, &file, &cap, &used), -1);
  EXPECT_EQ(errno, EINVAL);
  errno = 0;
  EXPECT_EQ(get_diskstatus(nullptr, &cap, &used), -1);
  EXPECT_EQ(errno, EINVAL);
}

}  // namespace
}  // namespace tyrn::fs::testing
