// A client's idle flusher: its list of current write-behind buffers, its
// queue of deferred modification-time updates, and the thread that serves
// both once a second.
//
// Every inode's current buffer is on its client's idle list from the moment
// it becomes current; the thread hands off those that have been there for
// idleFlusherTimeout seconds (when the idle flusher is enabled). After a
// write beyond the first 64 KiB of a file, the modification time is set by
// a separate request, queued here and sent 3 seconds later, so that a burst
// of writes costs one update. A flush with wait sends a pending update at
// once.
//
// The list also counts the client's unwritten buffers, so that the client's
// destructor can hand off every open buffer, send the pending updates and
// wait for all of them before its caches go (HandOffAndWait).
//
// Locks: `idleListLock_` (a spin lock) guards the idle list and is taken
// under an inode's flush-wait lock, never the reverse; `mTimeListLock_`
// guards the update queue, node states and the inodes' node pointers.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

#include "fs/client/fileclient/cc/client/idle_flusher.h"
#include "fs/client/fileclient/cc/inode/inode_tab.h"
#include "fs/common/clock.h"
#include "fs/common/mutex.h"
#include "fs/rpc/spin_lock.h"

namespace tyrn::fs {

class FenClient;
class FenClntWriteBuffer;

enum MTimeState { UNINIT = 0, PENDING = 1, PROCESSING = 2 };

struct MTimeWaiter {
  CondVar cond_;
  MTimeWaiter* next_ = nullptr;
  bool ready_ = false;
};

// One pending update. It holds a reference to its inode until it has run.
struct MTimeNode {
  MTimeState mTimeState_ = UNINIT;
  MTimeNode* mTimeNext_ = nullptr;
  MTimeNode* mTimePrev_ = nullptr;
  InodeRef inode_;
  uint32_t uid_ = 0;
  uint64_t expiryTime_ = 0;
  MTimeWaiter* head_ = nullptr;

  MTimeState mTimeState() const { return mTimeState_; }
  // Waits, with `lock` held, until the node's update has run.
  static void Wait(MTimeNode* node, Mutex* lock) REQUIRES(lock);
};

class IdleFlusherListImpl final : public IdleFlusherList {
 public:
  static constexpr uint64_t kMTimeExpirySecs = 3;

  IdleFlusherListImpl();
  ~IdleFlusherListImpl() override;

  // The maker registered with the client layer.
  static std::unique_ptr<IdleFlusherList> Make();
  // The list of a client, or null for a client without one.
  static IdleFlusherListImpl* Of(FenClient* client);

  void set_client(FenClient* client) override EXCLUDES(idleListLock_);
  FenClient* client() const { return client_.load(std::memory_order_acquire); }
  void JoinOnIdleFlusherThread() override;
  void HandOffAndWait() override;
  bool flusherThrCreated() const { return flusherThrCreated_; }

  // ---- Idle list ----
  // Appends a buffer that became current, stamped with the current second.
  void Append(FenClntWriteBuffer* wbuf) EXCLUDES(idleListLock_);
  bool Remove(FenClntWriteBuffer* wbuf) EXCLUDES(idleListLock_);
  bool RemoveUnlocked(FenClntWriteBuffer* wbuf) REQUIRES(idleListLock_);

  // ---- Unwritten buffers of the client ----
  void BufferCreated() { unwritten_.fetch_add(1, std::memory_order_acq_rel); }
  // The last thing a written buffer does with its client.
  void BufferWritten() EXCLUDES(unwrittenMtx_);

  // ---- Deferred modification times ----
  void EnqueueInode(Inode* inode, uint32_t uid) EXCLUDES(mTimeListLock_);
  MTimeNode* DequeueExpiredInode(uint64_t curTime) EXCLUDES(mTimeListLock_);
  MTimeNode* RemoveInode(Inode* inode) EXCLUDES(mTimeListLock_);
  void DestroyNode(MTimeNode* node) EXCLUDES(mTimeListLock_);
  // Sends the node's update as the node's user, on this thread, and
  // destroys the node; the thread's own user is put back.
  void RunNode(MTimeNode* node, const char* from) EXCLUDES(mTimeListLock_);
  void LockInodeList() ACQUIRE(mTimeListLock_) { mTimeListLock_.Lock(); }
  void UnlockInodeList() RELEASE(mTimeListLock_) { mTimeListLock_.Unlock(); }

  // Tests: one round of the thread's work at the clock's current time.
  void RunOnceForTesting() { Round(); }

 private:
  void StartIdleFlusherThread();
  void RunIdleFlusher();
  // One round: hands off idle buffers, then sends expired updates.
  void Round();
  // Takes the oldest buffer off the idle list when it has been there
  // `minAge` seconds; null when none.
  FenClntWriteBuffer* TakeOldest(uint64_t minAge) EXCLUDES(idleListLock_);
  // Hands off a buffer taken off the idle list, as the thread does.
  void HandOff(FenClntWriteBuffer* wb);
  void RemoveNodeUnlocked(MTimeNode* node) REQUIRES(mTimeListLock_);
  static uint64_t NowSeconds();

  Mutex mTimeListLock_;
  MTimeNode* mTimeHead_ GUARDED_BY(mTimeListLock_) = nullptr;
  MTimeNode* mTimeTail_ GUARDED_BY(mTimeListLock_) = nullptr;

  SpinLock idleListLock_;
  FenClntWriteBuffer* head_ GUARDED_BY(idleListLock_) = nullptr;
  FenClntWriteBuffer* tail_ GUARDED_BY(idleListLock_) = nullptr;

  std::thread flusherThr_;
  bool flusherThrCreated_ = false;
  Sleeper sleeper_;
  std::atomic<FenClient*> client_{nullptr};
  std::atomic<uint64_t> currentTimeSec_{0};

  std::atomic<int64_t> unwritten_{0};
  Mutex unwrittenMtx_;
  CondVar unwrittenCv_;
};

}  // namespace tyrn::fs
