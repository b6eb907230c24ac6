// The handles behind the opaque pointers of the asynchronous C table API.
// Every handle is a worker-pool work item: an operation handle is itself
// what the pool runs. Handles carry their kind so that an entry point can
// refuse a pointer to the wrong kind of handle.
#pragma once

#include <cstdint>

#include "fs/client/fileclient/cc/table/tyrn_thread_pool.h"

namespace tyrn::fs {

class Inode;

namespace db {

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
class TyrnDBOpHandle : public TyrnDBHandle {
 public:
  explicit TyrnDBOpHandle(TYDB_OPERATION_TYPE type) : TyrnDBHandle(OP), opType(type) {}
  ~TyrnDBOpHandle() override {
    opType = INVAL_OP;
    tydbInode = nullptr;
  }

  void doWork() override = 0;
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
