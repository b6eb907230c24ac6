#include "fs/common/rowfmt/delete_list.h"

#include <cstdlib>
#include <cstring>

namespace tyrn::fs::rowfmt {
namespace {

// Whether a value at `v` was entered before the delete at `d`.
bool EnteredBefore(const RowColTime& v, const RowColTime& d) {
  if (v.HasEntryTS() && d.HasEntryTS()) {
    return v.EntryTS() < d.EntryTS() || (v.EntryTS() == d.EntryTS() && v.MsUniq() < d.MsUniq());
  }
  return v.MergeSeq() < d.MergeSeq();
}

// Whether the delete at `d` covers a delete at `ts` of the same cell reach.
bool Covers(const RowColTime& d, const RowColTime& ts) {
  return !ts.HasEntryTS() || !d.HasEntryTS() || ts.EntryTS() < d.EntryTS() ||
         (ts.EntryTS() == d.EntryTS() && ts.MsUniq() <= d.MsUniq());
}

}  // namespace

RowColDeleteList::~RowColDeleteList() {
  delete[] delLists_[DeleteTypeAll];
  delete[] delLists_[DeleteTypeExact];
}

void RowColDeleteList::PotentiallyExpand(DeleteType dtype) {
  if (numDeletes_[dtype] < numAllocedDeletes_[dtype]) return;
  auto* grown = new RowColTime[static_cast<size_t>(numAllocedDeletes_[dtype] + kAllocSize)];
  if (numDeletes_[dtype] > 0) {
    std::memcpy(static_cast<void*>(grown), delLists_[dtype],
                static_cast<size_t>(numDeletes_[dtype]) * sizeof(RowColTime));
  }
  delete[] delLists_[dtype];
  delLists_[dtype] = grown;
  numAllocedDeletes_[dtype] += kAllocSize;
}

void RowColDeleteList::Add(const RowColTime& ts, DeleteType dtype) {
  int n = numDeletes_[dtype];
  int at = 0;
  for (; at < n; at++) {
    int c = delLists_[dtype][at].Cmp(ts);
    if (c == 0) return;
    if (c < 0) break;
  }
  PotentiallyExpand(dtype);
  RowColTime* list = delLists_[dtype];
  for (int i = n; i > at; i--) list[i] = list[i - 1];
  list[at] = ts;
  numDeletes_[dtype]++;
}

void RowColDeleteList::Append(const RowColTime& ts, DeleteType dtype) {
  PotentiallyExpand(dtype);
  delLists_[dtype][numDeletes_[dtype]++] = ts;
}

bool RowColDeleteList::Matches(const RowColTime& ts) const {
  for (Iterator it(this, DeleteTypeAll); it.IsValid() && it.Time().CellTS() >= ts.CellTS();
       it.Advance()) {
    if (EnteredBefore(ts, it.Time())) return true;
  }
  for (Iterator it(this, DeleteTypeExact); it.IsValid(); it.Advance()) {
    if (it.Time().CellTS() > ts.CellTS()) continue;
    if (it.Time().CellTS() < ts.CellTS()) return false;
    if (EnteredBefore(ts, it.Time())) return true;
  }
  return false;
}

bool RowColDeleteList::SubsumesDelete(const RowColTime& ts, DeleteType dtype) const {
  for (Iterator it(this, DeleteTypeAll); it.IsValid() && it.Time().CellTS() >= ts.CellTS();
       it.Advance()) {
    if (Covers(it.Time(), ts)) return true;
  }
  if (dtype != DeleteTypeExact) return false;
  for (Iterator it(this, DeleteTypeExact); it.IsValid(); it.Advance()) {
    if (it.Time().CellTS() > ts.CellTS()) continue;
    if (it.Time().CellTS() < ts.CellTS()) return false;
    if (Covers(it.Time(), ts)) return true;
  }
  return false;
}

void RowColDeleteList::Fold(const RowColDeleteList* excludeList, int64_t minCellTS,
                            int64_t minEntryTS, bool supportsMultiDelAll,
                            RowColDeleteList* foldedList) const {
  foldedList->Clear();
  auto skip = [&](const RowColTime& t, DeleteType dtype) {
    if (t.CellTS() <= minCellTS) return true;
    if (minEntryTS != 0 && (!t.HasEntryTS() || t.EntryTS() <= minEntryTS)) return true;
    if (excludeList != nullptr && excludeList->SubsumesDelete(t, dtype)) return true;
    return foldedList->SubsumesDelete(t, dtype);
  };
  for (Iterator it(this, DeleteTypeAll); it.IsValid(); it.Advance()) {
    if (skip(it.Time(), DeleteTypeAll)) continue;
    foldedList->Append(it.Time(), DeleteTypeAll);
    if (!supportsMultiDelAll) break;
  }
  for (Iterator it(this, DeleteTypeExact); it.IsValid(); it.Advance()) {
    if (!skip(it.Time(), DeleteTypeExact)) foldedList->Append(it.Time(), DeleteTypeExact);
  }
}

bool RowColDeleteList::Equals(const RowColDeleteList& other) const {
  for (int t = 0; t < DeleteTypeMax; t++) {
    if (numDeletes_[t] != other.numDeletes_[t]) return false;
    for (int i = 0; i < numDeletes_[t]; i++) {
      if (!delLists_[t][i].Equals(other.delLists_[t][i])) return false;
    }
  }
  return true;
}

void RowColDeleteList::ValidateList() const {
  for (int t = 0; t < DeleteTypeMax; t++) {
    for (int i = 1; i < numDeletes_[t]; i++) {
      if (delLists_[t][i - 1].Cmp(delLists_[t][i]) <= 0) std::abort();
    }
  }
}

void RowColDeleteList::ValidateFoldedList() const {
  ValidateList();
  RowColDeleteList alls;
  for (Iterator it(this, DeleteTypeAll); it.IsValid(); it.Advance()) {
    alls.Append(it.Time(), DeleteTypeAll);
  }
  for (Iterator it(this, DeleteTypeExact); it.IsValid(); it.Advance()) {
    if (alls.SubsumesDelete(it.Time(), DeleteTypeExact)) std::abort();
  }
}

}  // namespace tyrn::fs::rowfmt
