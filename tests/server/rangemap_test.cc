#include "fs/server/db/rangemap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "fs/server/db/rbtree.h"

namespace tyrn::fs {
namespace {

StringRef S(std::string_view s) { return StringRef(s); }
std::string Str(StringRef r) { return std::string(r.view()); }

TEST(RBTreeTest, EmptyTreeHasEmptyMinAndIgnoresRemove) {
  RBTree t;
  EXPECT_TRUE(t.Min().empty());
  t.Remove(S("a"));
  EXPECT_EQ(t.memUsage, 0u);
}

TEST(RBTreeTest, PutOfPresentKeyKeepsValueAndMemory) {
  RBTree t;
  int a = 1, b = 2;
  t.Put(S("k"), &a);
  size_t used = t.memUsage;
  EXPECT_EQ(used, 1 + sizeof(RBNode));
  t.Put(S("k"), &b);
  EXPECT_EQ(t.Get(S("k")), &a);
  EXPECT_EQ(t.memUsage, used);
  void** slot = t.GetOrInsert(S("k"));
  EXPECT_EQ(*slot, &a);
  slot = t.GetOrInsert(S("new"));
  EXPECT_EQ(*slot, nullptr);
  EXPECT_NE(t.Get(S("new")), &a);
  t.Remove(S("k"));
  t.Remove(S("new"));
  EXPECT_EQ(t.memUsage, 0u);
}

TEST(RBTreeTest, ShorterKeySortsFirstAndNeighboursAreFound) {
  RBTree t;
  int ab = 1, abc = 2;
  t.Put(S("abc"), &abc);
  t.Put(S("ab"), &ab);
  EXPECT_EQ(Str(t.Min()), "ab");
  std::string probe("ab\0", 3);
  StringRef k = S(probe);
  EXPECT_EQ(t.NGet(&k), &abc);
  EXPECT_EQ(Str(k), "abc");
  k = S(probe);
  EXPECT_EQ(t.PGet(&k), &ab);
  EXPECT_EQ(Str(k), "ab");
  k = S("abd");
  EXPECT_EQ(t.NGet(&k), nullptr);
  EXPECT_EQ(Str(k), "abd");
  // Key copies carry a terminating zero byte.
  EXPECT_EQ(t.Min().data()[2], '\0');
}

// Random inserts and removals against std::map: order, neighbours and the
// node identities that walks rely on.
TEST(RBTreeTest, MatchesOrderedReferenceUnderRandomChanges) {
  RBTree t;
  std::map<std::string, int*> ref;
  std::vector<int> values(400);
  std::mt19937 rng(7);
  for (int round = 0; round < 6000; round++) {
    uint32_t k = rng() % 400;
    // Half the keys share a prefix longer than a machine word.
    std::string key = std::to_string(k);
    if (k % 2 == 0) key.insert(0, "a-shared-prefix/");
    int* v = &values[k];
    if (rng() % 3 != 0) {
      t.Put(S(key), v);
      ref.emplace(key, v);
    } else {
      t.Remove(S(key));
      ref.erase(key);
    }
    if (round % 500 != 0) continue;
    RBTree::RBTreeIterator it(&t);
    it.MinSeek();
    auto r = ref.begin();
    for (; it.IsValid(); it.Next(), ++r) {
      ASSERT_NE(r, ref.end());
      EXPECT_EQ(Str(it.Key()), r->first);
      EXPECT_EQ(it.Value(), r->second);
    }
    EXPECT_EQ(r, ref.end());
    it.MaxSeek();
    for (auto rr = ref.rbegin(); rr != ref.rend(); ++rr, it.Prev()) {
      ASSERT_TRUE(it.IsValid());
      EXPECT_EQ(Str(it.Key()), rr->first);
    }
    EXPECT_FALSE(it.IsValid());
  }
  size_t bytes = 0;
  for (const auto& [k, v] : ref) bytes += k.size() + sizeof(RBNode);
  EXPECT_EQ(t.memUsage, bytes);
}

// Walks decide on the first sixteen bytes of keys where they can: keys that
// end inside them, zero bytes, shared heads and bytes above 0x7f must order
// as StringRef::cmp orders them.
TEST(RBTreeTest, SearchesAgreeWithOrderedReferenceForEveryKeyShape) {
  std::mt19937 rng(11);
  const char alphabet[] = {'\0', '\x01', 'a', 'b', '\x7f', '\x80', '\xff'};
  const std::string prefixes[] = {
      "", "p", "prefix7", "prefix-8", "fifteen-bytes-p", "sixteen-bytes-pf", "seventeen-bytes-p"};
  auto randomKey = [&] {
    std::string k = prefixes[rng() % std::size(prefixes)];
    for (size_t n = rng() % 5; n > 0; n--) k += alphabet[rng() % std::size(alphabet)];
    return k;
  };
  RBTree t;
  std::map<std::string, int*> ref;
  std::vector<int> values(600);
  for (int& v : values) {
    std::string k = randomKey();
    t.Put(S(k), &v);
    ref.emplace(k, &v);
  }
  for (int i = 0; i < 4000; i++) {
    const std::string probe = randomKey();
    SCOPED_TRACE(testing::PrintToString(probe));
    auto exact = ref.find(probe);
    EXPECT_EQ(t.Get(S(probe)), exact != ref.end() ? exact->second : nullptr);
    auto above = ref.lower_bound(probe);
    StringRef k = S(probe);
    EXPECT_EQ(t.NGet(&k), above != ref.end() ? above->second : nullptr);
    if (above != ref.end()) {
      EXPECT_EQ(Str(k), above->first);
    }
    auto below = ref.upper_bound(probe);
    k = S(probe);
    if (below == ref.begin()) {
      EXPECT_EQ(t.PGet(&k), nullptr);
    } else {
      --below;
      EXPECT_EQ(t.PGet(&k), below->second);
      EXPECT_EQ(Str(k), below->first);
    }
  }
}

TEST(RBTreeTest, RemovingEveryNodeWhileWalkingVisitsEachOnce) {
  RBTree t;
  std::vector<std::string> keys;
  for (int i = 0; i < 100; i++) {
    char key[8];
    snprintf(key, sizeof key, "k%03d", i * 7919 % 100);
    keys.push_back(key);
  }
  for (const std::string& k : keys) t.Put(S(k), nullptr);
  RBTree::RBTreeIterator it(&t);
  it.MinSeek();
  int visited = 0;
  std::string last;
  while (it.IsValid()) {
    std::string key = Str(it.Key());
    EXPECT_LT(last, key);
    last = key;
    it.Next();
    t.Remove(S(key));
    visited++;
  }
  EXPECT_EQ(visited, 100);
  EXPECT_TRUE(t.Min().empty());
  EXPECT_EQ(t.memUsage, 0u);
}

// [b, d) and [f, open end).
class RangeMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    map_.Insert(S(b_), S(d_), 1);
    map_.Insert(S(f_), StringRef(), 2);
  }
  // The value found, or 0.
  int Find(const std::string& st, const std::string& en) {
    int* v = map_.FindFirstInRange(S(st), S(en));
    return v != nullptr ? *v : 0;
  }
  int Lookup(const std::string& key) {
    auto* rec = map_.EntryLookup(S(key));
    return rec != nullptr ? rec->value : 0;
  }

  std::string b_ = "b", d_ = "d", f_ = "f";
  RangeMap<int> map_;
};

TEST_F(RangeMapTest, EntryLookupFindsTheContainingRange) {
  struct Case {
    const char* key;
    int value;
  } cases[] = {{"c", 1}, {"b", 1}, {"d", 0}, {"e", 0}, {"zzz", 2}, {"a", 0}, {"", 0}};
  for (const Case& c : cases) EXPECT_EQ(Lookup(c.key), c.value) << c.key;
  StringRef start;
  ASSERT_NE(map_.EntryLookup(S("zzz"), &start), nullptr);
  EXPECT_EQ(Str(start), "f");
}

TEST_F(RangeMapTest, FindFirstInRangeReportsEveryOverlap) {
  RangeMap<int> inner;
  std::string m = "m", n = "n";
  inner.Insert(S(m), S(n), 4);
  struct Case {
    RangeMap<int>* map;
    const char* st;
    const char* en;
    int value;
  } cases[] = {
      {&map_, "a", "c", 1},                         // ends inside [b, d)
      {&map_, "a", "b", 0},                         // the only candidate starts at the end key
      {&map_, "e", "", 2},                          // open end
      {&map_, "c", "c", 1},                         // equal keys: the range holding the key
      {&map_, "d", "d", 0},  {&map_, "d", "e", 0},  // the gap between the ranges
      {&map_, "", "", 1},                           // the whole key space
      {&inner, "a", "z", 4},                        // strictly inside: neither end in a range
      {&inner, "a", "m", 0}, {&inner, "n", "z", 0},
      {&inner, "a", "", 4},  {&inner, "m\x01", "m\x02", 4},
  };
  for (const Case& c : cases) {
    int* v = c.map->FindFirstInRange(S(c.st), S(c.en));
    EXPECT_EQ(v != nullptr ? *v : 0, c.value) << c.st << ".." << c.en;
  }
}

TEST_F(RangeMapTest, RangesKeepTheirEndKeyWhenTheCallersBytesChange) {
  RangeMap<int> map;
  std::string start = "k", end = "m";
  map.Insert(S(start), S(end), 7);
  start = "x";
  end = "z";
  EXPECT_EQ(map.EntryLookup(S("l")) != nullptr ? map.EntryLookup(S("l"))->value : 0, 7);
  EXPECT_EQ(map.EntryLookup(S("m")), nullptr);
  EXPECT_EQ(map.EntryLookup(S("y")), nullptr);
  EXPECT_FALSE(map.Remove(S("k"), S("z")));
  EXPECT_TRUE(map.Remove(S("k"), S("m")));
}

TEST_F(RangeMapTest, RemoveNeedsTheRangesEndKey) {
  EXPECT_FALSE(map_.Remove(S("b"), S("e")));
  EXPECT_EQ(map_.Count(), 2);
  EXPECT_TRUE(map_.Remove(S("c"), S("d")));
  EXPECT_EQ(map_.Count(), 1);
  EXPECT_EQ(Lookup("c"), 0);
  EXPECT_FALSE(map_.Remove(S("a"), S("d")));
  EXPECT_TRUE(map_.Remove(S("g"), StringRef()));
  EXPECT_EQ(map_.Count(), 0);
  EXPECT_EQ(Find("", ""), 0);
}

}  // namespace
}  // namespace tyrn::fs
