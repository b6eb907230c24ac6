#include "fs/client/fileclient/cc/table/putbuffer_map.h"

#include <cerrno>

#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/table/dbclient.h"
#include "fs/client/fileclient/cc/table/table_state.h"
#include "fs/common/check.h"
#include "fs/common/printable.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_PUTBUFFER_CC);

namespace tyrn::fs {

namespace {

StringRef OwnedCopy(StringRef src) {
  StringRef out;
  out.CopyMem(src, nullptr);
  return out;
}

bool SameKey(const StringRef& a, const StringRef& b) {
  return a.size() == b.size() && a.view() == b.view();
}

}  // namespace

// ---- KeyRange ----

KeyRange::KeyRange(StringRef start, StringRef end) : sKey(OwnedCopy(start)), eKey(OwnedCopy(end)) {}

KeyRange::~KeyRange() {
  TRACE(Client, Debug, "Deleting keyrange %p, waiterCount %d", static_cast<void*>(this),
        static_cast<int>(waiterCount_.load()));
  sKey.FreeCopy();
  eKey.FreeCopy();
}

DbClntPutBuffer* KeyRange::lookup(uint32_t uid) const {
  auto it = uidPutBufferMap.find(uid);
  return it == uidPutBufferMap.end() ? nullptr : it->second;
}

int KeyRange::insert(uint32_t uid, DbClntPutBuffer* pb) {
  return uidPutBufferMap.emplace(uid, pb).second ? 0 : EEXIST;
}

int KeyRange::remove(uint32_t uid) { return uidPutBufferMap.erase(uid) != 0 ? 1 : 0; }

DbClntPutBuffer* KeyRange::getLargestPutBuffer() const {
  DbClntPutBuffer* best = nullptr;
  for (const auto& [uid, pb] : uidPutBufferMap) {
    if (best == nullptr || pb->bytesUsed() > best->bytesUsed()) best = pb;
  }
  return best;
}

// ---- PutBufferMap ----

PutBufferMap::~PutBufferMap() {
  for (KeyRange* kr : RangesFrom(StringRef())) {
    rangeMap.Remove(*kr->startKey(), *kr->endKey());
    delete kr;
  }
}

KeyRange* PutBufferMap::RangeOf(StringRef key) {
  RangeMapValue<KeyRange*>* v = rangeMap.EntryLookup(key);
  return v == nullptr ? nullptr : v->value;
}

DbClntPutBuffer* PutBufferMap::Lookup(StringRef key, uint32_t uid) {
  KeyRange* kr = RangeOf(key);
  const bool traced = GT != nullptr && GT->Passes(Module::Client, TraceLevel::Debug);
  char kbuf[kTracedKeyLen];
  if (kr == nullptr) {
    if (traced) {
      TRACE(Client, Debug, "Lookup %s -> NULL[no map]",
            DumpPrintableString(key, kbuf, sizeof kbuf));
    }
    return nullptr;
  }
  DbClntPutBuffer* pb = kr->lookup(uid);
  if (traced) {
    if (pb == nullptr) {
      TRACE(Client, Debug, "Lookup %s -> NULL", DumpPrintableString(key, kbuf, sizeof kbuf));
    } else {
      TRACE(Client, Debug, "Lookup %s [uid: %d] -> pbuf: %p",
            DumpPrintableString(key, kbuf, sizeof kbuf), static_cast<int>(uid),
            static_cast<void*>(pb));
    }
  }
  return pb;
}

int PutBufferMap::Insert(StringRef start, StringRef end, DbClntPutBuffer* pb, uint32_t uid) {
  // Every range overlapping [start, end) must be the one with these keys:
  // the overlap search finds the first one only, so walk them all.
  KeyRange* same = nullptr;
  for (KeyRange* kr : RangesFrom(start)) {
    if (!end.empty() && kr->startKey()->cmp(end) >= 0) break;
    if (!kr->endKey()->empty() && kr->endKey()->cmp(start) <= 0) continue;
    if (!SameKey(*kr->startKey(), start) || !SameKey(*kr->endKey(), end)) return EEXIST;
    same = kr;
  }
  if (same == nullptr) {
    auto* kr = new KeyRange(start, end);
    if (rangeMap.FindFirstInRange(*kr->startKey(), *kr->endKey()) != nullptr) {
      char s[kTracedKeyLen];
      char e[kTracedKeyLen];
      TRACE(Client, Err, "Error %d during insert %s-%s", EEXIST,
            DumpPrintableString(start, s, sizeof s), DumpPrintableString(end, e, sizeof e));
      TYRN_CHECK(false);
    }
    rangeMap.Insert(*kr->startKey(), *kr->endKey(), kr);
    same = kr;
  }
  return same->insert(uid, pb);
}

void PutBufferMap::Remove(StringRef start, StringRef /*end*/, uint32_t uid) {
  if (KeyRange* kr = RangeOf(start)) kr->remove(uid);
}

int PutBufferMap::GetNumPutBuffers() {
  int n = 0;
  for (KeyRange* kr : RangesFrom(StringRef())) n += kr->getNumPutBuffers();
  return n;
}

std::vector<KeyRange*> PutBufferMap::RangesFrom(StringRef from) {
  std::vector<KeyRange*> out;
  StringRef first = from;
  if (RangeMapValue<KeyRange*>* v = rangeMap.EntryLookup(from)) first = *v->value->startKey();
  RBTree::RBTreeIterator it(&rangeMap.tree());
  if (first.empty()) {
    it.MinSeek();
  } else {
    it.NSeek(first);
  }
  for (; it.IsValid(); it.Next()) {
    out.push_back(static_cast<RangeMapValue<KeyRange*>*>(it.Value())->value);
  }
  return out;
}

void PutBufferMap::RemoveIfUnwaited(KeyRange* kr) {
  if (kr->waiterCount_.load() != 0 || kr->getNumPutBuffers() != 0) return;
  rangeMap.Remove(*kr->startKey(), *kr->endKey());
  delete kr;
}

// ---- TablePuts: buckets and completion ----

TablePuts::TablePuts(TableState* state)
    : putbufMap_(this), state_(state), fwl_(GetFWLock(state->inode())) {}

TablePuts::~TablePuts() = default;

void TablePuts::InsertPbufInSizeBucket(DbClntPutBuffer* pb, size_t rowSize) {
  const int oldId = pb->sizeListBucketId_;
  const int target = bufferSizeToBucketId(pb->bytesUsed_ + rowSize);
  if (pb->bytesUsed_ != 0 && oldId == target) return;
  RemovePbufFromSizeBucket(pb);
  pb->sizeListPrev_ = nullptr;
  pb->sizeListNext_ = pbufBucketBySizeHead[target];
  if (pb->sizeListNext_ != nullptr) pb->sizeListNext_->sizeListPrev_ = pb;
  pbufBucketBySizeHead[target] = pb;
  pb->sizeListBucketId_ = target;
  TRACE(Client, Debug, "Inserting pbuf %p in SizeBucket. Old:%d New %d (%d --> %d)",
        static_cast<void*>(pb), oldId, target, static_cast<int>(pb->bytesUsed_),
        static_cast<int>(pb->bytesUsed_ + rowSize));
}

void TablePuts::RemovePbufFromSizeBucket(DbClntPutBuffer* pb) {
  const int bucketId = pb->sizeListBucketId_;
  if (bucketId == -1) return;
  TYRN_CHECK(bufferSizeToBucketId(pb->bytesUsed()) == bucketId);
  if (pb->sizeListPrev_ != nullptr) {
    pb->sizeListPrev_->sizeListNext_ = pb->sizeListNext_;
  } else {
    pbufBucketBySizeHead[bucketId] = pb->sizeListNext_;
  }
  if (pb->sizeListNext_ != nullptr) pb->sizeListNext_->sizeListPrev_ = pb->sizeListPrev_;
  pb->sizeListNext_ = pb->sizeListPrev_ = nullptr;
  pb->sizeListBucketId_ = -1;
}

// Returns the buffer locked, which the analysis cannot follow.
DbClntPutBuffer* TablePuts::GetLargestPutBuffer() NO_THREAD_SAFETY_ANALYSIS {
  for (int id = kNumSizeBuckets - 1; id >= 0; --id) {
    DbClntPutBuffer* pb = pbufBucketBySizeHead[id];
    if (pb == nullptr) continue;
    pb->Lock();
    RemovePbufFromSizeBucket(pb);
    return pb;
  }
  return nullptr;
}

void TablePuts::MarkPutBufferClean(DbClntPutBuffer* pb) {
  TRACE(Client, Debug, "--- Enter MarkPutBufferClean -- table %s, pbuf = %p",
        state_->inode()->Name().c_str(), static_cast<void*>(pb));
  MutexLock l(&fwl_->m);
  pbufCount_--;
  RemoveFromList(&pbFlushHead_, &pbFlushTail_, pb);
  flushedPutBytes_ -= pb->bytesUsed_;
  if (memFullWaiters_ > 0) memFullCv_.SignalAll();
  // Write-behind waits on the same condition: wake everyone.
  if (pbufWaiters_ > 0 && pbufCount_ == 0) fwl_->c.SignalAll();
  MutexLock bl(pb->mutex());
  while (pb->waiters_ != nullptr) {
    DbClntPutBufferWaiterList* n = pb->waiters_;
    pb->waiters_ = n->next;
    if (--n->waiter->count <= 0) n->waiter->cv.SignalAll();
    delete n;
  }
  pb->Reset();
  TRACE(Client, Debug, "--- Exit MarkPutBufferClean -- table %s, pbuf = %p",
        state_->inode()->Name().c_str(), static_cast<void*>(pb));
}

void TablePuts::WaitBehind(DbClntPutBufferWaiter* waiter) {
  if (waiter == nullptr) return;
  MutexLock l(&fwl_->m);
  while (waiter->count > 0) waiter->cv.Wait(&fwl_->m);
}

uint32_t TablePuts::pbufCount() {
  MutexLock l(&fwl_->m);
  return pbufCount_;
}

uint64_t TablePuts::unflushedPutBytes() {
  MutexLock l(&fwl_->m);
  return unflushedPutBytes_;
}

uint64_t TablePuts::flushedPutBytes() {
  MutexLock l(&fwl_->m);
  return flushedPutBytes_;
}

uint32_t TablePuts::memFullWaiters() {
  MutexLock l(&fwl_->m);
  return memFullWaiters_;
}

int TablePuts::NumOpenBuffers() {
  MutexLock l(&fwl_->m);
  return putbufMap_.GetNumPutBuffers();
}

int TablePuts::NumRanges() {
  MutexLock l(&fwl_->m);
  return putbufMap_.NumRanges();
}

TablePuts* PutsOf(Inode* inode) { return TableStateOf(inode)->puts(); }

}  // namespace tyrn::fs
