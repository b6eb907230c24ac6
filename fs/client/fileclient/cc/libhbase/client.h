// A client of a connection: it sends gets, scans and mutations and counts
// them, so that a flush is answered once every mutation sent before it has
// completed and a disconnection once every operation has, after which the
// client is deleted. Order comes from the process-wide sequence numbers: a
// flush record counts exactly the mutations numbered below its own.
//
// Records fire in the order of their calls, one thread at a time: a record
// that becomes ready while another thread fires earlier ones is fired by
// that thread after them, and a request that waits for nothing then queues
// behind them too. So a disconnection, which deletes the client, never
// overtakes a flush callback still running.
//
// Lock order: clientHandleMtx, then a mutation's own lock. An operation is
// counted under clientHandleMtx and queued after it is released. Flushing
// tables, the connection's calls and every callback run with
// clientHandleMtx released.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "fs/client/fileclient/cc/libhbase/handles.h"
#include "fs/common/mutex.h"
#include "tyrn/hbase.h"

namespace tyrn::fs {

class FenClient;

namespace db {

class TyrnDBConnectionHandle;

class TyrnDBClientHandle : public TyrnDBHandle {
 public:
  struct FlushCallRecord {
    FlushCallRecord(void* cb, void* context, bool disconnect, uint64_t enqueued,
                    uint64_t unflushed);
    hb_client_flush_cb flushCb = nullptr;
    hb_client_disconnection_cb disconnectCb = nullptr;
    void* userContext = nullptr;
    uint64_t flushSequenceNumber = kNoSequenceNumber;
    uint64_t numEnqueuedMutations = 0;
    uint64_t numUnflushedMutations = 0;
  };

  // Holds the connection until the client is deleted.
  explicit TyrnDBClientHandle(TyrnDBConnectionHandle* conn);
  ~TyrnDBClientHandle() override;

  // Queues an operation on the normal pool and counts it (a mutation draws
  // its sequence number and is reset first); false, counting nothing, when
  // the pool queue is full.
  bool enqueueOperation(TyrnDBOpHandle* op, bool isMutation) EXCLUDES(clientHandleMtx);
  // The mutation numbered `seq` has been taken over by the table engine.
  void dequeueMutation(uint64_t seq) EXCLUDES(clientHandleMtx);
  // A run of mutations, numbered `seqs`, that one thread hands to the table
  // engine together: counted as taken over before the engine has them, so
  // that no outcome finds its hand-over unrecorded, and itself outstanding
  // (the client stays) until runHandedOver(the returned mark) once the
  // engine has them. That call flushes the tables when a flush may have
  // missed them meanwhile, and may fire the disconnection: touch nothing of
  // the client afterwards.
  uint64_t countHandOvers(std::span<const uint64_t> seqs) EXCLUDES(clientHandleMtx);
  void runHandedOver(uint64_t mark) EXCLUDES(clientHandleMtx);
  // An operation has finished and its callback returned; gets and scanner
  // requests pass false and kNoSequenceNumber. May fire the disconnection,
  // which deletes the client: touch nothing of it afterwards.
  void operationFlushed(bool isMutation, uint64_t seq) EXCLUDES(clientHandleMtx);
  // operationFlushed for `others` gets and scanner requests and for the
  // mutations numbered `mutations`, all at once.
  void operationsFlushed(uint32_t others, std::span<const uint64_t> mutations)
      EXCLUDES(clientHandleMtx);
  // The numbers of the flush and disconnection requests pending now, in
  // increasing order, into *out.
  void pendingFlushNumbers(std::vector<uint64_t>* out) EXCLUDES(clientHandleMtx);
  // A flush (or, with `disconnect`, disconnection) request: fired at once on
  // the calling thread when nothing is awaited.
  void enqueueFlushCall(void* cb, void* context, bool disconnect) EXCLUDES(clientHandleMtx);

  TyrnDBConnectionHandle* connection() const { return tydbConn; }
  FenClient* fenClient() const { return fenClient_; }

  // Snapshot for tests: outstanding operations, mutations waiting for the
  // engine and held by it, pending records.
  void countsForTest(uint32_t* outstanding, uint64_t* enqueued, uint64_t* unflushed,
                     size_t* records) EXCLUDES(clientHandleMtx);

 private:
  void fire(const FlushCallRecord& r);
  // Takes back the counts of an operation that the pool refused.
  void uncount(bool isMutation, uint64_t seq) EXCLUDES(clientHandleMtx);
  // Moves the records that wait for nothing more to *ready.
  void takeReady(std::vector<FlushCallRecord>* ready) REQUIRES(clientHandleMtx);
  // Fires the records that wait for nothing more, in queue order, a
  // disconnection last (it deletes the client), and releases the lock.
  // One thread fires at a time: while another does, it fires these too.
  void fireReadyAndUnlock() RELEASE(clientHandleMtx);

  // Counts the mutations of `seqs` as taken over; true when a flush now
  // waits only for what is in put buffers.
  bool countDequeued(std::span<const uint64_t> seqs) REQUIRES(clientHandleMtx);

  Mutex clientHandleMtx;
  // Counts the pushes of put buffers that hand-overs and flush requests
  // make, so that a run counted before one ends with one of its own.
  uint64_t tableFlushes GUARDED_BY(clientHandleMtx) = 0;
  uint32_t numOutStandingAsyncRequests GUARDED_BY(clientHandleMtx) = 0;
  uint64_t totalEnqueuedMutations GUARDED_BY(clientHandleMtx) = 0;
  uint64_t totalUnflushedMutations GUARDED_BY(clientHandleMtx) = 0;
  std::deque<FlushCallRecord> flushCalls GUARDED_BY(clientHandleMtx);
  // A thread is firing records with the lock released.
  bool firing GUARDED_BY(clientHandleMtx) = false;
  TyrnDBConnectionHandle* const tydbConn;
  FenClient* const fenClient_;
};

}  // namespace db
}  // namespace tyrn::fs
