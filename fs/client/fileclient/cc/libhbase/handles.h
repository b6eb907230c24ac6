// The handles behind the opaque pointers of the asynchronous C table API.
// Every handle is a worker-pool work item: an operation handle is itself
// what the pool runs. Handles carry their kind so that an entry point can
// refuse a pointer to the wrong kind of handle.
#pragma once

#include <cstdint>

#include "fs/client/fileclient/cc/table/tyrn_thread_pool.h"

namespace tyrn::fs {

class FenClient;
class Inode;
class TyrnCResult;
class TyrnCRowConstraint;

namespace db {

class CompletionTally;
class TyrnDBClientHandle;
class TyrnDBTableInode;

enum TYDB_HANDLE_TYPE : uint8_t {
  INVAL_HANDLE = 0,
  CONNECTION = 1,
  CLIENT = 2,
  ADMIN = 3,
  COLDESC = 4,
  RESULT = 5,
  TABLE = 6,
  OP = 7,
  INODE_FLUSHER = 8,
};

enum TYDB_OPERATION_TYPE : uint8_t { INVAL_OP = 0, GET = 1, SCAN = 2, MUTATION = 3 };

inline constexpr uint64_t kNoSequenceNumber = UINT64_MAX;

// The code that a callback or a return hands the program: the layers below
// give some errno values negated, the program gets every one positive. The
// API's own negative codes (below -4095) pass unchanged.
inline int32_t PositiveCode(int32_t err) {
  constexpr int32_t kMaxErrno = 4095;
  return err < 0 && err >= -kMaxErrno ? -err : err;
}

class TyrnDBHandle : public ClientAsyncHandle {
 public:
  explicit TyrnDBHandle(TYDB_HANDLE_TYPE type, TyrnDBClientHandle* client = nullptr)
      : tydbClient(client), handleType(type) {}
  ~TyrnDBHandle() override {
    handleType = INVAL_HANDLE;
    tydbClient = nullptr;
    sequenceNumber = kNoSequenceNumber;
  }
  TyrnDBHandle(const TyrnDBHandle&) = delete;
  TyrnDBHandle& operator=(const TyrnDBHandle&) = delete;

  void doWork() override {}

  TyrnDBClientHandle* tydbClient;
  TYDB_HANDLE_TYPE handleType;
  uint64_t sequenceNumber = kNoSequenceNumber;
};

// Gets, scans and mutations. While an operation is prepared, queued and run
// it holds one reference on its table's cache entry (tydbInode).
// The callback of a get or a mutation: (err, client, operation, result,
// context).
using OpCallback = void (*)(int32_t, void*, void*, void*, void*);

class TyrnDBOpHandle : public TyrnDBHandle {
 public:
  explicit TyrnDBOpHandle(TYDB_OPERATION_TYPE type) : TyrnDBHandle(OP), opType(type) {}
  ~TyrnDBOpHandle() override {
    opType = INVAL_OP;
    tydbInode = nullptr;
  }

  void doWork() override = 0;
  // Makes the operation ready for the queue as the connection's user: a
  // reference on the table's entry (stored in tydbInode), the families of
  // `rc` (may be null) resolved and sorted, and for a mutation its runs of
  // equal columns marked. 0, or the error with tydbInode unchanged.
  int prepareForEnqueue(const char* tablePath, TyrnCRowConstraint* rc, bool isMutation);
  // The one retry after a stale table handle: retires the entry, prepares
  // afresh under the entry's path and queues the handle again past the
  // queue limit (it is still counted). 0 when queued, after which the
  // caller touches the handle no more; else the error, tydbInode unchanged.
  int reenqueueHandle(TyrnCRowConstraint* rc, bool isMutation);
  // What a send needs of a get or mutation: its table name, its row
  // constraint and its pending callback (set: whether one was pending).
  virtual const char* table(size_t* len) {
    *len = 0;
    return nullptr;
  }
  virtual TyrnCRowConstraint* constraint() { return nullptr; }
  virtual bool setCallback(OpCallback, void*) { return false; }
  virtual void clearCallback() {}
  // Takes the pending callback and its context, leaving none pending.
  virtual void takeCallback(OpCallback* cb, void** context) {
    *cb = nullptr;
    *context = nullptr;
  }
  // Queues the prepared operation through `client`; when the pool queue is
  // full gives the table reference back and returns false.
  bool queueOrGiveBack(TyrnDBClientHandle* client, bool isMutation);
  // Ends a run of a get or mutation: hands `err` and `row` (may be null;
  // made a result) to the pending callback, gives the table reference back
  // and tells the client. Everything is taken before the callback, which
  // may destroy or re-send the handle: the caller touches it no more. With
  // a tally, the reference, the callback and the client's count are left
  // to it.
  void finish(int32_t err, TyrnCResult* row, bool isMutation, CompletionTally* tally = nullptr);
  // Called by the client under its lock when a mutation is queued: resets
  // the completion state of the previous send.
  virtual void resetForQueue() {}

  TYDB_OPERATION_TYPE opType;
  TyrnDBTableInode* tydbInode = nullptr;
  int32_t retryCount = 0;
};

class TyrnDBTableHandle : public TyrnDBHandle {
 public:
  TyrnDBTableHandle(TyrnDBClientHandle* client, Inode* i) : TyrnDBHandle(TABLE, client), inode(i) {}
  ~TyrnDBTableHandle() override { inode = nullptr; }

  Inode* inode;
};

// Resolves the ids of the families of `rc` by their counted names: 0, or
// the lookup's error (ENOENT for a family the table does not have).
int populate_family_ids(FenClient* client, Inode* inode, TyrnCRowConstraint* rc);

// The next number of the one process-wide sequence (the first is 0). A leaf
// lock: callers may hold their own.
uint64_t getNextSequenceNumber();

// The handle behind an opaque pointer when it is of `type`, else null.
template <class T>
T* handleAs(void* p, TYDB_HANDLE_TYPE type) {
  auto* h = static_cast<TyrnDBHandle*>(p);
  return h != nullptr && h->handleType == type ? static_cast<T*>(h) : nullptr;
}

}  // namespace db
}  // namespace tyrn::fs
