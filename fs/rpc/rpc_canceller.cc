#include "fs/rpc/rpc_canceller.h"

#include <semaphore.h>

#include <algorithm>

#include "fs/rpc/dispatch_wa.h"
#include "fs/rpc/global_dispatch.h"
#include "fs/rpc/rpc_binding_instance.h"
#include "fs/rpc/rpc_thr.h"

namespace tyrn::fs {

namespace {

// Cancel's step on the RPC thread; it lives on the caller's stack until
// the step has run.
struct CancelStep {
  GlobalDispatchWA wa;
  RpcCanceller* canceller = nullptr;
  sem_t done;
};

}  // namespace

void RpcCanceller::Cancel() {
  {
    MutexLock l(&mu_);
    if (cancelled_) return;
    cancelled_ = true;
  }
  // Calls entered from now on fail before they are sent; those in flight
  // are ended where the engine keeps them, on its thread.
  CancelStep step;
  step.canceller = this;
  sem_init(&step.done, 0, 0);
  g_Dispatch.ExecuteAt(CpuQ_Rpc, EndCallsCB, &step, 0, 0, &step.wa);
  while (sem_wait(&step.done) != 0) {
  }
  sem_destroy(&step.done);
}

bool RpcCanceller::cancelled() {
  MutexLock l(&mu_);
  return cancelled_;
}

bool RpcCanceller::Enter(RpcThrWorkArea* w) {
  MutexLock l(&mu_);
  if (cancelled_) return false;
  calls_.push_back(w);
  return true;
}

void RpcCanceller::Leave(RpcThrWorkArea* w) {
  MutexLock l(&mu_);
  std::erase(calls_, w);
}

void RpcCanceller::EndCallsCB(void* arg, int /*err*/) {
  auto* step = static_cast<CancelStep*>(arg);
  step->canceller->EndCalls();
  sem_post(&step->done);
}

void RpcCanceller::EndCalls() {
  // A call is left only after it completed, and completion takes it off
  // the call timer first: what is still on the timer here is in flight.
  MutexLock l(&mu_);
  for (RpcThrWorkArea* w : calls_) {
    RpcWorkArea* wa = &w->rpcWA;
    if (!wa->wasRemembered_) continue;
    GetBindingInstance(wa->iid_, static_cast<int>(wa->serverId_))->ExpireCall(wa);
  }
}

}  // namespace tyrn::fs
