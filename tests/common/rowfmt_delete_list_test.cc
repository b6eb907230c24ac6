#include <gtest/gtest.h>

#include <vector>

#include "fs/common/rowfmt/delete_list.h"

namespace tyrn::fs::rowfmt {
namespace {

using DL = RowColDeleteList;

std::vector<int64_t> Cells(const DL& l, DL::DeleteType t) {
  std::vector<int64_t> v;
  for (DL::Iterator it(&l, t); it.IsValid(); it.Advance()) v.push_back(it.Time().CellTS());
  return v;
}

TEST(RowColDeleteListTest, KeepsTimesNewestFirstWithoutDuplicates) {
  DL l;
  for (int64_t c : {5, 9, 7, 7}) l.Add(RowColTime(0, c, 0, 0), DL::DeleteTypeAll);
  EXPECT_EQ(Cells(l, DL::DeleteTypeAll), (std::vector<int64_t>{9, 7, 5}));
  EXPECT_TRUE(l.IsEmpty(DL::DeleteTypeExact));

  DL e;
  e.Add(RowColTime(100, 4, 0, 0), DL::DeleteTypeExact);
  e.Add(RowColTime(200, 4, 0, 0), DL::DeleteTypeExact);
  ASSERT_EQ(e.NumDeletes(DL::DeleteTypeExact), 2);
  EXPECT_EQ(e.DelList(DL::DeleteTypeExact)[0].EntryTS(), 200);

  // Past the first allocation.
  DL big;
  for (int64_t c = 0; c < 20; c++) big.Add(RowColTime(0, c, 0, 0), DL::DeleteTypeAll);
  EXPECT_EQ(big.NumDeletes(DL::DeleteTypeAll), 20);
  EXPECT_EQ(Cells(big, DL::DeleteTypeAll).front(), 19);
  big.ValidateList();
  big.Clear();
  EXPECT_TRUE(big.IsEmpty(DL::DeleteTypeAll));
}

TEST(RowColDeleteListTest, MatchesValuesEnteredBeforeTheDelete) {
  struct Case {
    DL::DeleteType type;
    RowColTime del, value;
    bool deleted;
  } cases[] = {
      {DL::DeleteTypeAll, {100, 10, 0, 0}, {50, 8, 0, 0}, true},
      {DL::DeleteTypeAll, {100, 10, 0, 0}, {150, 8, 0, 0}, false},  // entered later
      {DL::DeleteTypeAll, {100, 10, 0, 0}, {50, 11, 0, 0}, false},  // above the delete
      {DL::DeleteTypeAll, {100, 10, 0, 0}, {50, 10, 0, 0}, true},
      {DL::DeleteTypeAll, {100, 10, 5, 0}, {100, 10, 5, 0}, false},  // same moment
      {DL::DeleteTypeAll, {100, 10, 5, 0}, {100, 10, 4, 0}, true},
      {DL::DeleteTypeExact, {100, 10, 0, 0}, {50, 10, 0, 0}, true},
      {DL::DeleteTypeExact, {100, 10, 0, 0}, {50, 9, 0, 0}, false},
      {DL::DeleteTypeExact, {100, 10, 0, 0}, {150, 10, 0, 0}, false},
      // Without entry times the merge sequence decides: input 0 beats 1.
      {DL::DeleteTypeAll, {0, 10, 0, 0}, {0, 10, 0, -1}, true},
      {DL::DeleteTypeAll, {0, 10, 0, -1}, {0, 10, 0, 0}, false},
      {DL::DeleteTypeAll, {0, 10, 0, 0}, {0, 10, 0, 0}, false},
      {DL::DeleteTypeExact, {100, 10, 0, 0}, {0, 10, 0, -1}, true},
  };
  for (const Case& c : cases) {
    DL l;
    l.Add(c.del, c.type);
    EXPECT_EQ(l.Matches(c.value), c.deleted)
        << c.type << " " << c.del.CellTS() << "@" << c.del.EntryTS() << " vs " << c.value.CellTS()
        << "@" << c.value.EntryTS() << " seq " << int{c.value.MergeSeq()};
  }
}

TEST(RowColDeleteListTest, FindsExactDeletesPastHigherOnes) {
  DL l;
  l.Add(RowColTime(100, 12, 0, 0), DL::DeleteTypeExact);
  l.Add(RowColTime(100, 10, 0, 0), DL::DeleteTypeExact);
  l.Add(RowColTime(100, 8, 0, 0), DL::DeleteTypeExact);
  EXPECT_TRUE(l.Matches(RowColTime(50, 10, 0, 0)));
  EXPECT_FALSE(l.Matches(RowColTime(50, 9, 0, 0)));
  EXPECT_TRUE(l.Matches(RowColTime(50, 8, 0, 0)));
}

TEST(RowColDeleteListTest, TellsWhichDeletesAreCovered) {
  struct Case {
    DL::DeleteType listType;
    RowColTime inList;
    DL::DeleteType type;
    RowColTime del;
    bool covered;
  } cases[] = {
      {DL::DeleteTypeAll, {100, 10, 0, 0}, DL::DeleteTypeAll, {50, 9, 0, 0}, true},
      {DL::DeleteTypeAll, {100, 10, 0, 0}, DL::DeleteTypeAll, {150, 9, 0, 0}, false},
      {DL::DeleteTypeAll, {100, 10, 0, 0}, DL::DeleteTypeAll, {50, 11, 0, 0}, false},
      {DL::DeleteTypeAll, {100, 10, 3, 0}, DL::DeleteTypeExact, {100, 10, 3, 0}, true},
      {DL::DeleteTypeAll, {100, 10, 3, 0}, DL::DeleteTypeExact, {100, 10, 4, 0}, false},
      {DL::DeleteTypeAll, {0, 10, 0, 0}, DL::DeleteTypeAll, {150, 9, 0, 0}, true},
      {DL::DeleteTypeAll, {100, 10, 0, 0}, DL::DeleteTypeAll, {0, 9, 0, 0}, true},
      {DL::DeleteTypeExact, {100, 10, 0, 0}, DL::DeleteTypeExact, {50, 10, 0, 0}, true},
      {DL::DeleteTypeExact, {100, 10, 0, 0}, DL::DeleteTypeExact, {50, 9, 0, 0}, false},
      // A delete-all is never covered by delete-exacts.
      {DL::DeleteTypeExact, {100, 10, 0, 0}, DL::DeleteTypeAll, {50, 10, 0, 0}, false},
  };
  for (const Case& c : cases) {
    DL l;
    l.Add(c.inList, c.listType);
    EXPECT_EQ(l.SubsumesDelete(c.del, c.type), c.covered)
        << c.listType << " " << c.inList.CellTS() << " / " << c.type << " " << c.del.CellTS() << "@"
        << c.del.EntryTS();
  }
}

TEST(RowColDeleteListTest, FoldsToTheDeletesThatStillMatter) {
  DL l;
  l.Add(RowColTime(300, 20, 0, 0), DL::DeleteTypeAll);
  l.Add(RowColTime(100, 15, 0, 0), DL::DeleteTypeAll);  // covered by the one at 20
  l.Add(RowColTime(400, 12, 0, 0), DL::DeleteTypeAll);  // entered later: not covered
  l.Add(RowColTime(50, 5, 0, 0), DL::DeleteTypeAll);    // at or below minCellTS
  l.Add(RowColTime(500, 25, 0, 0), DL::DeleteTypeExact);
  l.Add(RowColTime(100, 18, 0, 0), DL::DeleteTypeExact);  // covered by the one at 20
  struct Case {
    bool multi;
    int64_t minEntryTS;
    std::vector<int64_t> alls, exacts;
  } cases[] = {
      {false, 0, {20}, {25}},
      {true, 0, {20, 12}, {25}},
      {true, 350, {12}, {25}},  // the first delete-all is applied everywhere already
  };
  for (const Case& c : cases) {
    DL folded;
    l.Fold(nullptr, 5, c.minEntryTS, c.multi, &folded);
    EXPECT_EQ(Cells(folded, DL::DeleteTypeAll), c.alls) << c.multi << " " << c.minEntryTS;
    EXPECT_EQ(Cells(folded, DL::DeleteTypeExact), c.exacts) << c.multi << " " << c.minEntryTS;
    folded.ValidateFoldedList();
  }

  // A delete-exact at 8 goes when a kept delete-all at 9 was entered after it.
  DL m;
  m.Add(RowColTime(200, 9, 0, 0), DL::DeleteTypeAll);
  m.Add(RowColTime(100, 8, 0, 0), DL::DeleteTypeExact);
  DL folded;
  m.Fold(nullptr, 0, 0, false, &folded);
  EXPECT_EQ(Cells(folded, DL::DeleteTypeExact), std::vector<int64_t>{});

  // The exclusion list removes what the row deletes cover.
  DL row;
  row.Add(RowColTime(300, 30, 0, 0), DL::DeleteTypeAll);
  l.Fold(&row, 5, 0, true, &folded);
  EXPECT_EQ(Cells(folded, DL::DeleteTypeAll), std::vector<int64_t>{12});
  EXPECT_EQ(Cells(folded, DL::DeleteTypeExact), std::vector<int64_t>{25});
}

TEST(RowColDeleteListTest, ComparesEntriesButNotMergeSequences) {
  DL a, b;
  a.Add(RowColTime(1, 2, 3, 0), DL::DeleteTypeAll);
  b.Append(RowColTime(1, 2, 3, -4), DL::DeleteTypeAll);
  EXPECT_TRUE(a.Equals(b));
  b.Append(RowColTime(1, 1, 3, 0), DL::DeleteTypeExact);
  EXPECT_FALSE(a.Equals(b));
}

TEST(RowColDeleteListDeathTest, ValidationStopsOnDisorder) {
  DL l;
  l.Append(RowColTime(0, 1, 0, 0), DL::DeleteTypeAll);
  l.Append(RowColTime(0, 2, 0, 0), DL::DeleteTypeAll);
  EXPECT_DEATH(l.ValidateList(), "");
}

}  // namespace
}  // namespace tyrn::fs::rowfmt
