// The tablet cache's bookkeeping on tables of an inode table of their own:
// replacement of overlapping ranges, the pool, the LRU bound across tables
// and the background-flush error. Lookups that reach a table server are
// tested against the stand-in.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/client/process_settings.h"
#include "fs/client/fileclient/cc/client/process_start.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/inode/inode_tab.h"
#include "fs/client/fileclient/cc/process/flush_wait_lock.h"
#include "fs/client/fileclient/cc/table/table_state.h"
#include "fs/client/fileclient/cc/table/tablet_entry.h"
#include "fs/common/cluster/client_init_params.h"
#include "tests/client/client_fixture.h"

namespace tyrn::fs {
namespace {

FidMsg Fid(uint32_t cid, uint32_t cinum, uint32_t uniq = 1) {
  FidMsg f;
  f.set_cid(cid);
  f.set_cinum(cinum);
  f.set_uniq(uniq);
  return f;
}

class TabletCacheTest : public ::testing::Test {
 protected:
  void SetUp() override { savedLimit_ = TabletLRUlimit.load(); }
  void TearDown() override {
    tables_.clear();
    TabletLRUlimit.store(savedLimit_);
  }

  TableState* NewTable(uint32_t cinum) {
    tables_.push_back(tab_.CreateOrUpdate(Fid(2049, cinum), nullptr, nullptr, true, false, true));
    return TableStateOf(tables_.back().get());
  }
  // Caches the tablet [start, end) of fid 3000.tablet.
  static void Add(TableState* t, const std::string& start, const std::string& end,
                  uint32_t tablet) {
    TabletEntry* te = TableState::AllocateTabletEntry();
    te->SetStartKey(StringRef(start));
    te->SetEndKey(StringRef(end));
    te->fid_ = Fid(3000, tablet);
    t->AddTabletEntry(te);
  }
  // The cinum of the cached tablet holding `key`; only for keys that hit
  // (a miss would ask a server).
  static uint32_t Hit(TableState* t, const std::string& key) {
    TabletEntry out;
    EXPECT_EQ(0, t->GetTabletEntry(nullptr, StringRef(key), &out, false));
    EXPECT_TRUE(out.Holds(StringRef(key)));
    EXPECT_EQ(out.table_, nullptr);
    return out.fid_.cinum();
  }

  InodeTab tab_;
  std::vector<InodeRef> tables_;
  int savedLimit_ = 0;
};

TEST_F(TabletCacheTest, ANewTabletReplacesEveryRangeItOverlaps) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::string>> cached;  // start, end
    std::string start, end;
    int left;  // ranges cached afterwards, the new one included
  } cases[] = {
      {"ends inside, starts inside", {{"a", "c"}, {"c", "d"}, {"e", "g"}, {"g", "h"}}, "b", "f", 2},
      {"a merged tablet covers inner ones", {{"a", "b"}, {"c", "d"}, {"g", "h"}}, "b", "f", 3},
      {"open end from a key", {{"a", "b"}, {"c", "d"}, {"x", ""}}, "b", "", 2},
      {"the whole key space", {{"", "c"}, {"c", "d"}, {"x", ""}}, "", "", 1},
      {"a gap stays a gap", {{"a", "b"}, {"f", "g"}}, "c", "d", 3},
  };
  uint32_t cinum = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TableState* t = NewTable(cinum++);
    uint32_t tablet = 1;
    for (const auto& r : c.cached) Add(t, r[0], r[1], tablet++);
    Add(t, c.start, c.end, 99);
    EXPECT_EQ(t->TabletCount(), c.left);
    EXPECT_EQ(Hit(t, c.start), 99u);
    // What does not overlap the new tablet stays as it was.
    tablet = 1;
    for (const auto& r : c.cached) {
      bool overlaps = (r[1].empty() || r[1] > c.start) && (c.end.empty() || r[0] < c.end);
      if (!overlaps) {
        EXPECT_EQ(Hit(t, r[0]), tablet) << r[0];
      }
      tablet++;
    }
  }
  EXPECT_EQ(TableState::LruItems(), 2 + 3 + 2 + 1 + 3);
  tables_.clear();
  EXPECT_EQ(TableState::LruItems(), 0);
}

TEST_F(TabletCacheTest, AnIdenticalAnswerCachesNothingNew) {
  TableState* t = NewTable(1);
  Add(t, "a", "m", 7);
  Add(t, "m", "", 8);
  Hit(t, "a");  // [a, m) is now the most recently used
  TabletEntry* again = TableState::AllocateTabletEntry();
  again->SetStartKey(StringRef("a"));
  again->SetEndKey(StringRef("m"));
  again->fid_ = Fid(3000, 7);
  t->AddTabletEntry(again);
  EXPECT_EQ(t->TabletCount(), 2);
  EXPECT_EQ(TableState::LruItems(), 2);
  EXPECT_FALSE(again->is_used());
  // The pool hands the returned entry out again.
  TabletEntry* reused = TableState::AllocateTabletEntry();
  EXPECT_EQ(reused, again);
  EXPECT_TRUE(reused->is_used());
  TableState::RecycleTabletEntry(reused);
  // A different fid for the same range replaces the cached one.
  Add(t, "a", "m", 9);
  EXPECT_EQ(Hit(t, "b"), 9u);
  EXPECT_EQ(t->TabletCount(), 2);
}

TEST_F(TabletCacheTest, TheLeastRecentlyUsedTabletOfAnyTableIsEvictedAtTheLimit) {
  TabletLRUlimit.store(4);
  TableState* t1 = NewTable(1);
  TableState* t2 = NewTable(8);  // another table under the same table lock
  ASSERT_EQ(t1->TableLock(), t2->TableLock());
  Add(t1, "a", "b", 1);
  Add(t2, "a", "b", 2);
  Add(t1, "b", "c", 3);
  EXPECT_EQ(TableState::LruItems(), 3);
  Hit(t1, "a");  // t2's [a, b) is now the least recently used
  Add(t1, "c", "d", 4);
  EXPECT_EQ(TableState::LruItems(), 3);
  EXPECT_EQ(t2->TabletCount(), 0);
  EXPECT_EQ(t1->TabletCount(), 3);
  Add(t2, "x", "", 5);
  // t1's [b, c) was next.
  EXPECT_EQ(TableState::LruItems(), 3);
  EXPECT_EQ(Hit(t1, "a"), 1u);
  EXPECT_EQ(Hit(t1, "c"), 4u);
  EXPECT_EQ(t1->TabletCount(), 2);
  EXPECT_EQ(Hit(t2, "y"), 5u);
}

TEST_F(TabletCacheTest, ResetAndDestructionGiveEveryTabletBack) {
  TableState* t = NewTable(1);
  for (char c = 'a'; c < 'k'; c++) Add(t, std::string(1, c), std::string(1, c + 1), c);
  EXPECT_EQ(TableState::LruItems(), 10);
  // A forced invalidation of the open table resets its state at once.
  tab_.Invalidate(Fid(2049, 1), true);
  EXPECT_EQ(TableState::LruItems(), 0);
  EXPECT_EQ(t->TabletCount(), 0);
  Add(t, "a", "", 1);
  EXPECT_EQ(TableState::LruItems(), 1);
  tables_.clear();
  EXPECT_EQ(TableState::LruItems(), 0);
}

TEST_F(TabletCacheTest, TheBackgroundFlushErrorIsReportedOnce) {
  TableState* t = NewTable(1);
  EXPECT_EQ(t->check_and_clear_periodic_flush(), 0);
  t->set_periodic_flush_failed(EIO);
  EXPECT_EQ(t->periodic_flush_error(), EIO);
  EXPECT_EQ(t->Flush(nullptr), EIO);
  EXPECT_EQ(t->check_and_clear_periodic_flush(), 0);
}

TEST_F(TabletCacheTest, TablesHashToTheirLocks) {
  EXPECT_EQ(GetTBLock(Fid(1, 2, 3)), &tableLocks[(16 + 3 + 2) % kNumTableLocks]);
  // The sum wraps in 32 bits.
  EXPECT_EQ(GetTBLock(Fid(0x10000000, 5, 0)), &tableLocks[5 % kNumTableLocks]);
}

// The bound comes from the process settings: eight tablets per KB asked for,
// when that is more than 512; any KB count, however large, gives a bound.
TEST(TabletLruSettingTest, TheBoundFollowsTheSettingInKB) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    int32_t kb;
    int32_t limit;
  } cases[] = {{100, 800},
               {65, 520},
               {64, 4099},
               {0, 4099},
               {-3, 4099},
               {INT32_MAX, INT32_MAX},
               {INT32_MAX / 8 + 1, INT32_MAX}};
  for (const Case& c : cases) {
    // Each in a process of its own: the settings step runs once.
    EXPECT_EXIT(
        {
          testing::TestClock();
          FenClientInitParams p;
          p.memPoolSize = 0;
          p.tabletLruLimitKB = c.kb;
          bool ok = ProcessStart(nullptr, &p) == 0 && TabletLRUlimit.load() == c.limit;
          exit(ok ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << c.kb;
  }
}

}  // namespace
}  // namespace tyrn::fs
