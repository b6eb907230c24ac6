#include "fs/client/fileclient/cc/table/putbuffer.h"

#include <cstring>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/client/process_start.h"
#include "fs/client/fileclient/cc/client/reg_pages.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/table/api_common.h"
#include "fs/client/fileclient/cc/table/putbuffer_map.h"
#include "fs/client/fileclient/cc/table/putbuffercontroller.h"
#include "fs/client/fileclient/cc/table/table_client_ext.h"
#include "fs/client/fileclient/cc/table/table_state.h"
#include "fs/common/check.h"
#include "fs/common/compress/xor_crc32.h"
#include "fs/common/rowfmt/row_family_delete.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_PUTBUFFER_CC);

namespace tyrn::fs {

namespace {

// The process start builds the value that deletes a whole JSON family.
[[maybe_unused]] const bool kFamilyDeleteHook = [] {
  ProcessStartHooks hooks;
  hooks.initJsonCFDeleteBuf = rowfmt::initJsonCFDeleteBuf;
  SetProcessStartHooks(hooks);
  return true;
}();

}  // namespace

Mutex DbClntPutBuffer::availMtx_;
DbClntPutBuffer* DbClntPutBuffer::avail_ = nullptr;

DbClntPutBuffer* DbClntPutBuffer::AllocatePutBuffer() {
  TRACE(Client, Debug, "Alloc putBuf");
  DbClntPutBuffer* pb = nullptr;
  {
    MutexLock l(&availMtx_);
    pb = avail_;
    if (pb != nullptr) {
      TYRN_CHECK(pb->isFree_);
      avail_ = pb->next_;
    }
  }
  if (pb != nullptr) {
    // InternalFree may have pushed it while its freer still held the lock.
    pb->Lock();
    pb->Unlock();
    pb->Reset();
    pb->flushError_ = 0;
    pb->isFree_ = 0;
    return pb;
  }
  pb = new DbClntPutBuffer;
  pb->Reset();
  return pb;
}

void DbClntPutBuffer::Free(JNIEnv* /*env*/) {
  TRACE(Client, Debug, "Free: Freeing putBuf %p", static_cast<void*>(this));
  PooledBuffer pooled;
  {
    MutexLock l(&lock_);
    TYRN_CHECK(pbRef_.load() > 0);
    pbRef_.fetch_sub(1);
    InternalFree(&pooled);
  }
}

PooledBuffer::~PooledBuffer() {
  table.reset();
  if (owner == nullptr) return;
  MutexLock l(&DbClntPutBuffer::availMtx_);
  if (--owner->liveBuffers_ == 0) owner->allPooled_.SignalAll();
}

void DbClntPutBuffer::InternalFree(PooledBuffer* out) {
  if (pbRef_.load() > 0) {
    TRACE(Client, Debug, "InternalFree: putBuf %p refCount = %lld, returning without free",
          static_cast<void*>(this), static_cast<long long>(pbRef_.load()));
    return;
  }
  TYRN_CHECK(!isFree_);
  pbRef_ = 0;
  startKey_.FreeCopy();
  endKey_.FreeCopy();
  out->table = std::move(tableRef_);
  table_ = nullptr;
  TRACE(Client, Debug, "InternalFree: Freeing putBuf %p", static_cast<void*>(this));
  MutexLock l(&availMtx_);
  out->owner = owner_;
  owner_ = nullptr;
  isFree_ = 1;
  next_ = avail_;
  avail_ = this;
}

void DbClntPutBuffer::Reset() {
  valid_ = false;
  FreeIovs(0);
  delete[] sendIov_;
  sendIov_ = nullptr;
  flushed_ = hasLargeRow_ = hasAsyncRequest_ = hasBufferedRequest_ = false;
  hasSyncRequest_ = isGateway_ = false;
  for (ApiCommonPut* p : tyrnPutVec_) delete p;
  tyrnPutVec_.clear();
  inode_ = nullptr;
  currentIov_ = 0;
  currentOffset_ = bytesUsed_ = bytesCopied_ = bytesAlloced_ = 0;
  totalRows_ = 0;
  maxRowSize_ = 0;
  pbufPageSize_ = kDefaultPageSize;
  streams_.clear();
  tablet_.Reset();
  ctime_ = 0;
  next_ = prev_ = nullptr;
  while (waiters_ != nullptr) {
    DbClntPutBufferWaiterList* n = waiters_;
    waiters_ = n->next;
    delete n;
  }
  client_ = nullptr;
  if (controller_ != nullptr) {
    DetachFromController(controller_, this, false);
    controller_ = nullptr;
  }
  startKey_.FreeCopy();
  endKey_.FreeCopy();
  isVardel_ = false;
}

bool DbClntPutBuffer::AddBytes(const char* data, size_t len) {
  TRACE(Client, Debug,
        " -- Enter AddBytes -- table %s, len = %llu, bytesCopied_ = %llu, bytesAlloced_ = %llu",
        PutTraceName(inode_).c_str(), static_cast<unsigned long long>(len),
        static_cast<unsigned long long>(bytesCopied_),
        static_cast<unsigned long long>(bytesAlloced_));
  // A caller's row that holds more bytes than it declared: refused, and
  // the flush fails with EINVAL.
  if (len > bytesAlloced_ - bytesCopied_) return false;
  size_t left = len;
  while (left > 0) {
    if (currentIov_ >= nsiov_) return false;
    const size_t room = sendIov_[currentIov_].iov_len - currentOffset_;
    if (room == 0) {
      ++currentIov_;
      currentOffset_ = 0;
      continue;
    }
    const size_t n = room < left ? room : left;
    std::memcpy(static_cast<char*>(sendIov_[currentIov_].iov_base) + currentOffset_, data, n);
    currentOffset_ += n;
    data += n;
    left -= n;
  }
  bytesCopied_ += len;
  TRACE(Client, Debug,
        " -- Exit AddBytes -- table %s, len = %llu, bytesCopied_ = %llu, bytesAlloced_ = %llu",
        PutTraceName(inode_).c_str(), static_cast<unsigned long long>(len),
        static_cast<unsigned long long>(bytesCopied_),
        static_cast<unsigned long long>(bytesAlloced_));
  return true;
}

void DbClntPutBuffer::AllocIovs() {
  TRACE(Client, Debug,
        "-- AllocIovs -- table %s, nsiov_ = %lld, currentIov_ = %lld, pageSize = %lld",
        PutTraceName(inode_).c_str(), static_cast<long long>(nsiov_),
        static_cast<long long>(currentIov_), static_cast<long long>(pbufPageSize_));
  if (nsiov_ > 0) AllocRegIov(sendIov_, nsiov_, pbufPageSize_);
}

void DbClntPutBuffer::FreeIovs(int from) {
  if (nsiov_ > 0 && from < nsiov_ && sendIov_ != nullptr) {
    FreeRegIov(sendIov_ + from, nsiov_ - from);
    nsiov_ = from;
  }
}

void DbClntPutBuffer::AddToGlobalList(FenClient* client, DbClntPutBuffer* pb) {
  TableClientExt* ext = TableClientExtOf(client);
  TYRN_CHECK(ext);
  MutexLock l(&availMtx_);
  AppendToList(&ext->pbHead_, &ext->pbTail_, pb);
  pb->onClientList_ = true;
}

void DbClntPutBuffer::RemoveFromGlobalList(FenClient* client, DbClntPutBuffer* pb) {
  TableClientExt* ext = TableClientExtOf(client);
  TYRN_CHECK(ext);
  MutexLock l(&availMtx_);
  if (!pb->onClientList_) return;
  RemoveFromList(&ext->pbHead_, &ext->pbTail_, pb);
  pb->onClientList_ = false;
  pb->next_ = pb->prev_ = nullptr;
}

void DbClntPutBuffer::AddWaiterOnMarkForFlush(FenClntBufferWaiter* w) {
  w->ready = false;
  w->next = markFlushWaiters_;
  markFlushWaiters_ = w;
}

void DbClntPutBuffer::WaitOnMarkForFlush(FenClntBufferWaiter* w) {
  while (!w->ready) w->cv.Wait(&lock_);
}

void DbClntPutBuffer::WakeWaitersOnMarkForFlush() {
  while (markFlushWaiters_ != nullptr) {
    FenClntBufferWaiter* w = markFlushWaiters_;
    markFlushWaiters_ = w->next;
    w->ready = true;
    w->next = nullptr;
    w->cv.SignalAll();
  }
}

void AppendToList(DbClntPutBuffer** head, DbClntPutBuffer** tail, DbClntPutBuffer* pb) {
  pb->prev_ = *tail;
  pb->next_ = nullptr;
  if (*tail != nullptr) {
    (*tail)->next_ = pb;
  } else {
    *head = pb;
  }
  *tail = pb;
}

void RemoveFromList(DbClntPutBuffer** head, DbClntPutBuffer** tail, DbClntPutBuffer* pb) {
  if (pb->prev_ != nullptr) pb->prev_->next_ = pb->next_;
  if (pb->next_ != nullptr) pb->next_->prev_ = pb->prev_;
  if (*head == pb) *head = pb->next_;
  if (*tail == pb) *tail = pb->prev_;
}

uint32_t ComputeCRC(int startIov, size_t startOff, int endIov, size_t endOff, const iovec* iovs,
                    int niov) {
  TYRN_CHECK(iovs);
  TYRN_CHECK((startIov <= endIov) && (endIov < niov));
  TYRN_CHECK(startOff <= iovs[startIov].iov_len);
  TYRN_CHECK(endOff <= iovs[endIov].iov_len);
  if (startIov == endIov) TYRN_CHECK(startOff <= endOff);
  uint32_t crc = 0;
  uint64_t pos = 0;
  for (int i = startIov; i <= endIov; ++i) {
    const size_t from = i == startIov ? startOff : 0;
    const size_t to = i == endIov ? endOff : iovs[i].iov_len;
    const auto* base = static_cast<const uint8_t*>(iovs[i].iov_base);
    crc ^= XorCrc32::Compute({base + from, to - from}, pos);
    pos += to - from;
  }
  return crc;
}

std::string PutTraceName(const Inode* inode) {
  return inode != nullptr ? inode->Name() : std::string();
}

int PutBuffersInPool() {
  MutexLock l(&DbClntPutBuffer::availMtx_);
  int n = 0;
  for (DbClntPutBuffer* pb = DbClntPutBuffer::avail_; pb != nullptr; pb = pb->next_) ++n;
  return n;
}

}  // namespace tyrn::fs
