// The handles behind the opaque pointers of the asynchronous C table API.
// Every handle is a worker-pool work item: an operation handle is itself
// what the pool runs.
//
// Every handle that the program holds is live in a registry, with its kind,
// from the call that hands it out to its destroy call; an entry point looks
// the pointer up there before it reads anything of it, so that a handle
// destroyed already, one of another kind, or a pointer that was never a
// handle is refused (22) without being followed. The library's own code
// (pool workers, completions) holds its handles directly and is never
// refused. The memory of a destroyed handle is held back a while, so that a
// pointer kept past its destroy call names no handle made after it.
#pragma once

#include <cstdint>

#include "fs/client/fileclient/cc/table/tyrn_thread_pool.h"
#include "fs/common/held_memory.h"
#include "fs/common/trace/trace.h"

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

// Ends a live handle whatever its kind, when it is live.
void forgetHandle(const void* p);

class TyrnDBHandle : public ClientAsyncHandle, public HeldMemory {
 public:
  explicit TyrnDBHandle(TYDB_HANDLE_TYPE type, TyrnDBClientHandle* client = nullptr)
      : tydbClient(client), handleType(type) {}
  ~TyrnDBHandle() override {
    // A handle that the library deletes itself leaves nothing live behind.
    forgetHandle(this);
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
  // equal columns marked. 0, or the error with tydbInode unchanged;
  // `openFailed` (may be null) tells whether the table itself could not
  // be opened.
  int prepareForEnqueue(const char* tablePath, TyrnCRowConstraint* rc, bool isMutation,
                        bool* openFailed = nullptr);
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

// The kind under which the registry knows a handle: its type and, for an
// operation, what it does.
constexpr int32_t HandleKind(TYDB_HANDLE_TYPE type, TYDB_OPERATION_TYPE op = INVAL_OP) {
  return static_cast<int32_t>(type) | static_cast<int32_t>(op) << 8;
}

// Makes `h` live as the program's handle of its kind; returns the opaque
// pointer to hand out.
void* handOut(TyrnDBHandle* h);
void* handOut(TyrnDBOpHandle* h);
// Whether `p` is a live handle of `kind`.
bool isLiveHandle(const void* p, int32_t kind);
// Ends the program's handle `p` of `kind` (its destroy call): false, with
// nothing changed, when it is none. Of two destroys that race, one wins.
bool endHandle(const void* p, int32_t kind);

// The handle behind an opaque pointer when it is a live handle of `type`
// (and, for an operation, of `op`), else null. Nothing of `p` is read
// before the registry vouches for it.
template <class T>
T* handleAs(const void* p, TYDB_HANDLE_TYPE type, TYDB_OPERATION_TYPE op = INVAL_OP) {
  if (!isLiveHandle(p, HandleKind(type, op))) return nullptr;
  return static_cast<T*>(static_cast<TyrnDBHandle*>(const_cast<void*>(p)));
}

// Traces why `p` is no live handle of `what`: the interface's own text for
// a null pointer (`nullText`) as an error, otherwise that the pointer is no
// live handle, at debug level, since the caller gets 22 anyway.
inline void traceNotLive(const void* p, const char* nullText, const char* what) {
  if (p == nullptr) {
    TRACE_AT(0, LibHdfsApi, Err, "%s", nullText);
  } else {
    TRACE_AT(0, LibHdfsApi, Debug, "%p is not a live %s handle", const_cast<void*>(p), what);
  }
}

// handleAs, traced by traceNotLive when there is none.
template <class T>
T* liveHandleOrTrace(const void* p, TYDB_HANDLE_TYPE type, TYDB_OPERATION_TYPE op,
                     const char* nullText, const char* what) {
  T* h = handleAs<T>(p, type, op);
  if (h == nullptr) traceNotLive(p, nullText, what);
  return h;
}

}  // namespace db
}  // namespace tyrn::fs
