// The order of an inode's write-behind buffers: the in-flight list (taken
// by a thread that is still working on them), the flush list (handed off,
// not yet written, sorted and never overlapping) and the waits that keep
// overlapping writes in the order they were made. Every member here runs
// under the inode's flush-wait lock, except MarkBufferClean, which takes it.
#include <cstdlib>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/client/process_settings.h"
#include "fs/client/fileclient/cc/process/flush_wait_lock.h"
#include "fs/client/fileclient/cc/process/write_queue.h"
#include "fs/client/fileclient/cc/write/fen_write_buffer.h"
#include "fs/client/fileclient/cc/write/idle_flusher_list.h"
#include "fs/client/fileclient/cc/write/intrusive_links.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_WRITEBUF_CC);

namespace tyrn::fs {

namespace {

using ul = unsigned long;

// Waits on the waiter, which the caller pushed on a buffer, until released.
void WaitOn(FlushWaitLock* fwl, FenClntBufferWaiter* w) NO_THREAD_SAFETY_ANALYSIS {
  while (!w->ready) w->cv.Wait(&fwl->m);
}

}  // namespace

void Inode::AddBufferToInFlightList(FenClntWriteBuffer* wb) {
  if (wb == nullptr) return;
  if (wb->inflight_) abort();
  FenClntWriteBuffer* after = inFlightTail_;
  while (after != nullptr && after->startPos() > wb->startPos()) after = after->inFlightPrev_;
  LinkAfter<FenClntWriteBuffer, &FenClntWriteBuffer::inFlightPrev_,
            &FenClntWriteBuffer::inFlightNext_>(wb, after, &inFlightHead_, &inFlightTail_);
  wb->inflight_ = true;
}

void Inode::RemoveBufferFromInFlightList(FenClntWriteBuffer* wb) {
  if (wb == nullptr) return;
  if (!wb->inflight_) abort();
  Unlink<FenClntWriteBuffer, &FenClntWriteBuffer::inFlightPrev_,
         &FenClntWriteBuffer::inFlightNext_>(wb, &inFlightHead_, &inFlightTail_);
  wb->inflight_ = false;
}

bool Inode::OverlapsWithInFlight(uint64_t startPos, uint64_t endPos) const {
  for (FenClntWriteBuffer* b = inFlightHead_; b != nullptr; b = b->inFlightNext_) {
    if (b->startPos() > endPos) break;
    if (b->Overlaps(startPos, endPos)) return true;
  }
  return false;
}

bool Inode::CheckBufOverlapsWithInFlight(FenClntWriteBuffer* wb) const {
  for (FenClntWriteBuffer* b = inFlightHead_; b != nullptr; b = b->inFlightNext_) {
    if (b != wb && b->Overlaps(wb->startPos(), wb->endPos())) return true;
  }
  return wbuf_ != nullptr && wbuf_ != wb && wbuf_->Overlaps(wb->startPos(), wb->endPos());
}

void Inode::AddBufferToFlushList(FenClntWriteBuffer* wb) {
  if (aggregateWrites.load() && !flushUnaligned.load()) wb->AddPrebufToCluster(client(), 0);
  FenClntWriteBuffer* b = wMax_;
  while (b != nullptr && b->startPos() > wb->startPos()) b = b->wPrev_;
  FenClntWriteBuffer* bnext = b != nullptr ? b->wNext_ : wMin_;
  if (b != nullptr && !(b->endPos() < wb->startPos())) abort();
  if (bnext != nullptr && !(wb->endPos() < bnext->startPos())) abort();
  LinkAfter<FenClntWriteBuffer, &FenClntWriteBuffer::wPrev_, &FenClntWriteBuffer::wNext_>(
      wb, b, &wMin_, &wMax_);
}

void Inode::MarkBufferClean(FenClntWriteBuffer* wb) {
  FlushWaitLock* fwl = GetFWLock(this);
  MutexLock l(&fwl->m);
  if (wbufWaiters_ != 0) fwl->c.SignalAll();
  const bool listed = wMin_ == wb || wb->wPrev_ != nullptr;
  if (listed) {
    FenClntWriteBuffer* prev = wb->wPrev_;
    Unlink<FenClntWriteBuffer, &FenClntWriteBuffer::wPrev_, &FenClntWriteBuffer::wNext_>(wb, &wMin_,
                                                                                         &wMax_);
    if (prev != nullptr) {
      // Waiters for this buffer also wait for every lower pending one.
      FenClntBufferWaiter** end = &prev->waiters_;
      while (*end != nullptr) end = &(*end)->next;
      *end = wb->waiters_;
      wb->waiters_ = nullptr;
    } else {
      wb->ReleaseWaiters();
    }
  } else {
    wb->ReleaseWaiters();
  }
  BufferWritten();
}

bool Inode::RemoveFromIdleFlusherList(FenClient* client, FenClntWriteBuffer* wb) {
  IdleFlusherListImpl* list = IdleFlusherListImpl::Of(client);
  bool removed = list != nullptr && list->Remove(wb);
  return removed || !idleFlusherEnabled.load() || list == nullptr;
}

bool Inode::EnqueueFlushOrWait(FenClient* client, FenClntWriteBuffer* wb, bool newBuffer,
                               bool doInline) {
  if (wb == nullptr) return false;
  if (RemoveFromIdleFlusherList(client, wb) || newBuffer) {
    return FlushWriteBuf(client, wb, newBuffer, doInline);
  }
  // The idle flusher took the buffer and is about to hand it off.
  WaitUntilEnqueued(wb);
  return false;
}

bool Inode::FlushWriteBuf(FenClient* client, FenClntWriteBuffer* wb, bool newBuffer,
                          bool doInline) NO_THREAD_SAFETY_ANALYSIS {
  if (wb == nullptr) return false;
  if (!newBuffer && !wb->inflight()) AddBufferToInFlightList(wb);
  CheckOverlapAndFlush(wb->startPos(), wb->endPos());
  if (wb->inflight()) RemoveBufferFromInFlightList(wb);
  AddBufferToFlushList(wb);
  bool mustWait = false;
  if (doInline) {
    FlushWaitLock* fwl = GetFWLock(this);
    fwl->m.Unlock();
    wb->EnqueueFlush(client, &mustWait, true);
    wb->Free(nullptr);
    fwl->m.Lock();
  } else {
    wb->EnqueueFlush(client, &mustWait, false);
  }
  return mustWait;
}

void Inode::FlushOutstandingWbuf(FenClient* client) NO_THREAD_SAFETY_ANALYSIS {
  if (wbuf_ == nullptr) return;
  FenClntWriteBuffer* wb = wbuf_;
  TRACE(Client, Debug, "wbuf.startPos %lu, wbuf.endPos %lu", static_cast<ul>(wb->startPos()),
        static_cast<ul>(wb->endPos()));
  AddBufferToInFlightList(wb);
  wbuf_ = nullptr;
  bool full = EnqueueFlushOrWait(client, wb, false, false);
  if (full && wbufErr() == 0) {
    FlushWaitLock* fwl = GetFWLock(this);
    fwl->m.Unlock();
    g_WriteQueue.Wait();
    fwl->m.Lock();
  }
}

void Inode::CheckOverlapAndFlush(uint64_t startPos, uint64_t endPos) {
  FlushWaitLock* fwl = GetFWLock(this);
  for (;;) {
    if (wMin_ == nullptr || endPos < wMin_->startPos()) return;
    FenClntWriteBuffer* hit = nullptr;
    for (FenClntWriteBuffer* b = wMax_; b != nullptr; b = b->wPrev_) {
      if (b->endPos() < startPos) break;
      if (b->startPos() <= endPos) {
        hit = b;
        break;
      }
    }
    if (hit == nullptr) return;
    TRACE(Client, Debug, "wb[%lu, %lu] waiting for wb[%lu, %lu] \n", static_cast<ul>(startPos),
          static_cast<ul>(endPos), static_cast<ul>(hit->startPos()),
          static_cast<ul>(hit->endPos()));
    FenClntBufferWaiter w;
    hit->CreateWaiterAndEnqueue(&w);
    WaitOn(fwl, &w);
  }
}

void Inode::WaitOnInFlightWritesExceptWb(FenClntWriteBuffer* except, uint64_t startPos,
                                         uint64_t endPos) {
  TRACE(Client, Debug, "Waiting on inflight writes to complete, startPos %lu endPos %lu ",
        static_cast<ul>(startPos), static_cast<ul>(endPos));
  FenClntBufferWaiter* mine = nullptr;
  for (FenClntWriteBuffer* b = inFlightHead_; b != nullptr; b = b->inFlightNext_) {
    if (b == except || (endPos != 0 && !b->Overlaps(startPos, endPos))) continue;
    auto* w = new FenClntBufferWaiter();
    b->CreateWaiterAndEnqueue(w);
    w->inflight_next = mine;
    mine = w;
  }
  FlushWaitLock* fwl = GetFWLock(this);
  while (mine != nullptr) {
    FenClntBufferWaiter* next = mine->inflight_next;
    WaitOn(fwl, mine);
    delete mine;
    mine = next;
  }
}

void Inode::WaitUntilEnqueued(FenClntWriteBuffer* wb) {
  FenClntBufferWaiter w;
  wb->CreateWaiterAndEnqueue(&w);
  WaitOn(GetFWLock(this), &w);
}

}  // namespace tyrn::fs
