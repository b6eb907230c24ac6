// The workers of the compression service: starting them once per dispatcher
// instance, their dispatch loop, and the round trip of an offloaded job.
#include <pthread.h>

#include <algorithm>
#include <cstdint>

#include "fs/common/mutex.h"
#include "fs/rpc/compression.h"
#include "fs/rpc/dispatch_queue.h"
#include "fs/rpc/global_dispatch.h"

namespace tyrn::fs {
namespace {

// How many workers run on each instance. A queue may have one owner only,
// so services on one instance share the workers started by the first.
struct WorkerRegistry {
  Mutex mu;
  int started[kMaxDispatchInstances] GUARDED_BY(mu) = {};
};

WorkerRegistry& Registry() {
  static auto* registry = new WorkerRegistry;  // never destroyed: workers outlive exit
  return *registry;
}

uintptr_t WorkerIdentity(int instanceId, int qid) {
  return static_cast<uintptr_t>(instanceId) << 32 | static_cast<uintptr_t>(qid);
}

// Starts a detached worker; returns whether it runs.
bool StartWorker(void* (*body)(void*), int instanceId, int qid) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  pthread_t tid;
  int rc =
      pthread_create(&tid, &attr, body, reinterpret_cast<void*>(WorkerIdentity(instanceId, qid)));
  pthread_attr_destroy(&attr);
  return rc == 0;
}

}  // namespace

void Compression::Initialize(int numBgThreads, int instanceId) {
  if (initialized_) return;
  initialized_ = true;
  instanceId_ = instanceId;
  numThreads_ = 0;
  if (instanceId < 0 || instanceId >= kMaxDispatchInstances || numBgThreads <= 0) return;
  const int wanted = std::min(numBgThreads, kMaxThreads);
  for (auto& n : numCalls_) n.store(0, std::memory_order_relaxed);

  WorkerRegistry& reg = Registry();
  MutexLock l(&reg.mu);
  int& started = reg.started[instanceId];
  // Queues are served in order, so the running workers are always the first
  // ones; a worker that fails to start ends the list.
  while (started < wanted && StartWorker(CompressionThread, instanceId, CpuQ_Compress1 + started)) {
    started++;
  }
  numThreads_ = std::min(started, wanted);
}

void* Compression::CompressionThread(void* arg) {
  const auto id = reinterpret_cast<uintptr_t>(arg);
  g_Dispatch.SetMyCpuQid(static_cast<int>(id & GlobalDispatch::CpuQidMask),
                         static_cast<int>(id >> 32));
  for (;;) g_Dispatch.Dispatch(true);
  return nullptr;
}

void Compression::Submit(CompressionWA* wa, bool offload) {
  const int myQid = g_Dispatch.GetMyCpuQid();
  if (wa->cb == nullptr) {  // nobody to tell: no reason to move it
    HandleCompDecomp(wa, CreateCompressScratchMem());
    return;
  }
  if (!offload || numThreads_ == 0 || myQid == 0) {
    HandleCompDecomp(wa, CreateCompressScratchMem());
    wa->cb(wa->cbarg, wa->err);
    return;
  }
  wa->cbQid = myQid;
  wa->cbIid = g_Dispatch.GetMyInstanceId();
  // Jobs from one queue go round the workers in turn.
  const uint64_t n = numCalls_[myQid].fetch_add(1, std::memory_order_relaxed) + 1;
  const int atQid = CpuQ_Compress1 + static_cast<int>(n % static_cast<uint64_t>(numThreads_));
  g_Dispatch.ExecuteAt(wa->cbIid, instanceId_, atQid, HandleCompressionWork, wa, 0,
                       CurrentDispatchId(), &wa->globWA);
}

void Compression::HandleCompressionWork(void* arg, int /*err*/) {
  auto* wa = static_cast<CompressionWA*>(arg);
  HandleCompDecomp(wa, CreateCompressScratchMem());
  // The work area is the caller's again once this is posted.
  g_Dispatch.ExecuteAt(g_Dispatch.GetMyInstanceId(), wa->cbIid, wa->cbQid, wa->cb, wa->cbarg,
                       wa->err, CurrentDispatchId(), &wa->globWA);
}

}  // namespace tyrn::fs
