// One get request to one tablet (BatchedGetOp) and the state that the
// batches of one apiCommonGet call share (BatchedGetState).
//
// Get objects see an operation only through payload(): the reply data that
// their reply row's offset counts from, the plaintext after decryption.
//
// Each operation is touched by one thread at a time: it is built by the
// caller, then run by the one thread that takes its batch (a write-queue
// flusher or the caller), and read by the caller once every batch is done.
// Its reply data live in its own arena, so no lock is needed to allocate.
#pragma once

#include <sys/uio.h>

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/table/caller_jobs.h"
#include "fs/client/fileclient/cc/table/tablet_entry.h"
#include "fs/common/mutex.h"
#include "fs/proto/security.pb.h"
#include "fs/proto/table_rows.pb.h"

namespace tyrn::fs {

class ApiCommonGet;
class Arena;
class BatchedGetState;
class FenClient;
class Inode;

struct BatchedGetOp {
  // An operation of no call: only its reply data are set (tests of get
  // objects).
  BatchedGetOp() = default;
  // An empty operation of `state`'s call, with an arena of its own from the
  // state and the call's credentials in its request.
  BatchedGetOp(FenClient* client, Inode* table, std::vector<ApiCommonGet*>* gets,
               BatchedGetState* state);
  BatchedGetOp(const BatchedGetOp&) = delete;
  BatchedGetOp& operator=(const BatchedGetOp&) = delete;

  // The reply data: the cells of the rows answered with status 0.
  std::span<const char> payload() const {
    return {static_cast<const char*>(iov.iov_base), iov.iov_len};
  }

  // For each row of getReq, in order, the index of the get it serves in
  // the caller's vector.
  std::vector<int> getIdxs;
  GetRequest getReq;
  GetResponse getResp;
  TabletEntry tablet;
  iovec iov{};
  BatchedGetState* batchedGetState = nullptr;
  Inode* inode = nullptr;
  FenClient* fenClient = nullptr;
  Arena* allocator = nullptr;
  std::vector<ApiCommonGet*>* tyrnGets = nullptr;
  // The next operation of the call's list.
  BatchedGetOp* onext = nullptr;
};

// What the batches of one call share. It lives in the caller's frame for
// the call, which waits until no batch can reach it any more.
//
// Lock order: a table's locks (taken by lookups) are never held with mtx;
// mtx is innermost.
class BatchedGetState {
 public:
  BatchedGetState() = default;
  BatchedGetState(const BatchedGetState&) = delete;
  BatchedGetState& operator=(const BatchedGetState&) = delete;
  // Deletes every operation of the call; the arenas are the caller's
  // business (handed out, or freed by FreeArenas).
  ~BatchedGetState();

  // A new arena, first on the call's list.
  Arena* getNewArena() EXCLUDES(mtx);
  // Puts `op` first on the call's list, which owns it from now on.
  void AddOp(BatchedGetOp* op) EXCLUDES(mtx);

  // A batch is handed to a thread.
  void AddOutstanding() EXCLUDES(mtx);
  // A batch's thread is done with the state: the last one signals, holding
  // mtx, so that the caller cannot free the state under the signal.
  void FinishOutstanding() EXCLUDES(mtx);
  // Returns once every batch handed out is done.
  void WaitForOutstanding() EXCLUDES(mtx);

  // The head of the arena chain, which leaves the state.
  Arena* TakeArenas() EXCLUDES(mtx);
  // Frees every arena of the call.
  void FreeArenas() EXCLUDES(mtx);

  // 0, or the error of the call, written by whichever batch fails; any
  // nonzero value stops the others at their next operation.
  std::atomic<int> error{0};
  // Some reply said the request's schema version is old.
  std::atomic<bool> updateSchema{false};

  // What every request of the call carries, retries and split operations
  // on flushers included, and the user its flusher-side lookups go as.
  CredentialsMsg creds;
  CallerIdentity caller;
  bool isJson = false;
  bool isStream = false;
  // The table's name in traces.
  std::string tableName;

 private:
  Mutex mtx;
  CondVar cv;
  uint64_t totalOutstandingGets GUARDED_BY(mtx) = 0;
  BatchedGetOp* opsList GUARDED_BY(mtx) = nullptr;
  Arena* arenaList GUARDED_BY(mtx) = nullptr;
};

// Runs the batch `first` and the retries it spawns on the caller's own
// thread, which already goes as the call's user (the job of a batch on a
// flusher is BatchedGetCB).
void RunCallersBatch(BatchedGetOp* first);

}  // namespace tyrn::fs
