// The delete markers met while versions of a row are merged: delete-all
// (every version at or below a cell timestamp) and delete-exact (one
// version). Each kind is kept newest first, without duplicates, in the
// time order of RowColTime. The list answers whether a value is deleted,
// whether a delete is already covered, and folds itself to the deletes that
// still matter. One thread at a time.
#pragma once

#include "fs/common/rowfmt/row_col_time.h"

namespace tyrn::fs::rowfmt {

class RowColDeleteList {
 public:
  enum DeleteType { DeleteTypeAll = 0, DeleteTypeExact = 1, DeleteTypeMax = 2 };
  static constexpr int kAllocSize = 8;

  // Walks one kind, newest first.
  class Iterator {
   public:
    Iterator(const RowColDeleteList* dlist, DeleteType dtype) : dtype_(dtype), dlist_(dlist) {}
    bool IsValid() const { return curIdx_ < dlist_->NumDeletes(dtype_); }
    const RowColTime& Time() const { return dlist_->DelList(dtype_)[curIdx_]; }
    void Advance() { curIdx_++; }

   private:
    int curIdx_ = 0;
    DeleteType dtype_;
    const RowColDeleteList* dlist_;
  };

  RowColDeleteList() = default;
  ~RowColDeleteList();
  RowColDeleteList(const RowColDeleteList&) = delete;
  RowColDeleteList& operator=(const RowColDeleteList&) = delete;

  // Inserts in order; a time equal to one already there is not added.
  void Add(const RowColTime& ts, DeleteType dtype);
  // Appends without ordering, for a caller that guarantees the order.
  void Append(const RowColTime& ts, DeleteType dtype);
  // Makes room for one more entry of dtype.
  void PotentiallyExpand(DeleteType dtype);

  // Whether a value with time ts is deleted: a delete never removes a value
  // entered at the same moment or later.
  bool Matches(const RowColTime& ts) const;
  // Whether a delete of kind dtype at ts is covered by this list.
  bool SubsumesDelete(const RowColTime& ts, DeleteType dtype) const;
  // Fills foldedList with the deletes that still matter: above minCellTS,
  // entered after minEntryTS (when not 0), not covered by excludeList (may
  // be null) or by those kept before; at most one delete-all unless
  // supportsMultiDelAll.
  void Fold(const RowColDeleteList* excludeList, int64_t minCellTS, int64_t minEntryTS,
            bool supportsMultiDelAll, RowColDeleteList* foldedList) const;
  // Same entries, compared with RowColTime::Equals.
  bool Equals(const RowColDeleteList& other) const;

  bool IsEmpty(DeleteType dtype) const { return numDeletes_[dtype] == 0; }
  int NumDeletes(DeleteType dtype) const { return numDeletes_[dtype]; }
  const RowColTime* DelList(DeleteType dtype) const { return delLists_[dtype]; }
  void Clear() { numDeletes_[0] = numDeletes_[1] = 0; }

  // Development checks that stop the process on a violation: every kind
  // strictly newest first; and, folded, no delete-exact covered by the
  // delete-alls.
  void ValidateList() const;
  void ValidateFoldedList() const;

 private:
  RowColTime* delLists_[DeleteTypeMax] = {nullptr, nullptr};
  int numDeletes_[DeleteTypeMax] = {0, 0};
  int numAllocedDeletes_[DeleteTypeMax] = {0, 0};
};

}  // namespace tyrn::fs::rowfmt
