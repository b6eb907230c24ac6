// The dispatcher: numbered queues (25 per instance, at most 32 instances)
// that carry callbacks between threads, with per-queue timers.
//
// A thread takes part by binding itself to one queue (SetMyCpuQid) and
// running that queue's dispatch loop; other threads post callbacks to it.
// Every operation acts on the calling thread's instance and queue unless it
// names others. A thread that never bound itself counts as instance 0 with
// no queue: it may post (its posts arrive in inbox 0 of the target) but owns
// no timers and runs no loop.
//
// Posting never allocates and never blocks for long: the caller supplies the
// work area and the post takes one spin lock. A queue's owner is woken by a
// condition variable, an RPC queue's by the waker that the socket layer
// registers (SetRpcQueueWaker). The queues of an instance are made on its
// first use and never destroyed; no thread starts here.
#pragma once

#include <pthread.h>
#include <sys/time.h>
#include <sys/types.h>

#include <cstdint>

#include "fs/rpc/dispatch_queue.h"
#include "fs/rpc/dispatch_wa.h"
#include "fs/rpc/time_keeper.h"

namespace tyrn::fs {

class GlobalDispatch {
 public:
  using enum CpuQid;
  static constexpr uint64_t CpuQidMask = 0xFFFF;

  constexpr GlobalDispatch() = default;

  // The RPC queue of RPC server 0..3 of an instance: 1, 22, 23, 24.
  static int GetRPCQid(int serverId);

  // Binds the calling thread to queue qid of instance instanceId (qid 0
  // binds it to the instance without a queue of its own).
  void SetMyCpuQid(int qid, int instanceId);
  int GetMyInstanceId() const;
  int GetMyCpuQid() const;

  // Posts cb(arg, err) to queue atQid of the caller's instance. Returns the
  // caller's queue.
  int ExecuteAt(int atQid, CallbackFunc cb, void* arg, int err, uint64_t dispatchId,
                GlobalDispatchWA* wa, PostSite from = PostSite::Here());
  // Posts to queue atQid of instance toInstance; from another instance the
  // post arrives in the target's CpuQ_ExtInstance inbox.
  int ExecuteAt(int fromInstance, int toInstance, int atQid, CallbackFunc cb, void* arg, int err,
                uint64_t dispatchId, GlobalDispatchWA* wa, PostSite from = PostSite::Here());
  // Posts to the caller's own queue; runs in the owner's next pass.
  int Execute(CallbackFunc cb, void* arg, int err, uint64_t dispatchId, GlobalDispatchWA* wa,
              PostSite from = PostSite::Here());
  // Posts a chain of filled work areas, linked through `next`, in one step.
  void ExecuteBatch(int atQid, GlobalDispatchWA* head, GlobalDispatchWA* tail);
  // As ExecuteAt, and stores the caller's queue in *saveCpuQidp before the
  // post, so that the callee knows where to send the completion.
  int SaveCpuQidAndExecuteAt(int atQid, uint16_t* saveCpuQidp, CallbackFunc cb, void* arg, int err,
                             uint64_t dispatchId, GlobalDispatchWA* wa,
                             PostSite from = PostSite::Here());

  // Owner of a queue only. Arms cb(arg, err) to run on the caller's own
  // queue in the first pass whose clock reading is past now + afterMilliSecs.
  // Timers due at the same time run in the order they were armed. A timer
  // cannot be cancelled; its callback decides whether it still matters.
  void AddTimed(uint64_t afterMilliSecs, CallbackFunc cb, void* arg, int err, uint64_t dispatchId,
                GlobalDispatchWA* wa, PostSite from = PostSite::Here());
  // Owner only. Re-arms every work area of a detached timer list with its own
  // delay, counted from now.
  void AddThreadListWithCurTime(GlobalDispatchWA* list);
  // Owner only. Runs the dispatch loop of the caller's queue; see
  // DispatchThreaded::Dispatch. Returns whether work is still pending.
  bool Dispatch(bool forever);
  // Owner only. Sleeps until a post arrives or the first timer is due.
  void WaitForWork();
  // Owner only. False without a timer; else the milliseconds until the first
  // timer (1 when it is due) and, when asked, the clock reading used.
  bool TimeTillFirstEvent(int64_t* sleepMillis, uint64_t* currentTime = nullptr);
  // Owner only. Marks the queue busy, so that posts wake nobody until the
  // next pass has looked at the inboxes.
  void MarkInDispatch();
  // Up to n of the last eight callbacks run on queue qid, oldest first.
  int GetDispatchHistory(int qid, CallbackFunc* list, int n);

  // Registers (or, with null, removes) the waker of RPC server serverId of
  // an instance. The waker must stay valid while anyone may post.
  void SetRpcQueueWaker(int instanceId, int serverId, RpcQueueWaker* waker);

  // The dispatcher clock in milliseconds (the time keeper's when installed).
  static uint64_t CurrentTimeMillis(timeval* tv = nullptr) { return DispatchTimeMillis(tv); }

  // The queue qid of an instance; for engine code that routes by hand.
  static DispatchThreaded& Queue(int instanceId, int qid);
};

// The process dispatcher; it holds no state and only routes calls.
extern GlobalDispatch g_Dispatch;

// The thread that owns a queue, recorded by SetMyCpuQid for diagnostics;
// all zero for a queue nobody bound.
struct DispatchThreadInfo {
  pthread_t pthreadId;
  pid_t osThreadId;
  const void* stackBaseAddr;
};
DispatchThreadInfo GetDispatchThreadInfo(int instanceId, int qid);

// Stack use above this (three quarters of the default thread stack) is
// suspect on a dispatcher thread; set by SetMyCpuQid.
int64_t DispatchStackLimit();

}  // namespace tyrn::fs
