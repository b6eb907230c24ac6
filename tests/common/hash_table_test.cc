#include "fs/common/hash_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "fs/common/arena.h"

namespace tyrn::fs {
namespace {

size_t IdentityHash(int k) { return static_cast<size_t>(static_cast<int64_t>(k)); }
bool SameInt(int a, int b) { return a == b; }
size_t FirstCharHash(const char* s) { return static_cast<unsigned char>(s[0]); }
bool SameText(const char* a, const char* b) { return std::strcmp(a, b) == 0; }

using IntTable = HashTable<int, const char*>;

std::vector<std::pair<int, const char*>> Walk(const IntTable& table) {
  std::vector<std::pair<int, const char*>> seen;
  for (IntTable::Iterator it(&table); it.IsValid(); it.Next())
    seen.emplace_back(it.Key(), it.Value());
  return seen;
}

TEST(HashTableTest, NewerEntryShadowsAnEqualKeyUntilRemoved) {
  IntTable table(7, IdentityHash, SameInt, nullptr);
  table.Insert(3, "first");
  table.Insert(3, "second");
  EXPECT_STREQ(table.Lookup(3), "second");
  EXPECT_EQ(table.size(), 2u);
  table.Remove(3);
  EXPECT_STREQ(table.Lookup(3), "first");
  table.Remove(3);
  EXPECT_EQ(table.Lookup(3), nullptr);
  EXPECT_EQ(table.size(), 0u);
}

TEST(HashTableTest, RemovingAnAbsentKeyChangesNothing) {
  IntTable table(7, IdentityHash, SameInt, nullptr);
  table.Insert(1, "one");
  table.Insert(8, "eight");  // same bucket as 1
  table.Remove(15);          // same bucket, absent
  table.Remove(2);
  EXPECT_EQ(table.size(), 2u);
  EXPECT_STREQ(table.Lookup(1), "one");
  EXPECT_STREQ(table.Lookup(8), "eight");
}

TEST(HashTableTest, HashIsTakenModuloTheBucketCountAsUnsigned) {
  IntTable table(7, IdentityHash, SameInt, nullptr);
  EXPECT_EQ(table.Hash(10), 3u);
  // -1 widens to 2^64 - 1, which is 1 modulo 7.
  EXPECT_EQ(table.Hash(-1), 1u);
  table.Insert(-1, "minus one");
  EXPECT_STREQ(table.LookupWithHash(-1, 1), "minus one");
  EXPECT_EQ(table.LookupWithHash(-1, 2), nullptr);
}

TEST(HashTableTest, IteratorWalksBucketsInOrderAndChainsFromTheirHeads) {
  IntTable table(10, IdentityHash, SameInt, nullptr);
  table.Insert(5, "five");
  table.Insert(0, "zero");
  table.Insert(10, "ten");  // bucket 0, now its head
  table.Insert(15, "fifteen");
  std::vector<std::pair<int, const char*>> want = {
      {10, "ten"}, {0, "zero"}, {15, "fifteen"}, {5, "five"}};
  EXPECT_EQ(Walk(table), want);
  EXPECT_TRUE(Walk(IntTable(10, IdentityHash, SameInt, nullptr)).empty());
}

TEST(HashTableTest, RemovingTheCurrentEntryDuringIterationContinuesWithTheNext) {
  IntTable table(4, IdentityHash, SameInt, nullptr);
  for (int k : {0, 4, 8, 1, 3}) table.Insert(k, "v");
  std::vector<int> visited;
  for (IntTable::Iterator it(&table); it.IsValid(); it.Next()) {
    visited.push_back(it.Key());
    if (it.Key() % 4 == 0) table.Remove(it.Key());
  }
  EXPECT_EQ(visited, (std::vector<int>{8, 4, 0, 1, 3}));
  EXPECT_EQ(table.size(), 2u);
  EXPECT_EQ(Walk(table).size(), 2u);
}

TEST(HashTableTest, ZeroBucketsMeansOneBucket) {
  IntTable table(0, IdentityHash, SameInt, nullptr);
  EXPECT_EQ(table.numBuckets(), 1u);
  table.Insert(42, "x");
  EXPECT_STREQ(table.Lookup(42), "x");
}

TEST(HashTableTest, TextKeysAreTheCallersPointers) {
  HashTable<const char*, int> table(16, FirstCharHash, SameText, nullptr);
  char key[] = "alpha";
  table.Insert(key, 1);
  EXPECT_EQ(table.Lookup("alpha"), 1);
  key[1] = 'X';  // not copied: the table sees the caller's change
  EXPECT_EQ(table.Lookup("alpha"), 0);
  EXPECT_EQ(table.Lookup("aXpha"), 1);
}

TEST(HashTableTest, TableInAnArenaTakesItsMemoryThereAndReleasesNothing) {
  Arena arena;
  {
    IntTable table(16, IdentityHash, SameInt, &arena);
    const size_t afterBuckets = arena.blocksMemSz();
    EXPECT_GT(afterBuckets, 0u);
    for (int k = 0; k < 40; k++) table.Insert(k, "v");
    table.Remove(7);  // stays in the arena
    EXPECT_EQ(table.size(), 39u);
    EXPECT_STREQ(table.Lookup(39), "v");
    EXPECT_EQ(table.Lookup(7), nullptr);
  }
  // Entries and buckets live on in the arena until it is freed.
  EXPECT_EQ(arena.blocksMemSz(), 4096u);
}

}  // namespace
}  // namespace tyrn::fs
