// The memory behind handles and the registry of live handles: a destroyed
// object's address is not taken again at once, a sanitizer build reports a
// use of it, and the registry keeps every handle's kind under concurrent
// use.
#include "fs/common/held_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <set>
#include <thread>
#include <vector>

#include "fs/common/handle_registry.h"

namespace tyrn::fs {
namespace {

struct Small : HeldMemory {
  int64_t value = 1;
};
struct alignas(64) Aligned : HeldMemory {
  char bytes[200] = {};
};

template <class T>
std::vector<const void*> MakeAndDestroy(int rounds) {
  std::vector<const void*> seen;
  for (int i = 0; i < rounds; i++) {
    T* t = new T;
    seen.push_back(t);
    delete t;
  }
  return seen;
}

TEST(HeldMemoryTest, ObjectsMadeAfterADestroyNeverTakeItsAddress) {
  // Fewer rounds than objects are held back: every address differs.
  constexpr int kRounds = 900;
  for (const auto& seen : {MakeAndDestroy<Small>(kRounds), MakeAndDestroy<Aligned>(kRounds)}) {
    EXPECT_EQ(std::set<const void*>(seen.begin(), seen.end()).size(), seen.size());
  }
  Aligned* a = new Aligned;
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 64, 0u);
  delete a;
}

#if defined(__SANITIZE_ADDRESS__)
TEST(HeldMemoryDeathTest, ASanitizerBuildReportsAUseOfADestroyedObject) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto* s = new Small;
        delete s;
        std::printf("%lld\n", static_cast<long long>(*static_cast<volatile int64_t*>(&s->value)));
      },
      "use-after-poison");
}
#endif

// Threads add, look up and end handles of their own in every shard at
// once, while all of them race to end a shared set: each shared handle is
// ended once, and no thread's handle is lost, changes kind or outlives its
// end, however the tables grow and close their gaps.
TEST(HandleRegistryTest, KindsSurviveConcurrentUseAndARacedEndHasOneWinner) {
  static HandleRegistry* const live = new HandleRegistry;
  constexpr int kThreads = 6;
  constexpr int kOwn = 4000;
  constexpr int kShared = 2000;
  // Addresses as handles are: 16-byte steps, so that neighbours share a
  // shard and probe runs form.
  std::vector<char> space((kThreads * kOwn + kShared + 1) * 16);
  auto at = [&](size_t i) {
    return static_cast<const void*>(
        space.data() + (16 - reinterpret_cast<uintptr_t>(space.data()) % 16) % 16 + i * 16);
  };
  for (int i = 0; i < kShared; i++) live->Add(at(kThreads * kOwn + i), 7);
  std::atomic<int> wins{0};
  std::atomic<int> faults{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      const int32_t kind = t + 1;
      auto own = [&](int i) { return at(static_cast<size_t>(i) * kThreads + t); };
      for (int i = 0; i < kOwn; i++) live->Add(own(i), kind);
      for (int i = 0; i < kShared; i++) {
        if (live->End(at(kThreads * kOwn + i), 7)) wins++;
      }
      for (int i = 0; i < kOwn; i += 2) {
        if (live->End(own(i), kind + 100) || !live->End(own(i), kind)) faults++;
      }
      for (int i = 0; i < kOwn; i++) {
        const bool wanted = i % 2 == 1;
        if (live->IsLive(own(i), kind) != wanted || live->IsLive(own(i), kind + 1)) faults++;
      }
      for (int i = 1; i < kOwn; i += 2) live->Forget(own(i));
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(wins.load(), kShared);
  EXPECT_EQ(faults.load(), 0);
  for (size_t i = 0; i < kThreads * kOwn + kShared; i++) {
    for (int32_t kind : {1, 2, 3, 4, 5, 6, 7}) EXPECT_FALSE(live->IsLive(at(i), kind)) << i;
  }
}

// Lookups take no lock: while writers add and end their neighbours, so
// that tables grow and entries move back into the gaps left, a reader
// still finds every handle that stays live, of its own kind, every time.
TEST(HandleRegistryTest, ALookupNeverMissesALiveHandleWhileTheTableChanges) {
  static HandleRegistry* const live = new HandleRegistry;
  constexpr size_t kStable = 512;
  constexpr size_t kChurn = 8192;
  constexpr int kRounds = 6;
  std::vector<char> space((kStable + kChurn + 1) * 16);
  auto at = [&](size_t i) {
    return static_cast<const void*>(
        space.data() + (16 - reinterpret_cast<uintptr_t>(space.data()) % 16) % 16 + i * 16);
  };
  // Stable handles every 17th address, churned ones fill the rest.
  auto stable = [&](size_t i) { return at(i * 17); };
  std::vector<const void*> churned;
  for (size_t i = 0; i < kStable * 17 && churned.size() < kChurn; i++) {
    if (i % 17 != 0) churned.push_back(at(i));
  }
  for (size_t i = 0; i < kStable; i++) live->Add(stable(i), 3);
  std::atomic<bool> done{false};
  std::atomic<long> misses{0};
  std::atomic<long> looks{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < 3; r++) {
    readers.emplace_back([&] {
      while (!done.load(std::memory_order_relaxed)) {
        for (size_t i = 0; i < kStable; i++) {
          if (!live->IsLive(stable(i), 3) || live->IsLive(stable(i), 4)) misses++;
        }
        looks++;
      }
    });
  }
  std::thread writer([&] {
    for (int round = 0; round < kRounds; round++) {
      for (const void* p : churned) live->Add(p, 4);
      for (size_t i = 0; i < churned.size(); i += 2) live->End(churned[i], 4);
      for (size_t i = 1; i < churned.size(); i += 2) live->Forget(churned[i]);
    }
  });
  writer.join();
  // Every reader has looked at least once after the writer ended.
  const long seen = looks.load();
  while (looks.load() < seen + 3) std::this_thread::yield();
  done = true;
  for (std::thread& th : readers) th.join();
  EXPECT_EQ(misses.load(), 0);
  for (const void* p : churned) EXPECT_FALSE(live->IsLive(p, 4));
}

}  // namespace
}  // namespace tyrn::fs
