// A mutation: a put, delete, append or increment of one row, handed to the
// table engine on a pool thread. It completes when two things have
// happened, in either order: the pool thread has handed it over
// (TYDB_DEQUEUE_DONE) and its outcome is known (RPC_FLUSH_DONE). Puts and
// deletes learn their outcome from the put buffer's callback, which queues
// the puts that a flush completed together as one run on the high-priority
// pool (completion_run.h); appends and increments when the call returns. The call that sets the
// second bit completes the mutation, exactly once per send.
#pragma once

#include <memory>
#include <span>
#include <vector>

#include "fs/client/fileclient/cc/libhbase/handles.h"
#include "fs/client/fileclient/cc/tableapi/tyrn_c_ops.h"
#include "fs/client/fileclient/cc/tableapi/tyrn_c_put.h"
#include "fs/common/mutex.h"
#include "tyrn/hbase.h"

namespace tyrn::fs::db {

enum TYDB_MUTATION_TYPE : uint8_t {
  INVAL_MUT = 0,
  PUT = 1,
  APPEND = 2,
  INCREMENT = 3,
  DELETEX = 4
};

class TyrnDBConnectionHandle;

class TyrnDBMutationHandle : public TyrnDBOpHandle {
 public:
  enum MUTATION_STATE : uint32_t { INIT_STATE = 0, TYDB_DEQUEUE_DONE = 1, RPC_FLUSH_DONE = 2 };

  TyrnDBMutationHandle(TYDB_MUTATION_TYPE type, const byte_t* rk, size_t rkLen);
  ~TyrnDBMutationHandle() override;

  void doWork() override;
  // Hands this put or delete over together with the ones after it in
  // `taken` that may go with it (joinsRun), as one run; else doWork.
  size_t doWorkRun(std::span<ClientAsyncHandle* const> taken) override;
  void resetForQueue() override EXCLUDES(mutMtx);
  const char* table(size_t* len) override {
    *len = tyrnMut->tableLen;
    return tyrnMut->tableName;
  }
  TyrnCRowConstraint* constraint() override { return tyrnMut->rc.get(); }
  bool setCallback(OpCallback cb, void* context) override EXCLUDES(mutMtx);
  void clearCallback() override EXCLUDES(mutMtx);
  void takeCallback(OpCallback* cb, void** context) override EXCLUDES(mutMtx);

  TyrnCPut* put() const {
    return mutType == INCREMENT ? nullptr : static_cast<TyrnCPut*>(tyrnMut.get());
  }
  TyrnCIncrement* increment() const {
    return mutType == INCREMENT ? static_cast<TyrnCIncrement*>(tyrnMut.get()) : nullptr;
  }

  // The high-priority run of a recorded outcome: sets RPC_FLUSH_DONE,
  // which may complete the mutation, its end settled by `tally` (may be
  // null: at once). The caller touches the handle no more.
  void deliverOutcome(CompletionTally* tally) EXCLUDES(mutMtx);

  const TYDB_MUTATION_TYPE mutType;
  const std::unique_ptr<TyrnCMutation> tyrnMut;
  bool bufferable = true;

 private:
  // The put buffer's callback for a run of puts of mutations.
  static void PutRunCallBack(int err, TyrnCPut* first, size_t n);
  // Takes the put callback's outcome: true when it is recorded for
  // delivery, false when the stale retry took the handle instead.
  bool recordOutcome(int err) EXCLUDES(mutMtx);
  // The one retry after a stale table, from the put callback; on failure
  // the error is delivered as the outcome.
  void retryAfterStale();
  // Hands an outcome to a run of this handle alone on the high-priority
  // pool.
  void deliver(int32_t err) EXCLUDES(mutMtx);
  // The engine's answer to the hand-over; *taken tells whether a put or
  // delete now waits in a put buffer.
  int handOver(bool* taken);
  // The put, made ready for its hand-over.
  TyrnCPut* readyPut();
  // What follows a hand-over: the stale retry, or the outcome of a
  // mutation that the engine did not take. `recorded`: its hand-over was
  // counted before. A retry passes the connection it holds, which this
  // lets go.
  void settleHandOver(int err, bool taken, bool recorded, TyrnDBConnectionHandle* heldConn);
  // A first send of a bufferable put or delete with data, of the client and
  // table of `lead`: it may be handed over in one run with it.
  bool joinsRun(TyrnDBMutationHandle* lead) EXCLUDES(mutMtx);
  // Hands `run` (two or more that joinsRun admits, in queue order) to the
  // engine together; those after a refused one go alone.
  static void HandOverRun(std::span<TyrnDBMutationHandle* const> run);
  // May complete the mutation: the caller touches nothing afterwards.
  void setMutationState(uint32_t st, int32_t err, CompletionTally* tally = nullptr)
      EXCLUDES(mutMtx);
  void complete(int32_t err, CompletionTally* tally) EXCLUDES(mutMtx);

  Mutex mutMtx;
  hb_mutation_cb mutCb GUARDED_BY(mutMtx) = nullptr;
  void* userContext GUARDED_BY(mutMtx) = nullptr;
  uint32_t mutState GUARDED_BY(mutMtx) = INIT_STATE;
  int32_t flushErr GUARDED_BY(mutMtx) = 0;
  bool flushDone GUARDED_BY(mutMtx) = false;
  // The put callback asked for the stale retry before the hand-over was
  // recorded.
  bool retryPending GUARDED_BY(mutMtx) = false;
};

// The mutation behind an opaque pointer, or null.
TyrnDBMutationHandle* MutationOf(void* p);

}  // namespace tyrn::fs::db
