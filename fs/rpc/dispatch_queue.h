// One queue of one dispatcher instance: the inboxes that other threads post
// into, and the owner's own list, timers and dispatch loop.
//
// Posting may be done by any thread and never allocates. Everything else
// (AddTimed, Dispatch, TimeTillFirstEvent, MarkInDispatch, WaitForWork) is
// for the owner thread only, the one bound to this queue; GlobalDispatch
// routes calls here and is the interface the rest of the engine uses.
#pragma once

#include <atomic>
#include <cstdint>

#include "fs/common/clock.h"
#include "fs/rpc/dispatch_wa.h"
#include "fs/rpc/spin_lock.h"

namespace tyrn::fs {

// Wakes the thread that serves an RPC queue. That thread sleeps in its
// socket wait, not on the queue's condition variable, so the socket layer
// supplies this (it writes a wake-up frame to its own listen port) and
// registers it with GlobalDispatch::SetRpcQueueWaker. Poke may be called
// from any thread, often, and must not block for long.
class RpcQueueWaker {
 public:
  virtual void Poke() = 0;

 protected:
  ~RpcQueueWaker() = default;
};

// The dispatch id of the callback the calling thread is running.
uint64_t CurrentDispatchId();

class DispatchThreaded {
 public:
  static constexpr int DispatchHistoryMax = 8;
  // Callbacks run in one pass before the owner looks at its inboxes, timers
  // and (on an RPC thread) its sockets again.
  static constexpr int kMaxCallbacksPerPass = 31;

  struct CpuQ {
    SpinLock spinlk_;
    GlobalDispatchWA* head_ GUARDED_BY(spinlk_) = nullptr;
    GlobalDispatchWA* tail_ GUARDED_BY(spinlk_) = nullptr;
  };

  DispatchThreaded() = default;
  DispatchThreaded(const DispatchThreaded&) = delete;
  DispatchThreaded& operator=(const DispatchThreaded&) = delete;

  // Set once, before the queue is used.
  void SetInstance(int iid) { iid_ = iid; }

  // Posts the chain head..tail (linked through `next`) from queue myQid of
  // this instance (0: a thread without a queue, CpuQ_ExtInstance: another
  // instance) to this queue, number atQid. The owner posting to itself
  // appends to its own list without a lock.
  void EventAdd(int myQid, int atQid, GlobalDispatchWA* head, GlobalDispatchWA* tail);

  // Runs the dispatch loop; returns whether work is still pending. An RPC
  // queue returns after every pass; any other queue passes until no work is
  // pending, then returns when !forever, else sleeps and goes on for ever.
  bool Dispatch(int myQid, bool forever);

  // Sleeps until a post wakes the queue or its first timer is due.
  void WaitForWork();

  // Arms `wa` (dispatchAfter already set) to run dispatchAfter ms from now.
  void AddTimed(GlobalDispatchWA* wa);
  // Re-arms every work area of the detached list with its own delay.
  void AddThreadListWithCurTime(GlobalDispatchWA* list);
  // False without a timer; else the milliseconds until the first one (at
  // least 1) and, if asked, the clock it was measured against.
  bool TimeTillFirstEvent(int64_t* sleepMillis, uint64_t* currentTime);
  void MarkInDispatch() { inDispatch_.store(true, std::memory_order_relaxed); }
  // Whether nothing is posted: every inbox and the owner's own list are
  // empty. For a thread that keeps the owner out while it looks (an RPC
  // server's engine lock), since the own list is the owner's.
  bool Idle();

  // Copies up to n of the last callbacks run, oldest first. Any thread.
  int GetDispatchHistory(CallbackFunc* list, int n);

  void SetWaker(RpcQueueWaker* waker) { waker_.store(waker, std::memory_order_release); }

 private:
  struct RunList {
    GlobalDispatchWA* head = nullptr;
    GlobalDispatchWA* tail = nullptr;
    bool empty() const { return head == nullptr; }
    void Append(GlobalDispatchWA* h, GlobalDispatchWA* t);
  };

  void Wake(int atQid);
  void CollectInboxes(RunList* run);
  void CollectDueTimers(RunList* run);
  void CollectOwnList(RunList* run);
  // Runs up to kMaxCallbacksPerPass callbacks; returns whether some are left.
  bool RunCallbacks(RunList* run);
  void RecomputeInDispatch();
  void PushBackToInboxZero(RunList* run);

  // The owner sleeps on this; an interrupt is a pending wake-up (`poked_`).
  Sleeper wake_;
  int iid_ = 0;
  std::atomic<bool> inDispatch_{false};
  std::atomic<RpcQueueWaker*> waker_{nullptr};

  // Owner thread only.
  GlobalDispatchWA* head_ = nullptr;  // own list
  GlobalDispatchWA* tail_ = nullptr;
  GlobalDispatchWA* timedHead_ = nullptr;  // ascending by dispatchTime
  uint64_t lastDispTime_ = 0;

  // Written by the owner, read by diagnostics on any thread.
  std::atomic<CallbackFunc> dispatchHistory_[DispatchHistoryMax] = {};
  std::atomic<int> dispatchHistoryIdx_{0};

  CpuQ cpuQ_[CpuQ_Max];
};

}  // namespace tyrn::fs
