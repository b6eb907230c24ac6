// The flush order of a stream's topic feeds. Every put buffer of a stream
// table that holds message rows registers, in creation order, with the
// controller of its (table, feed) pair, and may be queued only while it is
// the oldest buffer still registered; it stays registered until its flush has
// completed. So at most one buffer of a feed is queued or in flight, and a
// feed's buffers reach the server one after another in creation order.
//
// Controllers live in one process-wide map, created on first use and never
// freed, guarded by controllerHashMapMtx. That mutex is taken with no
// put-buffer lock held (the flush-wait lock and a buffer's lock), and a
// controller's own mutex only inside it or, for the permission tests, under
// a buffer's lock.
#pragma once

#include <cstddef>
#include <list>

#include "fs/common/mutex.h"
#include "fs/common/string_ref.h"
#include "fs/proto/common.pb.h"

namespace tyrn::fs {

class DbClntPutBuffer;

// One topic feed of one table.
struct ControllerKey {
  ControllerKey() = default;
  ControllerKey(const ControllerKey&) = delete;
  ControllerKey& operator=(const ControllerKey&) = delete;
  ~ControllerKey() {
    if (copyMem) rowKey.FreeCopy();
  }

  FidMsg primaryFid;
  // The feed prefix: the row key up to and including its first ':'.
  StringRef rowKey;
  // rowKey owns a heap copy of its bytes.
  bool copyMem = false;
};

size_t HashControllerKey(ControllerKey* key);
bool EqualsControllerKey(ControllerKey* a, ControllerKey* b);

class PutBufferController {
 public:
  virtual ~PutBufferController() {}
  // Deletes the controller when no buffer is registered; whether it was
  // empty (and is gone).
  virtual bool PossiblyDelete() = 0;
  // Whether `pb` is the oldest registered buffer.
  virtual bool GetFlushPermission(DbClntPutBuffer* pb) = 0;
  // Waits until `pb` is the oldest registered buffer; true. The caller holds
  // no put-buffer lock.
  virtual bool GetFlushPermissionBlock(DbClntPutBuffer* pb) = 0;
  virtual void ReturnFlushPermission(DbClntPutBuffer* pb) = 0;
  virtual void RegisterWithController(DbClntPutBuffer* pb) = 0;
  // Removes every entry of `pb` and wakes the waiters.
  virtual void UnregisterWithController(DbClntPutBuffer* pb) = 0;

  // Owned by the map entry, not by the controller.
  ControllerKey* key = nullptr;
};

class VardelPutBufferController final : public PutBufferController {
 public:
  explicit VardelPutBufferController(ControllerKey* k) { key = k; }
  bool PossiblyDelete() override EXCLUDES(mtx_);
  bool GetFlushPermission(DbClntPutBuffer* pb) override EXCLUDES(mtx_);
  bool GetFlushPermissionBlock(DbClntPutBuffer* pb) override EXCLUDES(mtx_);
  void ReturnFlushPermission(DbClntPutBuffer* pb) override EXCLUDES(mtx_);
  void RegisterWithController(DbClntPutBuffer* pb) override EXCLUDES(mtx_);
  void UnregisterWithController(DbClntPutBuffer* pb) override EXCLUDES(mtx_);

 private:
  Mutex mtx_;
  CondVar cond_;
  std::list<DbClntPutBuffer*> createdBuffers GUARDED_BY(mtx_);
};

// The process's controller map lock. Taken with no put-buffer lock held.
extern Mutex controllerHashMapMtx;

// The controller of the feed `prefix` (the row key's first feedSize + 1
// bytes) of the table `fid`, made when absent, with `pb` registered at the
// back of its list. Takes controllerHashMapMtx.
PutBufferController* AttachToController(const FidMsg& fid, StringRef prefix, DbClntPutBuffer* pb)
    EXCLUDES(controllerHashMapMtx);
// Unregisters `pb` from `c` (after a flush, permission returned first) and
// removes the controller and its key when it is left empty. Takes
// controllerHashMapMtx.
void DetachFromController(PutBufferController* c, DbClntPutBuffer* pb, bool afterFlush)
    EXCLUDES(controllerHashMapMtx);
// The number of controllers in the map (tests).
int NumControllers() EXCLUDES(controllerHashMapMtx);

// The length of a stream row key's topic-feed prefix without its ':' (the
// index of the first ':' after the first byte), 0 when the key is no message
// row.
size_t GetVardelTopicFeedSize(const StringRef& rowKey);
// The key range of the buffer of a message row: the part of the tablet
// [tStart, tEnd) that holds the row's feed, as heap copies (FreeCopy) that the
// buffer owns.
void GetVardelStartAndEndKeyForPutBuffer(const StringRef& tStart, const StringRef& tEnd,
                                         const StringRef& rowKey, StringRef* outStart,
                                         StringRef* outEnd);

}  // namespace tyrn::fs
