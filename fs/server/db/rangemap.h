// A map from half-open key ranges [start, end) to values, where an empty end
// key runs to the end of the key space. Ranges are meant not to overlap:
// owners remove what the overlap search reports before they insert. Built
// on RBTree (start key to a RangeMapValue); locks nothing.
//
// The map owns its nodes, key copies and RangeMapValue records; the values
// are the caller's. Each record and a copy of its end key live in the block
// of the range's node, so a lookup reads no block after the last one it
// compared.
#pragma once

#include <cstring>
#include <new>

#include "fs/common/string_ref.h"
#include "fs/server/db/rbtree.h"

namespace tyrn::fs {

template <class T>
struct RangeMapValue {
  // The map's copy of the end key, beside the record (a zero byte follows
  // it; an empty key has no data).
  StringRef endKey;
  T value;
};

template <class T>
class RangeMap {
 public:
  using Value = RangeMapValue<T>;

  RangeMap() : it_(&tree_) {}
  RangeMap(const RangeMap&) = delete;
  RangeMap& operator=(const RangeMap&) = delete;
  ~RangeMap() {
    it_.MinSeek();
    while (it_.IsValid()) {
      StringRef key = it_.Key();
      auto* rec = static_cast<Value*>(it_.Value());
      it_.Next();
      rec->~Value();
      tree_.Remove(key);
    }
  }

  // Adds [startKey, endKey) with `value`; no range may have this start key
  // (one that has keeps its own).
  void Insert(StringRef startKey, StringRef endKey, T value) {
    const size_t endBytes = endKey.empty() ? 0 : endKey.size() + 1;
    void* slot = tree_.PutRecord(startKey, sizeof(Value) + endBytes);
    if (slot == nullptr) return;
    StringRef end;
    if (endBytes != 0) {
      char* copy = static_cast<char*>(slot) + sizeof(Value);
      memcpy(copy, endKey.data(), endKey.size());
      copy[endKey.size()] = '\0';
      end = StringRef(copy, endKey.size());
    }
    new (slot) Value{end, value};
    nElem_++;
  }

  int Count() const { return nElem_; }

  // The range that contains `key`, or null; `outKey` receives its start key
  // (the map's copy).
  Value* EntryLookup(StringRef key, StringRef* outKey = nullptr) const {
    StringRef start = key;
    auto* rec = static_cast<Value*>(tree_.PGet(&start));
    if (rec == nullptr) return nullptr;
    if (!rec->endKey.empty() && key.cmp(rec->endKey) >= 0) return nullptr;
    if (outKey != nullptr) *outKey = start;
    return rec;
  }

  // The value of a range that overlaps [stKey, enKey) (an empty enKey is
  // open): the range holding stKey, else the one with the smallest start key
  // at or above stKey when that start lies below enKey. Null when none
  // overlaps.
  T* FindFirstInRange(StringRef stKey, StringRef enKey) const {
    if (Value* rec = EntryLookup(stKey)) return &rec->value;
    StringRef start = stKey;
    auto* rec = static_cast<Value*>(tree_.NGet(&start));
    if (rec == nullptr) return nullptr;
    if (!enKey.empty() && start.cmp(enKey) >= 0) return nullptr;
    return &rec->value;
  }

  // Removes the range that holds `startKey` when its end key equals
  // `endKey`; true when one was removed.
  bool Remove(StringRef startKey, StringRef endKey) {
    StringRef start = startKey;
    auto* rec = static_cast<Value*>(tree_.PGet(&start));
    if (rec == nullptr || rec->endKey.cmp(endKey) != 0) return false;
    rec->~Value();
    tree_.Remove(start);
    nElem_--;
    return true;
  }

  // For the owner's walks; `it()` is the map's own iterator.
  RBTree& tree() { return tree_; }
  RBTree::RBTreeIterator& it() { return it_; }

 private:
  int nElem_ = 0;
  RBTree tree_;
  RBTree::RBTreeIterator it_;
};

}  // namespace tyrn::fs
