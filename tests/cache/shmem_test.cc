#include "fs/client/fileclient/cc/cache/shmem.h"

#include <gtest/gtest.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>
#include <memory>
#include <thread>
#include <vector>

namespace tyrn::fs {
namespace {

// Makes pools and checks, at the end of each test, that each one's segment
// went away with the pool.
class ShmemTest : public testing::Test {
 protected:
  ~ShmemTest() override {
    for (int id : shmids_) {
      shmid_ds ds;
      EXPECT_NE(shmctl(id, IPC_STAT, &ds), 0) << "segment " << id << " left behind";
    }
  }

  std::unique_ptr<Shmem> Make(int pages, int raPages, const char* group = Shmem::kGroupName) {
    auto pool = std::make_unique<Shmem>();
    EXPECT_EQ(pool->Init(pages, raPages, group), 0);
    if (pool->initialized()) shmids_.push_back(pool->shmid());
    return pool;
  }

  std::vector<int> shmids_;
};

shmid_ds Stat(int shmid) {
  shmid_ds ds{};
  EXPECT_EQ(shmctl(shmid, IPC_STAT, &ds), 0) << errno;
  return ds;
}

TEST_F(ShmemTest, PagesAreHandedOutInOrderAndTakenBackAsAStack) {
  auto pool = Make(4, 0);
  EXPECT_EQ(pool->numTotalPages(), 4);
  EXPECT_EQ(pool->sizeBytes(), 4 * Shmem::kPageSize);
  EXPECT_EQ(Stat(pool->shmid()).shm_segsz, 4 * Shmem::kPageSize);
  void* p0 = pool->AllocPage(false);
  void* p1 = pool->AllocPage(false);
  EXPECT_EQ(p0, pool->base());
  EXPECT_EQ(pool->PageIndex(p1), 1u);
  pool->FreePage(p0, false);
  pool->FreePage(p1, false);
  EXPECT_EQ(pool->AllocPage(false), p1);
  EXPECT_EQ(pool->AllocPage(false), p0);
  EXPECT_EQ(pool->PageIndex(pool->AllocPage(false)), 2u);
  EXPECT_EQ(pool->PageIndex(pool->AllocPage(false)), 3u);
  EXPECT_EQ(pool->AllocPage(false), nullptr);
}

TEST_F(ShmemTest, InitRefusesWhatCannotBeAPool) {
  Shmem none;
  EXPECT_EQ(none.Init(0, 0), 0);
  EXPECT_FALSE(none.initialized());
  EXPECT_EQ(none.AllocPage(false), nullptr);
  Shmem bad;
  EXPECT_EQ(bad.Init(4, 5), EINVAL);
  EXPECT_EQ(bad.Init(4, -1), EINVAL);
  EXPECT_FALSE(bad.initialized());
  auto pool = Make(2, 0);
  EXPECT_EQ(pool->Init(2, 0), EBUSY);
}

TEST_F(ShmemTest, TheSegmentIsOpenToTheFileServersGroupOnlyWhereItExists) {
  // Group root stands for the file server's group, which this host may lack.
  auto grouped = Make(1, 0, "root");
  shmid_ds ds = Stat(grouped->shmid());
  EXPECT_EQ(ds.shm_perm.mode & 0777, Shmem::kGroupMode);
  EXPECT_EQ(ds.shm_perm.gid, 0u);
  auto alone = Make(1, 0, "tyrn-no-such-group");
  EXPECT_EQ(Stat(alone->shmid()).shm_perm.mode & 0777, Shmem::kOwnerMode);
}

TEST_F(ShmemTest, AnotherAttachSeesThePagesAndTheSegmentGoesWithItsLastUser) {
  auto pool = Make(2, 0);
  EXPECT_NE(Stat(pool->shmid()).shm_perm.mode & SHM_DEST, 0) << "marked for removal";
  auto* server = static_cast<char*>(shmat(pool->shmid(), nullptr, 0));
  ASSERT_NE(server, reinterpret_cast<char*>(-1)) << errno;
  auto* page = static_cast<char*>(pool->AllocPage(false));
  page[100] = 'x';
  EXPECT_EQ(server[100], 'x');
  pool.reset();
  EXPECT_EQ(server[100], 'x') << "still attached by the server";
  EXPECT_EQ(shmdt(server), 0);
}

TEST_F(ShmemTest, AllocIovTakesAllPagesOrNone) {
  auto pool = Make(3, 0);
  iovec iov[4] = {};
  EXPECT_FALSE(pool->AllocIov(iov));
  for (const iovec& v : iov) EXPECT_EQ(v.iov_base, nullptr);
  ASSERT_TRUE(pool->AllocIov(std::span(iov, 3)));
  for (const iovec& v : std::span(iov, 3)) EXPECT_EQ(v.iov_len, Shmem::kPageSize);
  EXPECT_EQ(pool->AllocPage(false), nullptr);
  // FreeIov stops at the first vector without a page.
  iov[1].iov_base = nullptr;
  void* third = iov[2].iov_base;
  pool->FreeIov(iov);
  EXPECT_EQ(iov[0].iov_base, nullptr);
  EXPECT_EQ(iov[2].iov_base, third);
  EXPECT_EQ(pool->PageIndex(pool->AllocPage(false)), 0u);
  EXPECT_EQ(pool->AllocPage(false), nullptr);
}

TEST_F(ShmemTest, ReadAheadHoldsAtMostItsShareAndReservesNothing) {
  auto pool = Make(3, 1);
  EXPECT_EQ(pool->numRAPages(), 1);
  void* ra = pool->AllocPage(true);
  ASSERT_NE(ra, nullptr);
  EXPECT_EQ(pool->availRAPages(), 0);
  EXPECT_EQ(pool->AllocPage(true), nullptr) << "share used up while the pool has pages";
  void* a = pool->AllocPage(false);
  void* b = pool->AllocPage(false);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(pool->availRAPages(), 0);
  pool->FreePage(ra, true);
  EXPECT_EQ(pool->availRAPages(), 1);
  pool->FreePage(a, false);
  EXPECT_EQ(pool->availRAPages(), 1);
  // Non-read-ahead pages empty the pool; read-ahead then finds nothing.
  ASSERT_NE(pool->AllocPage(false), nullptr);
  ASSERT_NE(pool->AllocPage(false), nullptr);
  EXPECT_EQ(pool->AllocPage(true), nullptr);
  EXPECT_EQ(pool->availRAPages(), 1);
}

TEST_F(ShmemTest, ThreadsTakeAndGiveBackPagesWithoutLosingAny) {
  constexpr int kThreads = 4;
  auto pool = Make(kThreads * 4, kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&pool] {
      for (int i = 0; i < 500; i++) {
        iovec iov[3] = {};
        void* ra = pool->AllocPage(true);
        if (pool->AllocIov(iov)) pool->FreeIov(iov);
        if (ra != nullptr) pool->FreePage(ra, true);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(pool->availRAPages(), kThreads);
  std::vector<iovec> all(kThreads * 4);
  EXPECT_TRUE(pool->AllocIov(all));
}

}  // namespace
}  // namespace tyrn::fs
