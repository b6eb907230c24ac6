#include "fs/rpc/global_dispatch.h"

#include <unistd.h>

#include <atomic>

#include "fs/common/cpuq_key.h"
#include "fs/rpc/rpc_assert.h"

namespace tyrn::fs {

GlobalDispatch g_Dispatch;

namespace {

struct QueueOwner {
  std::atomic<pthread_t> pthreadId{};
  std::atomic<pid_t> osThreadId{0};
  std::atomic<const void*> stackBaseAddr{nullptr};
};

struct DispatchInstance {
  explicit DispatchInstance(int iid) {
    for (DispatchThreaded& q : queues) q.SetInstance(iid);
  }
  DispatchThreaded queues[CpuQ_Max];
  QueueOwner owners[CpuQ_Max];
};

// Constant-initialised and trivially destructible: safe to use from any
// static initialiser and from threads still running at exit.
std::atomic<DispatchInstance*> g_DispThr[kMaxDispatchInstances];
std::atomic<int64_t> g_stackSizeDispatchLimit{0};

// The instances are made on first use and never freed.
DispatchInstance& Instance(int iid) {
  // Instance numbers are the engine's, never taken from a frame.
  RPC_ASSERT(iid >= 0 && iid < kMaxDispatchInstances);
  DispatchInstance* inst = g_DispThr[iid].load(std::memory_order_acquire);
  if (inst != nullptr) return *inst;
  auto* fresh = new DispatchInstance(iid);
  if (g_DispThr[iid].compare_exchange_strong(inst, fresh, std::memory_order_acq_rel)) return *fresh;
  delete fresh;  // another thread made it first; `inst` now holds that one
  return *inst;
}

int MyInstance() { return static_cast<int>(GetCpuQKey() >> 32); }
int MyQid() { return static_cast<int>(GetCpuQKey() & GlobalDispatch::CpuQidMask); }

void Fill(GlobalDispatchWA* wa, CallbackFunc cb, void* arg, int err, uint64_t dispatchId, int iid,
          int qid, const PostSite& from) {
  wa->dbgInfo.stackValid = true;
  wa->dbgInfo.lockInfoValid = false;
  wa->dbgInfo.fileName = from.file;
  wa->dbgInfo.lineno = from.line;
  wa->childDbgInfo.stackValid = false;
  wa->next = nullptr;
  wa->cb = cb;
  wa->arg = arg;
  wa->err = err;
  wa->iid = static_cast<uint16_t>(iid);
  wa->qid = static_cast<uint16_t>(qid);
  wa->dispatchId = dispatchId;
}

DispatchThreaded& Target(int iid, int atQid) {
  // Queues come from exports and the engine's own work areas, not from a frame.
  RPC_ASSERT(atQid > 0 && atQid < CpuQ_Max);
  return Instance(iid).queues[atQid];
}

// The queue of the calling thread, which must own one.
DispatchThreaded& Mine() {
  int qid = MyQid();
  // Set by the engine when it starts the thread.
  RPC_ASSERT(qid > 0 && qid < CpuQ_Max);
  return Instance(MyInstance()).queues[qid];
}

void RecordOwner(QueueOwner* owner) {
  pthread_t self = pthread_self();
  pthread_attr_t attr;
  // Queries of the calling thread, with nothing from outside.
  int s = pthread_getattr_np(self, &attr);
  RPC_ASSERT(s == 0);
  void* stackAddr = nullptr;
  size_t stackSize = 0;
  s = pthread_attr_getstack(&attr, &stackAddr, &stackSize);
  RPC_ASSERT(s == 0);
  pthread_attr_destroy(&attr);
  owner->pthreadId.store(self, std::memory_order_relaxed);
  owner->osThreadId.store(gettid(), std::memory_order_relaxed);
  owner->stackBaseAddr.store(static_cast<char*>(stackAddr) + stackSize, std::memory_order_relaxed);

  pthread_attr_t defaults;
  s = pthread_attr_init(&defaults);
  RPC_ASSERT(s == 0);
  size_t defaultSize = 0;
  s = pthread_attr_getstacksize(&defaults, &defaultSize);
  RPC_ASSERT(s == 0);
  pthread_attr_destroy(&defaults);
  g_stackSizeDispatchLimit.store(static_cast<int64_t>(defaultSize / 4 * 3),
                                 std::memory_order_relaxed);
}

}  // namespace

int GlobalDispatch::GetRPCQid(int serverId) {
  static constexpr int kRpcQueues[kMaxRpcServers] = {CpuQ_Rpc, CpuQ_Rpc1, CpuQ_Rpc2, CpuQ_Rpc3};
  // Server numbers are the engine's, fixed when a binding or server is made.
  RPC_ASSERT(serverId >= 0 && serverId < kMaxRpcServers);
  return kRpcQueues[serverId];
}

void GlobalDispatch::SetMyCpuQid(int qid, int instanceId) {
  // Callers pass the engine's own queue numbers.
  RPC_ASSERT(qid >= 0 && qid < CpuQ_Max);
  DispatchInstance& inst = Instance(instanceId);
  SetCpuQKey(static_cast<uint64_t>(instanceId) << 32 | static_cast<uint64_t>(qid));
  RecordOwner(&inst.owners[qid]);
}

int GlobalDispatch::GetMyInstanceId() const { return MyInstance(); }

int GlobalDispatch::GetMyCpuQid() const { return MyQid(); }

int GlobalDispatch::ExecuteAt(int atQid, CallbackFunc cb, void* arg, int err, uint64_t dispatchId,
                              GlobalDispatchWA* wa, PostSite from) {
  int iid = MyInstance();
  int myQid = MyQid();
  Fill(wa, cb, arg, err, dispatchId, iid, myQid, from);
  Target(iid, atQid).EventAdd(myQid, atQid, wa, wa);
  return myQid;
}

int GlobalDispatch::ExecuteAt(int fromInstance, int toInstance, int atQid, CallbackFunc cb,
                              void* arg, int err, uint64_t dispatchId, GlobalDispatchWA* wa,
                              PostSite from) {
  int myQid = fromInstance == toInstance ? MyQid() : CpuQ_ExtInstance;
  Fill(wa, cb, arg, err, dispatchId, toInstance, myQid, from);
  Target(toInstance, atQid).EventAdd(myQid, atQid, wa, wa);
  return myQid;
}

int GlobalDispatch::Execute(CallbackFunc cb, void* arg, int err, uint64_t dispatchId,
                            GlobalDispatchWA* wa, PostSite from) {
  int myQid = MyQid();
  Fill(wa, cb, arg, err, dispatchId, MyInstance(), myQid, from);
  Mine().EventAdd(myQid, myQid, wa, wa);
  return myQid;
}

void GlobalDispatch::ExecuteBatch(int atQid, GlobalDispatchWA* head, GlobalDispatchWA* tail) {
  Target(MyInstance(), atQid).EventAdd(MyQid(), atQid, head, tail);
}

int GlobalDispatch::SaveCpuQidAndExecuteAt(int atQid, uint16_t* saveCpuQidp, CallbackFunc cb,
                                           void* arg, int err, uint64_t dispatchId,
                                           GlobalDispatchWA* wa, PostSite from) {
  *saveCpuQidp = static_cast<uint16_t>(MyQid());
  return ExecuteAt(atQid, cb, arg, err, dispatchId, wa, from);
}

void GlobalDispatch::AddTimed(uint64_t afterMilliSecs, CallbackFunc cb, void* arg, int err,
                              uint64_t dispatchId, GlobalDispatchWA* wa, PostSite from) {
  DispatchThreaded& q = Mine();
  Fill(wa, cb, arg, err, dispatchId, MyInstance(), MyQid(), from);
  wa->dispatchAfter = afterMilliSecs;
  q.AddTimed(wa);
}

void GlobalDispatch::AddThreadListWithCurTime(GlobalDispatchWA* list) {
  Mine().AddThreadListWithCurTime(list);
}

bool GlobalDispatch::Dispatch(bool forever) { return Mine().Dispatch(MyQid(), forever); }

void GlobalDispatch::WaitForWork() { Mine().WaitForWork(); }

bool GlobalDispatch::TimeTillFirstEvent(int64_t* sleepMillis, uint64_t* currentTime) {
  return Mine().TimeTillFirstEvent(sleepMillis, currentTime);
}

void GlobalDispatch::MarkInDispatch() { Mine().MarkInDispatch(); }

int GlobalDispatch::GetDispatchHistory(int qid, CallbackFunc* list, int n) {
  return Target(MyInstance(), qid).GetDispatchHistory(list, n);
}

void GlobalDispatch::SetRpcQueueWaker(int instanceId, int serverId, RpcQueueWaker* waker) {
  Target(instanceId, GetRPCQid(serverId)).SetWaker(waker);
}

DispatchThreaded& GlobalDispatch::Queue(int instanceId, int qid) { return Target(instanceId, qid); }

DispatchThreadInfo GetDispatchThreadInfo(int instanceId, int qid) {
  // Asked by the library with its own queue numbers; no request names one.
  RPC_ASSERT(qid >= 0 && qid < CpuQ_Max);
  const QueueOwner& o = Instance(instanceId).owners[qid];
  return {o.pthreadId.load(std::memory_order_relaxed), o.osThreadId.load(std::memory_order_relaxed),
          o.stackBaseAddr.load(std::memory_order_relaxed)};
}

int64_t DispatchStackLimit() { return g_stackSizeDispatchLimit.load(std::memory_order_relaxed); }

}  // namespace tyrn::fs
