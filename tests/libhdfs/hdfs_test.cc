// The C file-system API through its public header, against stand-in
// clusters over loopback.
#include "tyrn/hdfs.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/libhdfs/hdfs_handle.h"
#include "tests/libhdfs/hdfs_fixture.h"

namespace tyrn::fs::testing {
namespace {

TEST_F(HdfsTest, ConnectsShareAClientAndDisconnectsGiveTheirReferencesBack) {
  FenClient* shared = fs_->clnt;
  EXPECT_EQ(shared, client_);
  hdfsFS second = Open(false);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->clnt, shared);
  const uint32_t before = shared->numConnected_;
  Disconnect(second);
  EXPECT_EQ(shared->numConnected_, before - 1);

  hdfsFS own = Open(true);
  ASSERT_NE(own, nullptr);
  EXPECT_NE(own->clnt, shared);
  EXPECT_EQ(own->uid, static_cast<uint32_t>(getuid()));
  FenClient* ownClient = own->clnt;
  Disconnect(own);
  EXPECT_EQ(ownClient->numConnected_, 0u);
  EXPECT_TRUE(ownClient->disconnected_);

  standin::Node& n = c_->locationServer(0);
  hdfsFS asOther = hdfsConnectAsUser(n.address().c_str(), static_cast<tPort>(n.port()), "nobody");
  ASSERT_NE(asOther, nullptr);
  open_.push_back(asOther);
  EXPECT_EQ(asOther->clnt, shared);
  EXPECT_EQ(asOther->uid, static_cast<uint32_t>(getuid()));  // the cluster grants no acting

  errno = 0;
  EXPECT_EQ(hdfsDisconnect(nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
}

// A call installs its handle's user for its own length only: the thread's
// user before it, or none, is back when it returns, so that nothing the
// thread does afterwards (a stream, another handle) acts as that user.
TEST_F(HdfsTest, AHandlesUserActsOnlyForTheLengthOfItsCall) {
  ASSERT_EQ(hdfsCreateDirectory(fs_, "/w/mine"), 0);
  RestoreThreadUser(std::nullopt);
  EXPECT_EQ(hdfsExists(fs_, "/w/mine"), 0);
  EXPECT_EQ(SaveThreadUser(), std::nullopt) << "the thread had no user";

  const ActingUser chosen{4321, {4321}, kNoEgid};
  RestoreThreadUser(chosen);
  EXPECT_EQ(hdfsExists(fs_, "/w/mine"), 0);
  EXPECT_EQ(SaveThreadUser(), chosen);
  RestoreThreadUser(std::nullopt);
}

TEST_F(HdfsTest, ASecondDisconnectIsRefusedWithoutReadingTheHandle) {
  hdfsFS second = Open(false);
  ASSERT_NE(second, nullptr);
  Disconnect(second);
  errno = 0;
  EXPECT_EQ(hdfsDisconnect(second), -1);
  EXPECT_EQ(errno, ESTALE);
}

TEST_F(HdfsTest, BuilderConnectsAsTheProcessUserWithAClientOfItsOwnWhenAsked) {
  standin::Node& n = c_->locationServer(0);
  hdfsBuilder* bld = hdfsNewBuilder();
  ASSERT_NE(bld, nullptr);
  hdfsBuilderSetNameNode(bld, n.address().c_str());
  hdfsBuilderSetNameNodePort(bld, static_cast<tPort>(n.port()));
  hdfsBuilderSetUserName(bld, "someoneelse");
  EXPECT_EQ(hdfsBuilderConfSetStr(bld, "k", "old"), 0);
  EXPECT_EQ(hdfsBuilderConfSetStr(bld, "k", "new"), 0);
  ASSERT_NE(bld->opts, nullptr);
  EXPECT_STREQ(bld->opts->val, "new");
  ASSERT_NE(bld->opts->next, nullptr);
  EXPECT_STREQ(bld->opts->next->val, "old");

  hdfsFS plain = hdfsBuilderConnect(bld);
  ASSERT_NE(plain, nullptr);
  open_.push_back(plain);
  EXPECT_EQ(plain->clnt, fs_->clnt);
  EXPECT_EQ(plain->uid, static_cast<uint32_t>(getuid()));
  EXPECT_EQ(bld->userName, nullptr);

  hdfsBuilderSetForceNewInstance(bld);
  hdfsFS own = hdfsBuilderConnect(bld);
  ASSERT_NE(own, nullptr);
  open_.push_back(own);
  Keep(own->clnt);
  EXPECT_NE(own->clnt, fs_->clnt);
  hdfsFreeBuilder(bld);
}

TEST_F(HdfsTest, ProcessTunablesRefuseWhatCannotWork) {
  errno = 0;
  EXPECT_EQ(hdfsSetThreads(0), -1);
  EXPECT_EQ(errno, EINVAL);
  ASSERT_NE(hdfsSetThreads(8), -1);
  EXPECT_EQ(hdfsSetThreads(4), 8);
  errno = 0;
  EXPECT_EQ(hdfsSetRpcTimeout(29), -1);
  EXPECT_EQ(errno, EINVAL);
  // Each of the three tries would get (1000 - 2) / 3 = 332 s, past 300.
  errno = 0;
  EXPECT_EQ(hdfsSetRpcTimeout(1000), -1);
  EXPECT_EQ(errno, EINVAL);
}

// Every path function refuses a null handle, a missing path and another
// scheme's URI with EINVAL before it acts.
TEST_F(HdfsTest, PathFunctionsRefuseBadHandlesAndPaths) {
  hdfsFileInfo* none = nullptr;
  int n = 0;
  char buf[64];
  const std::vector<std::pair<const char*, std::function<bool(hdfsFS, const char*)>>> calls = {
      {"exists", [](hdfsFS fs, const char* p) { return hdfsExists(fs, p) == -1; }},
      {"exists2", [](hdfsFS fs, const char* p) { return hdfsExists2(fs, p) == -1; }},
      {"delete", [](hdfsFS fs, const char* p) { return hdfsDelete(fs, p, 1) == -1; }},
      {"rename", [](hdfsFS fs, const char* p) { return hdfsRename(fs, p, "/x") == -1; }},
      {"mkdir", [](hdfsFS fs, const char* p) { return hdfsCreateDirectory(fs, p) == -1; }},
      {"list", [&](hdfsFS fs, const char* p) { return hdfsListDirectory(fs, p, &n) == none; }},
      {"info", [&](hdfsFS fs, const char* p) { return hdfsGetPathInfo(fs, p) == none; }},
      {"chmod", [](hdfsFS fs, const char* p) { return hdfsChmod(fs, p, 0700) == -1; }},
      {"chown", [](hdfsFS fs, const char* p) { return hdfsChown(fs, p, nullptr, "root") == -1; }},
      {"chown2", [](hdfsFS fs, const char* p) { return hdfsChown2(fs, p, 0, 0) == -1; }},
      {"utime", [](hdfsFS fs, const char* p) { return hdfsUtime(fs, p, 5, 5) == -1; }},
  };
  const std::vector<const char*> badPaths = {nullptr, "", "hdfs://host/a"};
  for (const auto& [name, call] : calls) {
    errno = 0;
    EXPECT_TRUE(call(nullptr, "/a")) << name;
    EXPECT_EQ(errno, EINVAL) << name;
    for (const char* p : badPaths) {
      if (std::string(name) == "rename" && p != nullptr && p[0] != '\0') continue;
      errno = 0;
      EXPECT_TRUE(call(fs_, p)) << name << " " << (p ? p : "(null)");
      EXPECT_EQ(errno, EINVAL) << name << " " << (p ? p : "(null)");
    }
  }
  errno = 0;
  EXPECT_EQ(hdfsGetWorkingDirectory(fs_, nullptr, 10), nullptr);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(hdfsGetWorkingDirectory(nullptr, buf, sizeof buf), nullptr);
  EXPECT_EQ(hdfsGetDefaultBlockSize(nullptr), -1);
  EXPECT_EQ(hdfsGetDefaultBlockSizeAtPath(fs_, nullptr), -1);
  EXPECT_EQ(hdfsGetCapacity(nullptr), -1);
}

TEST_F(HdfsTest, RefusedFunctionsSayNotSupportedWhateverTheirArguments) {
  for (hdfsFS fs : {static_cast<hdfsFS>(nullptr), fs_}) {
    errno = 0;
    EXPECT_EQ(hdfsSetReplication(fs, "/a", 3), -1);
    EXPECT_EQ(errno, EOPNOTSUPP);
    errno = 0;
    EXPECT_EQ(hdfsCopy(fs, "/a", fs, "/b"), -1);
    EXPECT_EQ(errno, EOPNOTSUPP);
    errno = 0;
    EXPECT_EQ(hdfsMove(fs, "/a", fs, "/b"), -1);
    EXPECT_EQ(errno, EOPNOTSUPP);
  }
}

TEST_F(HdfsTest, DirectoriesAreMadeListedAndRemovedRelativeToTheWorkingDirectory) {
  ASSERT_EQ(hdfsCreateDirectory(fs_, "d//sub/"), 0);
  EXPECT_TRUE(Exists("/w/d/sub"));
  EXPECT_EQ(hdfsExists(fs_, "d/sub"), 0);
  EXPECT_EQ(hdfsExists2(fs_, "tyrnfs://host:7222/w/d/sub"), 0);
  const std::string longName(200, 'n');
  File("/w/d/" + longName);
  EXPECT_EQ(Names("d"), (std::vector<std::string>{"/w/d/" + longName, "/w/d/sub"}));

  int size = -1;
  EXPECT_EQ(hdfsCreateDirectory2(fs_, "/w/d/other", &size), 0);
  EXPECT_GE(size, 0);  // written whatever the outcome

  errno = 0;
  EXPECT_EQ(hdfsDelete(fs_, "d", 0), -1);
  EXPECT_EQ(errno, ENOTEMPTY);
  EXPECT_EQ(hdfsDelete(fs_, "d/", 1), 0);
  EXPECT_FALSE(Exists("/w/d"));
  EXPECT_EQ(hdfsExists(fs_, "d"), -1);
  EXPECT_EQ(hdfsExists2(fs_, "d"), -1);

  Dir("/w/empty");
  int n = -1;
  errno = EIO;
  EXPECT_EQ(hdfsListDirectory(fs_, "empty", &n), nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(errno, 0);
}

TEST_F(HdfsTest, RenameKeepsTheDestinationWhenTheSourceIsMissingOrTheSame) {
  File("/w/a", 10);
  File("/w/b", 20);
  errno = 0;
  EXPECT_EQ(hdfsRename(fs_, "missing", "b"), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_TRUE(Exists("/w/b"));
  EXPECT_EQ(hdfsRename(fs_, "a", "/w/a"), 0);
  EXPECT_TRUE(Exists("/w/a"));
  EXPECT_EQ(hdfsRename(fs_, "a", "b"), 0);
  EXPECT_FALSE(Exists("/w/a"));
  EXPECT_EQ(AttrOf("/w/b")->size(), 10u);
  errno = 0;
  EXPECT_EQ(hdfsRename(fs_, "b", ""), -1);
  EXPECT_EQ(errno, EINVAL);
}

// The cluster holds 32 unsigned bits of seconds: a time outside is stored
// at the nearer end, never wrapped.
TEST_F(HdfsTest, TimesOutsideWhatTheClusterHoldsAreClamped) {
  File("/w/t");
  const struct {
    tTime given;
    uint32_t stored;
  } cases[] = {{-1, 0}, {INT64_MIN / 1000, 0}, {4294967296, 4294967295u}, {INT64_MAX, 4294967295u}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    ASSERT_EQ(hdfsUtime(fs_, "t", c.given, c.given), 0);
    EXPECT_EQ(AttrOf("/w/t")->mtime().sec(), c.stored);
    EXPECT_EQ(AttrOf("/w/t")->atime().sec(), c.stored);
  }
}

TEST_F(HdfsTest, AttributesChangeOnlyWhatIsGiven) {
  File("/w/f");
  hdfsFileInfo* info = hdfsGetPathInfo(fs_, "f");
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info->mName, "/w/f");
  EXPECT_EQ(info->mKind, kObjectKindFile);
  const tTime atime = info->mLastAccess;
  hdfsFreeFileInfo(info, 1);
  errno = 0;
  EXPECT_EQ(hdfsGetPathInfo(fs_, "nothing"), nullptr);
  EXPECT_EQ(errno, ENOENT);

  EXPECT_EQ(hdfsChmod(fs_, "f", 0640), 0);
  EXPECT_EQ(AttrOf("/w/f")->mode() & 07777, 0640u);

  errno = 0;
  EXPECT_EQ(hdfsUtime(fs_, "f", 0, 0), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(hdfsUtime(fs_, "f", 5, 0), 0);
  info = hdfsGetPathInfo(fs_, "/w/f");
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->mLastMod, 5);
  EXPECT_EQ(info->mLastAccess, atime);
  hdfsFreeFileInfo(info, 1);

  errno = 0;
  EXPECT_EQ(hdfsChown2(fs_, "f", -1, -1), -1);
  EXPECT_EQ(errno, EINVAL);
  const uint32_t uid = AttrOf("/w/f")->uid();
  EXPECT_EQ(hdfsChown2(fs_, "f", -1, static_cast<int>(getgid())), 0);
  EXPECT_EQ(AttrOf("/w/f")->uid(), uid);
  EXPECT_EQ(AttrOf("/w/f")->gid(), static_cast<uint32_t>(getgid()));
  errno = 0;
  EXPECT_EQ(hdfsChown(fs_, "f", "no-such-user-anywhere", nullptr), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(HdfsTest, WorkingDirectoryIsCopiedWholeOrNotAtAll) {
  char buf[8];
  EXPECT_EQ(hdfsSetWorkingDirectory(fs_, "/wd"), 0);
  for (size_t size : {0, 1, 3}) {
    errno = 0;
    EXPECT_EQ(hdfsGetWorkingDirectory(fs_, buf, size), nullptr) << size;
    EXPECT_EQ(errno, ERANGE) << size;
  }
  ASSERT_EQ(hdfsGetWorkingDirectory(fs_, buf, 4), buf);
  EXPECT_STREQ(buf, "/wd");
}

TEST_F(HdfsTest, LongPathsAreRefusedNotCut) {
  Dir("/w/x");
  const std::string rel = std::string(4093, 'x');  // "/w/" makes it 4096
  errno = 0;
  EXPECT_EQ(hdfsCreateDirectory(fs_, rel.c_str()), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
  errno = 0;
  EXPECT_EQ(hdfsDelete(fs_, ("x/" + std::string(4095, 'y')).c_str(), 1), -1);
  EXPECT_EQ(errno, ENAMETOOLONG);
  EXPECT_TRUE(Exists("/w/x"));
}

TEST_F(HdfsTest, BlockSizeAtAPathComesFromItsNearestExistingPrefix) {
  Dir("/a");
  const tOffset chunk = static_cast<tOffset>(AttrOf("/a")->chunksize());
  EXPECT_EQ(hdfsGetDefaultBlockSizeAtPath(fs_, "/a/b/c"), chunk);
  EXPECT_EQ(hdfsGetDefaultBlockSizeAtPath(fs_, "/nothing/here"), 268435456);
  EXPECT_EQ(hdfsGetDefaultBlockSize(fs_), 268435456);
}

TEST_F(HdfsTest, CapacityAndUsedComeFromTheCluster) {
  const tOffset capacity = hdfsGetCapacity(fs_);
  const tOffset used = hdfsGetUsed(fs_);
  EXPECT_GT(capacity, 0);
  EXPECT_GE(used, 0);
  EXPECT_LE(used, capacity);
}

TEST_F(HdfsTest, HardLinksNameTheSameFile) {
  const FidMsg f = File("/w/f", 7);
  EXPECT_EQ(hdfsCreateHardlink(fs_, "f", "/w/g"), 0);
  ASSERT_TRUE(files().Resolve("/w/g").has_value());
  EXPECT_TRUE(SameFid(*files().Resolve("/w/g"), f));
  errno = 0;
  EXPECT_EQ(hdfsCreateHardlink(fs_, nullptr, "g"), -1);
  EXPECT_EQ(errno, EINVAL);
}

TEST_F(HdfsTest, APathIntoAnUnreachableClusterFailsWithTheOtherClusterCode) {
  Symlink("/gone", "/tyrn/no-such-cluster/x");
  errno = 0;
  EXPECT_EQ(hdfsCreateDirectory(fs_, "/gone/d"), -1);
  EXPECT_EQ(errno, 136);
  errno = 0;
  EXPECT_EQ(hdfsChmod(fs_, "/gone/d", 0700), -1);
  EXPECT_EQ(errno, 136);
  EXPECT_EQ(hdfsExists(fs_, "/gone/d"), -1);
}

}  // namespace
}  // namespace tyrn::fs::testing
