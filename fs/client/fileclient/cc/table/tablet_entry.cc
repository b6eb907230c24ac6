#include "fs/client/fileclient/cc/table/tablet_entry.h"

namespace tyrn::fs {

namespace {

void FreeKey(StringRef* key) {
  if (key->data_ != nullptr && key->size_ != 0) key->FreeCopy();
  *key = StringRef();
}

void CopyKey(StringRef* to, StringRef from) {
  FreeKey(to);
  to->CopyMem(from, nullptr);
}

}  // namespace

TabletEntry::~TabletEntry() { Reset(); }

void TabletEntry::Reset() {
  FreeKey(&startKey_);
  FreeKey(&endKey_);
  for (int i = 0; i < curIdx_; i++) FreeKey(&partitionStartKeys_[i]);
  delete[] partitionStartKeys_;
  partitionStartKeys_ = nullptr;
  table_ = nullptr;
  next_ = prev_ = nullptr;
  valid_ = used_ = lru_ = false;
  curIdx_ = hintIdx_ = 0;
  lruGen_ = 0;
}

void TabletEntry::Copy(const TabletEntry& te) { Copy(te, te.startKey_, te.endKey_); }

void TabletEntry::Copy(const TabletEntry& te, StringRef startKey, StringRef endKey) {
  Reset();
  fid_ = te.fid_;
  CopyKey(&startKey_, startKey);
  CopyKey(&endKey_, endKey);
  if (te.partitionStartKeys_ != nullptr) {
    partitionStartKeys_ = new StringRef[te.curIdx_ > 0 ? te.curIdx_ : 0];
    for (int i = 0; i < te.curIdx_; i++)
      CopyKey(&partitionStartKeys_[i], te.partitionStartKeys_[i]);
  }
  curIdx_ = te.curIdx_;
  hintIdx_ = te.hintIdx_;
}

void TabletEntry::SetStartKey(StringRef key) { CopyKey(&startKey_, key); }

void TabletEntry::SetEndKey(StringRef key) { CopyKey(&endKey_, key); }

bool TabletEntry::Holds(StringRef key) const {
  if (key.cmp(startKey_) < 0) return false;
  return endKey_.empty() || key.cmp(endKey_) < 0;
}

}  // namespace tyrn::fs
