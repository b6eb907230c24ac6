#include "fs/client/fileclient/cc/libhbase/client.h"

#include <vector>

#include "fs/client/fileclient/cc/libhbase/connection.h"
#include "fs/client/fileclient/cc/libhbase/trace_output.h"
#include "fs/client/fileclient/cc/table/tyrn_thread_pool.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_LIBHBASE_TYDB_INTERNALS_CC);

namespace tyrn::fs::db {

TyrnDBClientHandle::FlushCallRecord::FlushCallRecord(void* cb, void* context, bool disconnect,
                                                     uint64_t enqueued, uint64_t unflushed)
    : userContext(context), numEnqueuedMutations(enqueued), numUnflushedMutations(unflushed) {
  if (disconnect) {
    disconnectCb = reinterpret_cast<hb_client_disconnection_cb>(cb);
  } else {
    flushCb = reinterpret_cast<hb_client_flush_cb>(cb);
  }
}

TyrnDBClientHandle::TyrnDBClientHandle(TyrnDBConnectionHandle* conn)
    : TyrnDBHandle(CLIENT), tydbConn(conn), fenClient_(conn->fenClient()) {}

TyrnDBClientHandle::~TyrnDBClientHandle() { tydbConn->release(); }

bool TyrnDBClientHandle::enqueueOperation(TyrnDBOpHandle* op, bool isMutation) {
  uint64_t seq = kNoSequenceNumber;
  {
    // Counted before it is queued, since a worker may finish it at once.
    MutexLock l(&clientHandleMtx);
    if (isMutation) {
      seq = getNextSequenceNumber();
      op->sequenceNumber = seq;
      op->resetForQueue();
      totalEnqueuedMutations++;
    }
    numOutStandingAsyncRequests++;
  }
  if (TyrnThreadPool::EnqueueHandle(op, true)) return true;
  uncount(isMutation, seq);
  return false;
}

void TyrnDBClientHandle::uncount(bool isMutation, uint64_t seq) {
  bool flushNow = false;
  {
    MutexLock l(&clientHandleMtx);
    numOutStandingAsyncRequests--;
    if (isMutation) {
      totalEnqueuedMutations--;
      // A flush recorded meanwhile counted the mutation as awaited.
      for (FlushCallRecord& r : flushCalls) {
        if (r.flushSequenceNumber > seq && r.numEnqueuedMutations-- == 1) flushNow = true;
      }
      if (flushNow) tableFlushes++;
    }
  }
  if (flushNow) tydbConn->flushInodes(fenClient_);
  clientHandleMtx.Lock();
  fireReadyAndUnlock();
}

void TyrnDBClientHandle::takeReady(std::vector<FlushCallRecord>* ready) {
  for (auto it = flushCalls.begin(); it != flushCalls.end();) {
    const bool isReady = it->disconnectCb != nullptr
                             ? numOutStandingAsyncRequests == 0
                             : it->numEnqueuedMutations == 0 && it->numUnflushedMutations == 0;
    if (isReady) {
      ready->push_back(*it);
      it = flushCalls.erase(it);
    } else {
      ++it;
    }
  }
}

void TyrnDBClientHandle::fireReadyAndUnlock() {
  if (firing) {
    clientHandleMtx.Unlock();
    return;
  }
  firing = true;
  std::vector<FlushCallRecord> ready;
  for (;;) {
    ready.clear();
    takeReady(&ready);
    if (ready.empty()) break;
    clientHandleMtx.Unlock();
    const FlushCallRecord* disconnect = nullptr;
    for (const FlushCallRecord& r : ready) {
      if (r.disconnectCb != nullptr) {
        disconnect = &r;
      } else {
        fire(r);
      }
    }
    if (disconnect != nullptr) {
      fire(*disconnect);  // deletes the client
      return;
    }
    clientHandleMtx.Lock();
  }
  firing = false;
  clientHandleMtx.Unlock();
}

bool TyrnDBClientHandle::countDequeued(std::span<const uint64_t> seqs) {
  bool flushNow = false;
  totalEnqueuedMutations -= seqs.size();
  totalUnflushedMutations += seqs.size();
  for (FlushCallRecord& r : flushCalls) {
    for (uint64_t seq : seqs) {
      if (r.flushSequenceNumber <= seq) continue;
      if (r.numEnqueuedMutations-- == 1) flushNow = true;
      r.numUnflushedMutations++;
    }
  }
  if (flushNow) tableFlushes++;
  return flushNow;
}

void TyrnDBClientHandle::dequeueMutation(uint64_t seq) {
  bool flushNow = false;
  {
    MutexLock l(&clientHandleMtx);
    flushNow = countDequeued(std::span<const uint64_t>(&seq, 1));
  }
  // What such a flush waits for now sits in put buffers, which nothing
  // else would push out before they fill or the periodic pass comes.
  if (flushNow) tydbConn->flushInodes(fenClient_);
}

uint64_t TyrnDBClientHandle::countHandOvers(std::span<const uint64_t> seqs) {
  MutexLock l(&clientHandleMtx);
  numOutStandingAsyncRequests++;
  const uint64_t mark = tableFlushes;
  // A flush that the run completes is counted as a push after the mark:
  // the run makes it at its end.
  countDequeued(seqs);
  return mark;
}

void TyrnDBClientHandle::runHandedOver(uint64_t mark) {
  bool flushNow = false;
  {
    MutexLock l(&clientHandleMtx);
    // A push made since the run was counted may have come before its
    // mutations were in the buffers.
    flushNow = tableFlushes != mark;
  }
  if (flushNow) tydbConn->flushInodes(fenClient_);
  operationsFlushed(1, {});
}

void TyrnDBClientHandle::operationFlushed(bool isMutation, uint64_t seq) {
  if (isMutation) {
    operationsFlushed(0, std::span<const uint64_t>(&seq, 1));
  } else {
    operationsFlushed(1, {});
  }
}

void TyrnDBClientHandle::operationsFlushed(uint32_t others, std::span<const uint64_t> mutations) {
  clientHandleMtx.Lock();
  numOutStandingAsyncRequests -= others + static_cast<uint32_t>(mutations.size());
  totalUnflushedMutations -= mutations.size();
  for (FlushCallRecord& r : flushCalls) {
    for (uint64_t seq : mutations) {
      if (r.flushSequenceNumber > seq) r.numUnflushedMutations--;
    }
  }
  fireReadyAndUnlock();
}

void TyrnDBClientHandle::pendingFlushNumbers(std::vector<uint64_t>* out) {
  out->clear();
  MutexLock l(&clientHandleMtx);
  for (const FlushCallRecord& r : flushCalls) out->push_back(r.flushSequenceNumber);
}

void TyrnDBClientHandle::enqueueFlushCall(void* cb, void* context, bool disconnect) {
  clientHandleMtx.Lock();
  if (totalEnqueuedMutations == 0 && totalUnflushedMutations != 0) {
    // No later hand-over would push the buffers out for this request.
    tableFlushes++;
    clientHandleMtx.Unlock();
    tydbConn->flushInodes(fenClient_);
    clientHandleMtx.Lock();
  }
  FlushCallRecord r(cb, context, disconnect, totalEnqueuedMutations, totalUnflushedMutations);
  const bool mustWait = disconnect ? numOutStandingAsyncRequests != 0
                                   : totalEnqueuedMutations != 0 || totalUnflushedMutations != 0;
  if (mustWait || firing) {
    // While another thread fires earlier records, even one that waits for
    // nothing goes after them, by that thread.
    r.flushSequenceNumber = getNextSequenceNumber();
    flushCalls.push_back(r);
    if (!mustWait) {
      fireReadyAndUnlock();
      return;
    }
  }
  clientHandleMtx.Unlock();
  if (!mustWait) fire(r);
}

void TyrnDBClientHandle::fire(const FlushCallRecord& r) {
  if (r.flushCb != nullptr) {
    r.flushCb(0, this, r.userContext);
  } else if (r.disconnectCb != nullptr) {
    tydbConn->removeClientHandle();
    FlushTraceOutput();
    r.disconnectCb(0, this, r.userContext);
    delete this;
  } else {
    TRACE(LibHdfsApi, Err, "TyrnDBClientHandle: no callback specified");
  }
}

void TyrnDBClientHandle::countsForTest(uint32_t* outstanding, uint64_t* enqueued,
                                       uint64_t* unflushed, size_t* records) {
  MutexLock l(&clientHandleMtx);
  *outstanding = numOutStandingAsyncRequests;
  *enqueued = totalEnqueuedMutations;
  *unflushed = totalUnflushedMutations;
  *records = flushCalls.size();
}

}  // namespace tyrn::fs::db
