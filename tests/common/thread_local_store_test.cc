#include "fs/common/thread_local_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

namespace tyrn::fs {
namespace {

// Areas handed to a store's destructor, per store.
std::vector<void*>* g_destroyedA;
std::vector<void*>* g_destroyedB;
void RecordA(void* area) { g_destroyedA->push_back(area); }
void RecordB(void* area) { g_destroyedB->push_back(area); }

class ThreadLocalStoreTest : public testing::Test {
 protected:
  ThreadLocalStoreTest() {
    g_destroyedA = &destroyedA_;
    g_destroyedB = &destroyedB_;
  }
  ~ThreadLocalStoreTest() override {
    g_destroyedA = nullptr;
    g_destroyedB = nullptr;
  }
  std::vector<void*> destroyedA_;
  std::vector<void*> destroyedB_;
};

TEST_F(ThreadLocalStoreTest, EachThreadHasItsOwnZeroedArea) {
  ThreadLocalStore store(RecordA);
  EXPECT_EQ(store.getLocalStore(), nullptr);
  auto* mine = static_cast<char*>(store.createLocalStore(64));
  ASSERT_NE(mine, nullptr);
  for (int i = 0; i < 64; i++) ASSERT_EQ(mine[i], 0);
  EXPECT_EQ(store.getLocalStore(), mine);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(mine) % alignof(std::max_align_t), 0u);
  void* theirs = nullptr;
  void* theirsBefore = mine;
  std::thread t([&] {
    theirsBefore = store.getLocalStore();
    theirs = store.createLocalStore(8);
  });
  t.join();
  EXPECT_EQ(theirsBefore, nullptr);
  EXPECT_NE(theirs, mine);
  EXPECT_EQ(store.getLocalStore(), mine);
  store.deleteLocalStore();
  EXPECT_EQ(store.getLocalStore(), nullptr);
}

TEST_F(ThreadLocalStoreTest, ThreadEndCallsTheDestructorOnceAndFreesTheArea) {
  ThreadLocalStore store(RecordA);
  void* area = nullptr;
  std::thread t([&] { area = store.createLocalStore(32); });
  t.join();
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(destroyedA_, std::vector<void*>{area});
}

TEST_F(ThreadLocalStoreTest, DeleteAndRecreateRunTheDestructorOnTheOldArea) {
  ThreadLocalStore store(RecordA);
  void* first = store.createLocalStore(16);
  void* second = store.createLocalStore(16);
  EXPECT_EQ(destroyedA_, std::vector<void*>{first});
  EXPECT_EQ(store.getLocalStore(), second);
  store.deleteLocalStore();
  store.deleteLocalStore();  // none left: nothing happens
  EXPECT_EQ(destroyedA_, (std::vector<void*>{first, second}));
}

TEST_F(ThreadLocalStoreTest, DeleteAllForThreadEmptiesEveryStoreOfTheCallerOnly) {
  ThreadLocalStore a(RecordA);
  ThreadLocalStore b(RecordB);
  ThreadLocalStore none(nullptr);
  void* inA = a.createLocalStore(8);
  void* inB = b.createLocalStore(8);
  none.createLocalStore(8);
  std::atomic<bool> created{false}, deleted{false};
  void* otherInA = nullptr;
  std::thread t([&] {
    otherInA = a.createLocalStore(8);
    created = true;
    while (!deleted) std::this_thread::yield();
    EXPECT_EQ(a.getLocalStore(), otherInA);  // untouched by the other thread
  });
  while (!created) std::this_thread::yield();
  EXPECT_EQ(ThreadLocalStore::deleteAllLocalStoreForThread(), 0);
  deleted = true;
  t.join();
  EXPECT_EQ(a.getLocalStore(), nullptr);
  EXPECT_EQ(b.getLocalStore(), nullptr);
  EXPECT_EQ(none.getLocalStore(), nullptr);
  EXPECT_EQ(destroyedA_, (std::vector<void*>{inA, otherInA}));
  EXPECT_EQ(destroyedB_, std::vector<void*>{inB});
}

TEST_F(ThreadLocalStoreTest, DestroyingAStoreDestroysTheAreasOfLiveThreads) {
  std::atomic<bool> created{false}, storeGone{false};
  void* theirs = nullptr;
  void* mine = nullptr;
  std::thread t;
  {
    ThreadLocalStore store(RecordA);
    mine = store.createLocalStore(8);
    t = std::thread([&] {
      theirs = store.createLocalStore(8);
      created = true;
      // The thread ends after the store is gone; nothing is freed twice.
      while (!storeGone) std::this_thread::yield();
    });
    while (!created) std::this_thread::yield();
  }
  EXPECT_EQ(destroyedA_, (std::vector<void*>{mine, theirs}));
  storeGone = true;
  t.join();
  EXPECT_EQ(destroyedA_.size(), 2u);
}

TEST_F(ThreadLocalStoreTest, NegativeSizeGivesNoArea) {
  ThreadLocalStore store(RecordA);
  EXPECT_EQ(store.createLocalStore(-1), nullptr);
  EXPECT_EQ(store.getLocalStore(), nullptr);
  EXPECT_TRUE(destroyedA_.empty());
}

}  // namespace
}  // namespace tyrn::fs
