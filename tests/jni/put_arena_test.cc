// The arena that holds the native copies of a call's Java puts: items keep
// their bytes and alignment across blocks, and an arena shared by puts that
// flushers delete on several threads is given back once, whole.
#include "fs/client/fileclient/cc/jni/table/put_arena.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace tyrn::fs::testing {
namespace {

struct Item {
  char* at;
  size_t size;
  char fill;
};

// Items of mixed sizes and alignments, from a byte to past a block.
std::vector<Item> FillArena(PutArena* arena, int n) {
  std::vector<Item> items;
  for (int i = 0; i < n; i++) {
    const size_t size = i % 97 == 0 ? size_t{100} << 10 : static_cast<size_t>(i % 300);
    const size_t align = size_t{1} << (i % 4);
    auto* at = static_cast<char*>(arena->Bytes(size, align));
    EXPECT_NE(nullptr, at);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(at) % align) << i;
    const char fill = static_cast<char>('a' + i % 26);
    std::memset(at, fill, size);
    items.push_back({at, size, fill});
  }
  return items;
}

void ExpectIntact(const std::vector<Item>& items) {
  for (const Item& it : items) {
    for (size_t j = 0; j < it.size; j++) {
      ASSERT_EQ(it.fill, it.at[j]);
    }
  }
}

TEST(PutArenaTest, ItemsKeepTheirBytesAndAlignmentAcrossBlocksAndResets) {
  PutArena arena;
  for (int round = 0; round < 3; round++) {
    const std::vector<Item> items = FillArena(&arena, 2000);
    ExpectIntact(items);
    int64_t* words = arena.Allocate<int64_t>(3);
    ASSERT_NE(nullptr, words);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(words) % alignof(int64_t));
    arena.Reset();
  }
}

TEST(PutArenaTest, AnArenaIsGivenBackOnceByTheLastOfThePutsThatHoldIt) {
  constexpr int kPuts = 64;
  constexpr int kThreads = 4;
  PutArena* arena = PutArena::Take();
  ASSERT_NE(nullptr, arena);
  const std::vector<Item> items = FillArena(arena, 500);
  for (int i = 0; i < kPuts; i++) arena->Ref();
  // The call lets go first; flushers drop the puts after it.
  PutArena::Release(arena);
  ExpectIntact(items);
  std::vector<std::thread> flushers;
  for (int t = 0; t < kThreads; t++) {
    flushers.emplace_back([arena] {
      for (int i = 0; i < kPuts / kThreads; i++) PutArena::Release(arena);
    });
  }
  for (std::thread& t : flushers) t.join();
  // Given back whole: the next call gets a fresh start.
  PutArena* next = PutArena::Take();
  ASSERT_NE(nullptr, next);
  ExpectIntact(FillArena(next, 500));
  PutArena::Release(next);
}

TEST(PutArenaTest, AnArenaOnTheStackOutlivesThePutsThatReleaseIt) {
  PutArena arena;
  arena.Ref();
  arena.Ref();
  PutArena::Release(&arena);
  PutArena::Release(&arena);
  // The native's own reference keeps it: still usable, freed by its scope.
  ExpectIntact(FillArena(&arena, 50));
}

}  // namespace
}  // namespace tyrn::fs::testing
