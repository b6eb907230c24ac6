#include "fs/common/stats_shm.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace tyrn::fs {
namespace {

// Keys of this process's own segments, removed after each test.
class StatsShmTest : public testing::Test {
 protected:
  ~StatsShmTest() override {
    for (void* addr : attached_) shmdt(addr);
    for (int key : keys_) {
      int id = shmget(key, 0, 0);
      if (id >= 0) shmctl(id, IPC_RMID, nullptr);
    }
  }

  int NewKey() {
    int key = 0x5E000000 + (getpid() % 0x10000) * 16 + static_cast<int>(keys_.size());
    keys_.push_back(key);
    return key;
  }
  void* Keep(void* addr) {
    if (addr != nullptr) attached_.push_back(addr);
    return addr;
  }
  static shmid_ds Stat(int key) {
    shmid_ds ds{};
    EXPECT_EQ(shmctl(shmget(key, 0, 0), IPC_STAT, &ds), 0) << errno;
    return ds;
  }

  std::vector<int> keys_;
  std::vector<void*> attached_;
};

TEST_F(StatsShmTest, CreateShmReplacesAStaleSegmentOfAnotherSizeAndReopensItsOwn) {
  const int key = NewKey();
  ASSERT_GE(shmget(key, 4096, IPC_CREAT | 0600), 0);
  auto* stats = static_cast<char*>(Keep(Stats::CreateShm(key, 8192)));
  ASSERT_NE(stats, nullptr);
  EXPECT_EQ(Stat(key).shm_segsz, 8192u);
  EXPECT_EQ(Stat(key).shm_perm.mode & 0777, 0666u);
  std::strcpy(stats + 8000, "counters");
  auto* again = static_cast<char*>(Keep(Stats::CreateShm(key, 8192)));
  ASSERT_NE(again, nullptr);
  EXPECT_STREQ(again + 8000, "counters");
}

TEST_F(StatsShmTest, AttachFindsOnlyExistingSegments) {
  const int key = NewKey();
  EXPECT_EQ(Stats::AttachShm(key, 4096), nullptr);
  auto* created = static_cast<char*>(Keep(Stats::CreateShm(key, 4096)));
  ASSERT_NE(created, nullptr);
  created[0] = 'x';
  auto* byKey = static_cast<char*>(Keep(Stats::AttachShm(key, 4096)));
  ASSERT_NE(byKey, nullptr);
  EXPECT_EQ(byKey[0], 'x');
  auto* byId = static_cast<char*>(Keep(Stats::AttachShm(shmget(key, 0, 0))));
  ASSERT_NE(byId, nullptr);
  EXPECT_EQ(byId[0], 'x');
  EXPECT_EQ(Stats::AttachShm(-1), nullptr);
}

TEST_F(StatsShmTest, AnonymousSegmentIsMarkedForRemovalAndGoesWithItsLastDetach) {
  int shmid = -1;
  void* addr = Stats::CreateAnonymousShm(4096, &shmid);
  ASSERT_NE(addr, nullptr);
  ASSERT_GE(shmid, 0);
  shmid_ds ds{};
  ASSERT_EQ(shmctl(shmid, IPC_STAT, &ds), 0);
  EXPECT_NE(ds.shm_perm.mode & SHM_DEST, 0u);
  EXPECT_EQ(ds.shm_nattch, 1u);
  ASSERT_EQ(shmdt(addr), 0);
  EXPECT_NE(shmctl(shmid, IPC_STAT, &ds), 0);
}

TEST_F(StatsShmTest, ChangePermsSetsOwnerGroupAndModeAndRefusesUnknownNames) {
  passwd* nobody = getpwnam("nobody");
  group* root = getgrgid(0);
  ASSERT_NE(nobody, nullptr);
  ASSERT_NE(root, nullptr);
  const uid_t nobodyUid = nobody->pw_uid;
  const std::string rootGroup = root->gr_name;
  const int key = NewKey();
  ASSERT_EQ(Stats::ShmChangePerms(key, 4096, 0640, "nobody", rootGroup.c_str()), 0);
  shmid_ds ds = Stat(key);
  EXPECT_EQ(ds.shm_perm.uid, nobodyUid);
  EXPECT_EQ(ds.shm_perm.gid, 0u);
  EXPECT_EQ(ds.shm_perm.mode & 0777, 0640u);
  // Mode 0 and no names leave everything as it is.
  ASSERT_EQ(Stats::ShmChangePerms(key, 4096, 0, nullptr, nullptr), 0);
  EXPECT_EQ(Stat(key).shm_perm.mode & 0777, 0640u);
  EXPECT_EQ(Stats::ShmChangePerms(key, 4096, 0600, "no-such-user-here", nullptr), ENOENT);
  EXPECT_EQ(Stats::ShmChangePerms(key, 4096, 0600, nullptr, "no-such-group-here"), ENOENT);
  EXPECT_EQ(Stat(key).shm_perm.mode & 0777, 0640u);
}

TEST_F(StatsShmTest, CreateShmFailsWhenAStaleSegmentCannotBeRemoved) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a segment another user cannot remove";
  passwd* nobody = getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  const uid_t nobodyUid = nobody->pw_uid;
  const int key = NewKey();
  ASSERT_GE(shmget(key, 4096, IPC_CREAT | 0600), 0);
  fflush(stdout);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // As another user, the root-owned segment of the wrong size can be found
    // but not removed: the call must give up rather than try for ever.
    if (setuid(nobodyUid) != 0) _exit(2);
    _exit(Stats::CreateShm(key, 8192) == nullptr ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Stat(key).shm_segsz, 4096u);
}

}  // namespace
}  // namespace tyrn::fs
