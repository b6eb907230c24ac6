// Moving put buffers onto the write queue, and the waits around it: one
// buffer, a key range, the ranges overlapping an interval, a whole table, a
// row stream's buffers, the range of one key, and the client's periodic pass.
#include <algorithm>
#include <cerrno>
#include <deque>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/client/process_settings.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/process/async_req_buffer.h"
#include "fs/client/fileclient/cc/process/write_queue.h"
#include "fs/client/fileclient/cc/table/api_common.h"
#include "fs/client/fileclient/cc/table/dbclient.h"
#include "fs/client/fileclient/cc/table/putbuffer_map.h"
#include "fs/client/fileclient/cc/table/putbuffercontroller.h"
#include "fs/client/fileclient/cc/table/table_client_ext.h"
#include "fs/client/fileclient/cc/table/table_state.h"
#include "fs/common/check.h"
#include "fs/common/clock.h"
#include "fs/common/printable.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_PUTBUFFER_CC);

namespace tyrn::fs {

namespace {

using ll = long long;

// FlushPutBuffer's outcomes besides 0.
constexpr int kRefusedByController = 1;
constexpr int kQueuedAfterWait = 42;

bool Restarts(int r) { return r == EBUSY || r == kQueuedAfterWait; }

}  // namespace

int TablePuts::FlushPutBuffer(FenClient* client, DbClntPutBuffer* pb, bool* mustWait,
                              bool periodicFlush,
                              bool waitForPermission) NO_THREAD_SAFETY_ANALYSIS {
  TRACE(Client, Debug, " -- Enter FlushPutBuffer -- table %s for %p",
        state_->inode()->Name().c_str(), static_cast<void*>(pb));
  *mustWait = false;
  if (!pb->valid_) {
    TRACE(Client, Debug, "pbuf invalid, cannot enqueue for flush");
    return 0;
  }
  if (pb->flushed_) {
    TRACE(Client, Debug, "Flush in progress by another thread, valid (%d), flushed (%d)",
          static_cast<int>(pb->valid_), static_cast<int>(pb->flushed_));
    return EBUSY;
  }
  const bool allowed = pb->controller_ == nullptr || pb->controller_->GetFlushPermission(pb);
  TRACE(Client, Debug, "WaitingForPermission %d flushAllowed %d putbuffer %p",
        static_cast<int>(waitForPermission), static_cast<int>(allowed), static_cast<void*>(pb));
  int result = 0;
  if (!allowed) {
    if (!waitForPermission) {
      TRACE(Client, Debug,
            "Flushed not allowed by controller so did not enqueue, valid (%d), flushed (%d)",
            static_cast<int>(pb->valid_), static_cast<int>(pb->flushed_));
      return kRefusedByController;
    }
    // Marked from now on, so that nobody else adds to it or queues it; the
    // pin keeps it out of the pool while the locks are released.
    pb->pbRef_.fetch_add(1);
    pb->flushed_ = true;
    pb->Unlock();
    fwl_->m.Unlock();
    pb->controller_->GetFlushPermissionBlock(pb);
    fwl_->m.Lock();
    pb->Lock();
    pb->pbRef_.fetch_sub(1);
    result = kQueuedAfterWait;
  }
  if (GT != nullptr && GT->Passes(Module::Client, TraceLevel::Debug)) {
    char s[kTracedKeyLen];
    char e[kTracedKeyLen];
    TRACE(Client, Debug, "Removing from putbufMap for table %s: startKey %s, endKey %s",
          state_->inode()->Name().c_str(), DumpPrintableString(pb->startKey_, s, sizeof s),
          DumpPrintableString(pb->endKey_, e, sizeof e));
  }
  putbufMap_.Remove(pb->startKey_, pb->endKey_, pb->creds_.uid());
  DbClntPutBuffer::RemoveFromGlobalList(pb->client_ != nullptr ? pb->client_ : client, pb);
  AppendToList(&pbFlushHead_, &pbFlushTail_, pb);
  pbufCount_++;
  RemovePbufFromSizeBucket(pb);
  unflushedPutBytes_ -= pb->bytesUsed_;
  flushedPutBytes_ += pb->bytesUsed_;
  // Marked and its waiters released before a flusher can take it.
  pb->flushed_ = true;
  pb->WakeWaitersOnMarkForFlush();
  pb->EnqueueFlush(client, mustWait, periodicFlush);
  TRACE(Client, Debug, " -- Exit FlushPutBuffer -- table %s, allowedByController %d, enqueued %d",
        state_->inode()->Name().c_str(), static_cast<int>(allowed), 1);
  return result;
}

int TablePuts::FlushPutBufferWithLocks(FenClient* client, DbClntPutBuffer* pb, bool* mustWait,
                                       bool periodicFlush, bool waitForPermission) {
  TRACE(Client, Debug, " -- Enter FlushPutBufferWithLocks -- table %s, periodicFlush = %lld",
        state_->inode()->Name().c_str(), static_cast<ll>(periodicFlush));
  MutexLock l(&fwl_->m);
  MutexLock bl(pb->mutex());
  const int r = FlushPutBuffer(client, pb, mustWait, periodicFlush, waitForPermission);
  TRACE(Client, Debug, " -- Exit FlushPutBufferWithLocks -- table %s, periodicFlush = %lld",
        state_->inode()->Name().c_str(), static_cast<ll>(periodicFlush));
  return r;
}

int DbClntPutBuffer::EnqueueFlush(FenClient* client, bool* mustWait, bool periodicFlush) {
  TRACE(Client, Debug, " -- Enter EnqueueFlush -- table %s, periodicFlush = %lld",
        PutTraceName(inode_).c_str(), static_cast<ll>(periodicFlush));
  TYRN_CHECK(isFree_ == false);
  client_ = client;
  *mustWait = g_WriteQueue.Enq(this);
  TRACE(Client, Debug, " -- Exit EnqueueFlush -- table %s, periodicFlush = %lld, wait=%lld",
        PutTraceName(inode_).c_str(), static_cast<ll>(periodicFlush), static_cast<ll>(*mustWait));
  return 0;
}

int DbClntPutBuffer::FlushWrite(JNIEnv** env) {
  AttachFlusherToJvm(env);
  return FlushPut(client_, true, *env);
}

// ---- Ranges ----

int KeyRange::flushPutBuffers(TablePuts* table, FenClient* client) NO_THREAD_SAFETY_ANALYSIS {
  int result = 0;
  while (!uidPutBufferMap.empty()) {
    DbClntPutBuffer* pb = uidPutBufferMap.begin()->second;
    pb->Lock();
    TRACE(Client, Debug, "flushPutBuffers keyrange %p, size %d, flushing pbuf %p",
          static_cast<void*>(this), getNumPutBuffers(), static_cast<void*>(pb));
    bool mustWait = false;
    const int r = table->FlushPutBuffer(client, pb, &mustWait, false, true);
    if (result == 0) result = r;
    if (r != EBUSY) {
      pb->Unlock();
      continue;
    }
    TRACE(Client, Debug,
          "flushPutBuffers, waiting on another thread to finish flushing this "
          "putbuffer %p",
          static_cast<void*>(pb));
    waiterCount_.fetch_add(1);
    FenClntBufferWaiter w;
    pb->AddWaiterOnMarkForFlush(&w);
    table->fwl()->m.Unlock();
    pb->WaitOnMarkForFlush(&w);
    pb->Unlock();
    table->fwl()->m.Lock();
    waiterCount_.fetch_sub(1);
  }
  return result;
}

void KeyRange::collectPutBuffersOfStream(TablePuts* table, std::vector<DbClntPutBuffer*>* vec,
                                         DbClntPutBufferWaiter* waiter,
                                         uint64_t streamId) NO_THREAD_SAFETY_ANALYSIS {
  for (const auto& [uid, pb] : uidPutBufferMap) {
    MutexLock l(pb->mutex());
    if (std::find(pb->streams_.begin(), pb->streams_.end(), streamId) != pb->streams_.end()) {
      table->InsertPbufIntoVec(vec, pb, waiter);
    }
  }
}

int PutBufferMap::FlushPutBuffers(FenClient* client) {
  int result = 0;
  for (bool restart = true; restart;) {
    restart = false;
    for (KeyRange* kr : RangesFrom(StringRef())) {
      const int r = kr->flushPutBuffers(table_, client);
      if (result == 0 && r != 0 && !Restarts(r)) result = r;
      RemoveIfUnwaited(kr);
      if (Restarts(r)) {
        restart = true;
        break;
      }
    }
  }
  return result;
}

void PutBufferMap::FlushPutBuffers(FenClient* client, StringRef key) {
  if (KeyRange* kr = RangeOf(key)) {
    kr->flushPutBuffers(table_, client);
    RemoveIfUnwaited(kr);
  }
}

void PutBufferMap::FlushRangeBuffers(FenClient* client, StringRef start, StringRef end) {
  char kbuf[kTracedKeyLen];
  const bool traced = GT != nullptr && GT->Passes(Module::Client, TraceLevel::Debug);
  if (traced) {
    TRACE(Client, Debug, " -- Enter FlushRangeBuffers -- Table: %s, startKey: %s",
          table_->state()->inode()->Name().c_str(), DumpPrintableString(start, kbuf, sizeof kbuf));
  }
  for (bool restart = true; restart;) {
    restart = false;
    for (KeyRange* kr : RangesFrom(start)) {
      if (traced) {
        TRACE(Client, Debug, "FlushRangeBuffers tablet-> startKey: %s",
              DumpPrintableString(*kr->startKey(), kbuf, sizeof kbuf));
      }
      if (!end.empty() && !kr->startKey()->empty() && kr->startKey()->cmp(end) >= 0) break;
      const int r = kr->flushPutBuffers(table_, client);
      RemoveIfUnwaited(kr);
      if (Restarts(r)) {
        restart = true;
        break;
      }
    }
  }
  if (traced) {
    TRACE(Client, Debug, " -- Exit FlushRangeBuffers -- Table: %s, endKey: %s",
          table_->state()->inode()->Name().c_str(), DumpPrintableString(end, kbuf, sizeof kbuf));
  }
}

void PutBufferMap::CollectPutBuffersOfStream(std::vector<DbClntPutBuffer*>* vec,
                                             DbClntPutBufferWaiter* waiter, uint64_t streamId) {
  for (KeyRange* kr : RangesFrom(StringRef())) {
    kr->collectPutBuffersOfStream(table_, vec, waiter, streamId);
  }
}

// ---- Tables ----

void TablePuts::InsertPbufIntoVec(std::vector<DbClntPutBuffer*>* vec, DbClntPutBuffer* pb,
                                  DbClntPutBufferWaiter* waiter) {
  if (std::find(vec->begin(), vec->end(), pb) != vec->end()) return;
  vec->push_back(pb);
  pb->pbRef_.fetch_add(1);
  if (waiter != nullptr) {
    waiter->count++;
    pb->waiters_ = new DbClntPutBufferWaiterList{waiter, pb->waiters_};
  }
}

void TablePuts::WaitForInFlight() {
  if (pbufCount_ == 0) return;
  pbufWaiters_++;
  while (pbufCount_ != 0) fwl_->c.Wait(&fwl_->m);
  pbufWaiters_--;
}

int TablePuts::FlushPutBuffersKeepingError(FenClient* client) {
  {
    MutexLock l(&fwl_->m);
    TRACE(Client, Debug, " -- Enter FlushPutBuffers -- table %s, numPutBuffers = %lld",
          state_->inode()->Name().c_str(), static_cast<ll>(pbufCount_));
    putbufMap_.FlushPutBuffers(client);
    WaitForInFlight();
  }
  TRACE(Client, Debug, " -- Exit FlushPutBuffers -- table %s", state_->inode()->Name().c_str());
  return state_->periodic_flush_error();
}

int TablePuts::FlushPutBuffers(FenClient* client) {
  FlushPutBuffersKeepingError(client);
  return state_->check_and_clear_periodic_flush();
}

int TablePuts::FlushPutBuffers(FenClient* client, uint64_t streamId) {
  TRACE(Client, Debug, " -- Enter FlushPutBuffers -- table %s, streamId = %lld",
        state_->inode()->Name().c_str(), static_cast<ll>(streamId));
  DbClntPutBufferWaiter waiter;
  std::vector<DbClntPutBuffer*> vec;
  int gathered = 0;
  int total = 0;
  {
    MutexLock l(&fwl_->m);
    for (DbClntPutBuffer* pb = pbFlushHead_; pb != nullptr; pb = pb->next_) {
      total++;
      MutexLock bl(pb->mutex());
      if (std::find(pb->streams_.begin(), pb->streams_.end(), streamId) == pb->streams_.end()) {
        continue;
      }
      waiter.count++;
      pb->waiters_ = new DbClntPutBufferWaiterList{&waiter, pb->waiters_};
    }
    putbufMap_.CollectPutBuffersOfStream(&vec, &waiter, streamId);
    gathered = waiter.count;
    total += putbufMap_.GetNumPutBuffers();
  }
  const int r = FlushSpecificPutBuffers(client, &vec, &waiter, true);
  TRACE(Client, Debug,
        " -- Exit FlushPutBuffers -- table %s, streamId = %lld buffersFlushed %lld/%lld",
        state_->inode()->Name().c_str(), static_cast<ll>(streamId), static_cast<ll>(gathered),
        static_cast<ll>(total));
  return r;
}

int TablePuts::FlushSpecificPutBuffers(FenClient* client, std::vector<DbClntPutBuffer*>* vec,
                                       DbClntPutBufferWaiter* waiter,
                                       bool shouldBlock) NO_THREAD_SAFETY_ANALYSIS {
  TRACE(Client, Debug, " -- Enter FlushSpecificPutBuffers -- table %s, count = %lld",
        state_->inode()->Name().c_str(), static_cast<ll>(vec->size()));
  int result = 0;
  std::deque<PooledBuffer> dropped;
  fwl_->m.Lock();
  for (DbClntPutBuffer* pb : *vec) {
    pb->Lock();
    if (!shouldBlock) pb->pbRef_.fetch_sub(1);
    if (pb->valid_ && !pb->flushed_) {
      bool mustWait = false;
      const int r = FlushPutBuffer(client, pb, &mustWait, false, true);
      if (result == 0 && r != 0 && !Restarts(r)) result = r;
    } else if (!pb->valid_ && !shouldBlock) {
      dropped.emplace_back();
      pb->InternalFree(&dropped.back());
    }
    pb->Unlock();
  }
  std::vector<uint32_t> errors;
  if (shouldBlock) {
    if (waiter != nullptr) {
      while (waiter->count > 0) waiter->cv.Wait(&fwl_->m);
    }
    for (DbClntPutBuffer* pb : *vec) errors.push_back(pb->flushError_);
  }
  fwl_->m.Unlock();
  if (shouldBlock) {
    for (size_t i = 0; i < vec->size(); ++i) {
      if (result == 0 && errors[i] != 0) result = static_cast<int>(errors[i]);
      (*vec)[i]->Free(nullptr);
    }
  }
  vec->clear();
  TRACE(Client, Debug, " -- Exit FlushSpecificPutBuffers -- table %s, err %u",
        state_->inode()->Name().c_str(), static_cast<unsigned>(result));
  return result;
}

int TablePuts::FlushRange(FenClient* client, StringRef key) {
  TRACE(Client, Debug, " -- Enter FlushRange -- table %s", state_->inode()->Name().c_str());
  MutexLock l(&fwl_->m);
  putbufMap_.FlushPutBuffers(client, key);
  DbClntPutBufferWaiter waiter;
  for (DbClntPutBuffer* pb = pbFlushHead_; pb != nullptr; pb = pb->next_) {
    MutexLock bl(pb->mutex());
    if (!InRange(pb->startKey_, pb->endKey_, key)) continue;
    waiter.count++;
    pb->waiters_ = new DbClntPutBufferWaiterList{&waiter, pb->waiters_};
  }
  while (waiter.count > 0) waiter.cv.Wait(&fwl_->m);
  TRACE(Client, Debug, " -- Exit FlushRange -- table %s", state_->inode()->Name().c_str());
  return 0;
}

int CloseTableKeepingError(FenClient* client, Inode* inode) {
  const int err = PutsOf(inode)->FlushPutBuffersKeepingError(client);
  client->Close(inode, false);
  return err;
}

// ---- The client's periodic pass and its close ----

void DbClntPutBuffer::PeriodicFlusher(FenClient* client) {
  TableClientExt* ext = TableClientExtOf(client);
  if (ext == nullptr) return;
  const int64_t interval = PUT_BUFFER_PERIODIC_FLUSH_INTERVAL.load();
  // Buffers tried in this pass and left open (refused by a controller,
  // marked by another thread): passed over.
  std::vector<DbClntPutBuffer*> passed;
  for (;;) {
    if (client->closeInProgress()) break;
    const int64_t now = Clock::Get()->NowSeconds();
    DbClntPutBuffer* start = nullptr;
    {
      MutexLock l(&availMtx_);
      DbClntPutBuffer* head = ext->pbHead_;
      TRACE(Client, Debug, "PeriodicFlusher : start=%p, current_time = %lld, start->ctime() = %lld",
            static_cast<void*>(head), static_cast<ll>(now),
            static_cast<ll>(head != nullptr ? head->ctime_ : 0));
      for (DbClntPutBuffer* b = head; b != nullptr; b = b->next_) {
        if (now - b->ctime_ < interval) break;
        if (std::find(passed.begin(), passed.end(), b) != passed.end()) continue;
        // An open buffer holds its creation reference and its table: the
        // pin keeps both until Free below.
        b->pbRef_.fetch_add(1);
        start = b;
        // Read while it is listed: a flush sets client_ only after taking
        // it off the list.
        TYRN_CHECK(start->client() == client);
        break;
      }
    }
    if (start == nullptr) break;
    TRACE(Client, Debug, "PeriodicFlusher flushing PutBuffer %p", static_cast<void*>(start));
    bool mustWait = false;
    start->table_->puts()->FlushPutBufferWithLocks(client, start, &mustWait, true);
    {
      MutexLock l(&availMtx_);
      if (start->onClientList_) passed.push_back(start);
    }
    start->Free(nullptr);
    if (mustWait) g_WriteQueue.Wait();
  }
}

}  // namespace tyrn::fs
