// The tablet cache against the stand-in's table servers: lookups in every
// range, a layout changed by splits, merges and moves, the LRU bound, and
// lookups that fail.
#include <cerrno>
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/client/process_settings.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/table/table_state.h"
#include "fs/client/fileclient/cc/table/tablet_entry.h"
#include "tests/table/table_fixture.h"

namespace tyrn::fs::testing {
namespace {

constexpr uint32_t kLookupProc = 21;

bool SameFid(const FidMsg& a, const FidMsg& b) {
  return a.cid() == b.cid() && a.cinum() == b.cinum() && a.uniq() == b.uniq();
}

class TableTabletsTest : public TableTest, public ::testing::WithParamInterface<TableSetup> {
 protected:
  void SetUp() override {
    savedLimit_ = TabletLRUlimit.load();
    Start(GetParam());
  }
  void TearDown() override {
    if (inode_ != nullptr) client_->Close(inode_, true);
    TabletLRUlimit.store(savedLimit_);
    TableTest::TearDown();
  }
  void OpenTable(const std::vector<std::string>& splitKeys) {
    standin::TableShape shape;
    shape.families = {"f"};
    shape.splitKeys = splitKeys;
    table_ = MakeTable("/tables/t", shape);
    int err = -1;
    char* trail = nullptr;
    inode_ = client_->OpenTable("/tables/t", &trail, &err);
    ASSERT_EQ(err, 0);
    state_ = TableStateOf(inode_);
  }
  struct Tablet {
    std::string start, end;
    FidMsg fid;
  };
  // The tablet the cache gives for `key`; it must hold the key. With
  // `invalidate`, the copy is then handed back as stale.
  Tablet Lookup(const std::string& key, bool invalidate = false) {
    TabletEntry out;
    EXPECT_EQ(state_->GetTabletEntry(client_.get(), StringRef(key), &out, false), 0) << key;
    EXPECT_TRUE(out.Holds(StringRef(key))) << key;
    if (invalidate) state_->InvalidateTabletEntry(out);
    return {std::string(out.startKey_.view()), std::string(out.endKey_.view()), out.fid_};
  }
  // Every cached answer agrees with the stand-in's layout.
  void ExpectLayout(const std::vector<std::string>& keys) {
    std::vector<standin::TabletView> layout = tables().Tablets(table_);
    for (const std::string& key : keys) {
      Tablet te = Lookup(key);
      bool found = false;
      for (const standin::TabletView& v : layout) {
        if (v.start == te.start && v.end == te.end) {
          EXPECT_TRUE(SameFid(v.fid, te.fid)) << key;
          found = true;
        }
      }
      EXPECT_TRUE(found) << key << " in [" << te.start << ", " << te.end << ")";
    }
  }

  FidMsg table_;
  Inode* inode_ = nullptr;
  TableState* state_ = nullptr;
  int savedLimit_ = 0;
};

TEST_P(TableTabletsTest, EveryRangeIsLookedUpOnceThenServedFromTheCache) {
  OpenTable({"g", "n", "t"});
  const std::vector<std::string> keys = {"", "a", "g", "h", "n", "s", "t", "zzz"};
  ExpectLayout(keys);
  EXPECT_EQ(state_->TabletCount(), 4);
  int sent = Calls(kLookupProc);
  EXPECT_EQ(sent, 4);
  ExpectLayout(keys);
  EXPECT_EQ(Calls(kLookupProc), sent);
}

TEST_P(TableTabletsTest, ASplitMergedAndMovedLayoutIsCachedAnewWithNoInnerRangeLeft) {
  OpenTable({"g", "n", "t"});
  const std::vector<std::string> keys = {"a", "h", "o", "r", "u"};
  ExpectLayout(keys);
  std::vector<standin::TabletView> before = tables().Tablets(table_);
  ASSERT_EQ(before.size(), 4u);
  // [g, n) and [n, t) become one tablet [g, t) under the first one's fid,
  // [t, end) moves, and [, g) splits at c.
  ASSERT_TRUE(tables().MergeTablet(before[1].fid));
  ASSERT_TRUE(tables().MoveTablet(before[3].fid));
  ASSERT_TRUE(tables().SplitTablet(before[0].fid, "c"));
  // Operations that find their tablet stale invalidate their copies.
  for (const char* key : {"h", "u", "a"}) Lookup(key, true);
  // The merged answer replaces the cached [n, t) that lies inside it.
  Tablet merged = Lookup("h");
  EXPECT_EQ(merged.end, "t");
  EXPECT_EQ(state_->TabletCount(), 3);
  int sent = Calls(kLookupProc);
  EXPECT_TRUE(SameFid(Lookup("o").fid, merged.fid));
  EXPECT_EQ(Calls(kLookupProc), sent);
  ExpectLayout({"a", "d", "h", "o", "r", "u", "zz"});
  EXPECT_EQ(state_->TabletCount(), 4);
}

TEST_P(TableTabletsTest, TheLeastRecentlyUsedTabletIsEvictedAtTheLimit) {
  OpenTable({"b", "c", "d", "e", "f", "g", "h"});
  TabletLRUlimit.store(5);
  for (const char* key : {"a", "b", "c", "d"}) Lookup(key);
  EXPECT_EQ(TableState::LruItems(), 4);
  Lookup("a");  // [, b) is used again: [b, c) is now the least recent
  Lookup("e");
  EXPECT_EQ(TableState::LruItems(), 4);
  int sent = Calls(kLookupProc);
  Lookup("a");
  Lookup("d");
  EXPECT_EQ(Calls(kLookupProc), sent);
  Lookup("b");
  EXPECT_EQ(Calls(kLookupProc), sent + 1);
  EXPECT_EQ(TableState::LruItems(), 4);
}

TEST_P(TableTabletsTest, TheLeastRecentlyUsedTabletOfAnotherTableIsEvictedAtTheLimit) {
  OpenTable({"m"});
  standin::TableShape shape;
  shape.families = {"f"};
  shape.splitKeys = {"m"};
  MakeTable("/tables/u", shape);
  int err = -1;
  char* trail = nullptr;
  Inode* other = client_->OpenTable("/tables/u", &trail, &err);
  free(trail);
  ASSERT_EQ(err, 0);
  TableState* u = TableStateOf(other);
  auto at = [this](TableState* t, const char* key) {
    TabletEntry out;
    EXPECT_EQ(t->GetTabletEntry(client_.get(), StringRef(key), &out, false), 0) << key;
  };
  TabletLRUlimit.store(4);
  at(state_, "a");
  at(u, "a");
  at(state_, "z");
  EXPECT_EQ(TableState::LruItems(), 3);
  at(state_, "a");  // the other table's [, m) is now the least recent
  at(u, "z");
  EXPECT_EQ(TableState::LruItems(), 3);
  EXPECT_EQ(state_->TabletCount(), 2);
  EXPECT_EQ(u->TabletCount(), 1);
  int sent = Calls(kLookupProc);
  at(state_, "a");
  at(state_, "z");
  at(u, "z");
  EXPECT_EQ(Calls(kLookupProc), sent);
  at(u, "a");
  EXPECT_EQ(Calls(kLookupProc), sent + 1);
  EXPECT_EQ(TableState::LruItems(), 3);
  client_->Close(other, true);
}

TEST_P(TableTabletsTest, AFailedLookupCachesNothingAndKeepsNoEntry) {
  OpenTable({"m"});
  struct Case {
    const char* name;
    standin::Fault fault;
    int err;
  } cases[] = {
      {"refused", standin::Fault::Status(EACCES), EACCES},
      {"a good status without a tablet", standin::LookupWithoutTablet(), EIO},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int items = TableState::LruItems();
    OnAllNodes(kLookupProc, c.fault, Calls(kLookupProc), 1000);
    TabletEntry out;
    EXPECT_EQ(state_->GetTabletEntry(client_.get(), StringRef("a"), &out, false), c.err);
    EXPECT_EQ(state_->TabletCount(), 0);
    EXPECT_EQ(TableState::LruItems(), items);
    // The entry went back to the pool: the next one handed out is free.
    TabletEntry* te = TableState::AllocateTabletEntry();
    EXPECT_EQ(te->table_, nullptr);
    EXPECT_TRUE(te->startKey_.empty());
    TableState::RecycleTabletEntry(te);
  }
}

// A lookup answered without a tablet right after a good one on the same
// thread trusts only its own reply: nothing of the earlier answer is used.
TEST_P(TableTabletsTest, ALookupAfterAGoodOneTrustsOnlyItsOwnReply) {
  OpenTable({"m"});
  TabletEntry out;
  ASSERT_EQ(state_->GetTabletEntry(client_.get(), StringRef("a"), &out, false), 0);
  state_->ClearTabletCache();
  OnAllNodes(kLookupProc, standin::LookupWithoutTablet(), Calls(kLookupProc), 1000);
  TabletEntry again;
  EXPECT_EQ(state_->GetTabletEntry(client_.get(), StringRef("a"), &again, false), EIO);
  EXPECT_EQ(state_->TabletCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Setups, TableTabletsTest, ::testing::ValuesIn(kTableSetups),
                         TableSetupName);

}  // namespace
}  // namespace tyrn::fs::testing
