// What a mount daemon calls around its operations: start, connection,
// cluster listing, users, marks, statistics segment and logging.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "fs/client/fileclient/cc/fuse/fuse_state.h"
#include "fs/client/fileclient/cc/support/registry.h"
#include "fs/common/trace/gtrace.h"
#include "fs/rpc/rpc_stats.h"
#include "tests/fuse/fuse_fixture.h"

namespace tyrn::fs::testing {
namespace {

using FuseStartTest = FuseTest;

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(FuseStartTest, InitAppliesTheParameterRecord) {
  init_params_t p{};
  p.ra_sessions = 7;
  p.lib_index = 5;
  p.chunksize = 1;
  ASSERT_EQ(fuseInit("/dev/null", &p), 0);
  EXPECT_EQ(2097152u, p.chunksize);  // the site options name no mount chunk size
  EXPECT_EQ(7u, maxRASessions);
  EXPECT_EQ(5u, libIndex);
}

TEST_F(FuseStartTest, ANameAddedToTheClustersFileConnectsOnTheFirstCall) {
  standin::ClusterOptions o;
  o.name = "late" + c_->name();
  standin::Cluster late(o);
  std::string error;
  ASSERT_TRUE(late.Start(&error)) << error;
  // Written behind the parser's back: only a re-read finds it.
  const std::string conf = TestHome() + "/conf/tyrn-clusters.conf";
  const std::string before = ReadAll(conf);
  std::ofstream(conf, std::ios::app) << late.ClustersFileLine();

  hdfsFS fs = nullptr;
  EXPECT_EQ(fuseConnectCluster(o.name.c_str(), &fs), 0);
  ASSERT_NE(fs, nullptr);
  EXPECT_TRUE(fs->clnt->isFuseClient());
  EXPECT_EQ(FUSE, fs->handleType);
  FuseFileAttr a{};
  EXPECT_EQ(fuseGetAttr(fs, "/", &a), 0);
  EXPECT_TRUE(S_ISDIR(a.stbuf.st_mode));
  FenClient* client = fs->clnt;
  hdfsDisconnect(fs);
  RemoveAndPurgeClient(client);
  late.Stop();
  std::ofstream(conf, std::ios::trunc) << before;
}

TEST_F(FuseStartTest, ConnectRefusesUnknownAndMissingNames) {
  hdfsFS fs = reinterpret_cast<hdfsFS>(0x1);
  errno = 0;
  EXPECT_EQ(fuseConnectCluster("no-such-cluster", &fs), -1);
  EXPECT_EQ(ENOENT, errno);
  EXPECT_EQ(nullptr, fs);
  EXPECT_EQ(fuseConnectCluster(nullptr, &fs), -1);
  EXPECT_EQ(EINVAL, errno);
}

TEST_F(FuseStartTest, AnUnchangedClustersFileListsNothing) {
  char* names[4] = {};
  int count = 9;
  EXPECT_EQ(fuseGetClusters(names, 4, &count), 0);
  EXPECT_EQ(-1, count);
  EXPECT_EQ(nullptr, names[0]);
}

TEST_F(FuseStartTest, AChangedClustersFileListsItsNames) {
  const std::string conf = TestHome() + "/conf/tyrn-clusters.conf";
  const std::string before = ReadAll(conf);
  const std::string added = "added" + c_->name();
  std::ofstream(conf, std::ios::app) << added << " 127.0.0.1:1\n";
  // A modification time the parser has not seen.
  const timespec later[2] = {{0, UTIME_OMIT}, {time(nullptr) + 100, 0}};
  ASSERT_EQ(0, utimensat(AT_FDCWD, conf.c_str(), later, 0));
  char* names[64] = {};
  int count = -1;
  ASSERT_EQ(fuseGetClusters(names, 64, &count), 0);
  ASSERT_GE(count, 2);
  bool found = false;
  for (int i = 0; i < count; i++) {
    found = found || added == names[i];
    std::free(names[i]);
  }
  EXPECT_TRUE(found);
  std::ofstream(conf, std::ios::trunc) << before;
}

TEST_F(FuseStartTest, HandleMarksRefuseNullArguments) {
  EXPECT_EQ(0, fuseMarkClient(fs_, 0));
  EXPECT_EQ(-1, fuseMarkClient(nullptr, 0));
  EXPECT_EQ(0, fuseIsPartOfGroup(nullptr, 0, 0));
  hdfs_internal noClient;
  noClient.clnt = nullptr;
  EXPECT_EQ(-1, fuseIsPartOfGroup(&noClient, 0, 0));
  errno = 0;
  EXPECT_EQ(-1, fusePopulateUid(nullptr, 1, 1));
  EXPECT_EQ(EINVAL, errno);
  EXPECT_EQ(-1, fuseSetPrimary(fs_, nullptr, 1));
  EXPECT_EQ(-1, set_primary_ll(nullptr, nullptr, 1));
  EXPECT_EQ(-1, fuseRegister(fs_, nullptr));
  EXPECT_EQ(EINVAL, errno);
}

TEST_F(FuseStartTest, RegisterPointsTheEngineAtTheSharedSegment) {
  ASSERT_EQ(fuseRegister(fs_, "/mnt"), 0);
  const int id = shmget(5660, 0, 0);
  ASSERT_GE(id, 0);
  // The segment goes once this process detaches at its end, unless another
  // process uses it too.
  struct Remove {
    int id;
    ~Remove() {
      shmid_ds ds{};
      if (shmctl(id, IPC_STAT, &ds) == 0 && ds.shm_nattch <= 1) shmctl(id, IPC_RMID, nullptr);
    }
  } remove{id};
  shmid_ds ds{};
  ASSERT_EQ(shmctl(id, IPC_STAT, &ds), 0);
  EXPECT_EQ(static_cast<size_t>(kStatsShmSize), ds.shm_segsz);
  EXPECT_EQ(0666u, ds.shm_perm.mode & 0777);
  void* seen = shmat(id, nullptr, SHM_RDONLY);
  ASSERT_NE(seen, reinterpret_cast<void*>(-1));
  // Traffic now counts in the segment that an outside tool reads.
  const auto* stats = static_cast<const Stats*>(seen);
  const uint64_t before = stats[0].rpc.callsMade.load() + stats[1].rpc.callsMade.load();
  FuseFileAttr a{};
  ASSERT_EQ(fuseGetAttr(fs_, "/", &a), 0);
  EXPECT_GT(stats[0].rpc.callsMade.load() + stats[1].rpc.callsMade.load(), before);
  shmdt(seen);
}

TEST_F(FuseStartTest, LoggingBeforeTheTraceWritesTheWholeLineToStandardError) {
  const std::string msg(600, 'x');
  EXPECT_EXIT(
      {
        GT = nullptr;
        fuseLogging(9, 321, 200, "%s!", msg.c_str());
        _exit(0);  // no exit handlers: the child shares the parent's state
      },
      ::testing::ExitedWithCode(0), "DEBUG FuseOps fs/client/fuse/cc/fuse_ops_ll:321 x{600}!");
  EXPECT_EXIT(
      {
        GT = nullptr;
        fuseLogging(3, 7, 3, "monitor %d", 42);
        _exit(0);  // no exit handlers: the child shares the parent's state
      },
      ::testing::ExitedWithCode(0), "INFO FuseMonitor fs/client/fuse/cc/fusemonitor:7 monitor 42");
}

TEST_F(FuseStartTest, LoggingCutsALongMessageIntoFourSlots) {
  std::string msg;
  for (int i = 0; i < 600; i++) msg += static_cast<char>('a' + i % 26);
  ::testing::internal::CaptureStderr();
  fuseLogging(9, 77, 1, "%s", msg.c_str());  // an error goes out at once
  const std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, out.find("FuseOps fs/client/fuse/cc/fuse_ops_ll:77"));
  EXPECT_NE(std::string::npos, out.find(msg.substr(0, 508)));
  EXPECT_EQ(std::string::npos, out.find(msg.substr(0, 509)));
}

}  // namespace
}  // namespace tyrn::fs::testing
