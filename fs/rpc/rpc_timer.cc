// The call timer: a wheel of 3000 slots of 100 ms, advanced on the RPC
// thread, that gives up on calls and replies that take too long.
#include "fs/rpc/global_dispatch.h"
#include "fs/rpc/rpc_assert.h"
#include "fs/rpc/rpc_binding_instance.h"
#include "fs/rpc/rpc_security_hooks.h"
#include "fs/rpc/rpc_server.h"
#include "fs/rpc/rpc_trace.h"

namespace tyrn::fs {

namespace {

// Unlinks wa from a singly linked wait list; true when it was there.
bool Unlink(RpcWorkArea** head, RpcWorkArea** tail, RpcWorkArea* wa) {
  RpcWorkArea* prev = nullptr;
  for (RpcWorkArea* w = *head; w != nullptr; prev = w, w = w->next_) {
    if (w != wa) continue;
    if (prev == nullptr) {
      *head = w->next_;
    } else {
      prev->next_ = w->next_;
    }
    if (*tail == w) *tail = prev;
    w->next_ = nullptr;
    return true;
  }
  return false;
}

}  // namespace

void RpcBindingInstance::RememberWA(RpcWorkArea* wa, bool doNotTimeout) {
  wa->state_ = RpcWorkArea::WaitingToXmit;
  if (doNotTimeout || wa->callBinding->doNotTimeout_) {
    wa->wasRemembered_ = false;
    return;
  }
  wa->wasRemembered_ = true;
  wa->timeoutEra_ = wa->timeoutMillis_ / TickMillis + rpcStartEra();
  int slot = static_cast<int>(wa->timeoutEra_ % TimerSlots);
  wa->runningNext_ = nullptr;
  wa->runningPrev_ = runningTail_[slot];
  if (runningTail_[slot] == nullptr) {
    runningHead_[slot] = wa;
  } else {
    runningTail_[slot]->runningNext_ = wa;
  }
  runningTail_[slot] = wa;
}

void RpcBindingInstance::ForgetWA(RpcWorkArea* wa) {
  if (!wa->wasRemembered_) return;
  wa->wasRemembered_ = false;
  int slot = static_cast<int>(wa->timeoutEra_ % TimerSlots);
  if (wa->runningPrev_ == nullptr) {
    runningHead_[slot] = wa->runningNext_;
  } else {
    wa->runningPrev_->runningNext_ = wa->runningNext_;
  }
  if (wa->runningNext_ == nullptr) {
    runningTail_[slot] = wa->runningPrev_;
  } else {
    wa->runningNext_->runningPrev_ = wa->runningPrev_;
  }
  wa->runningNext_ = wa->runningPrev_ = nullptr;
}

void RpcBinding::StartCallTimer(int serverId) {
  RpcBindingInstance* r = GetBindingInstance(g_Dispatch.GetMyInstanceId(), serverId);
  r->KickTimer();
}

void RpcBindingInstance::KickTimer() {
  timerRunning_ = true;
  g_Dispatch.AddTimed(TickMillis, RunCallTimerCB, this, 0, 0, &callTimerWA_.wa);
}

void RpcBindingInstance::RunCallTimerCB(void* arg, int /*err*/) {
  static_cast<RpcBindingInstance*>(arg)->RunCallTimer();
}

void RpcBindingInstance::ExpireCall(RpcWorkArea* wa) {
  RpcBinding* b = wa->callBinding;
  switch (wa->state_) {
    case RpcWorkArea::WaitingToXmit:
      if (!Unlink(&b->chead_, &b->ctail_, wa)) Unlink(&b->xmitHead_, &b->xmitTail_, wa);
      b->IsRetrieved(wa);
      b->TimeoutCall(wa);
      break;
    case RpcWorkArea::Xmitting: {
      RpcBinding::Connection* c = wa->connIdx >= 0 ? b->conn(wa->connIdx) : nullptr;
      // A frame being written is its connection's xmitQ_ until the write ends.
      RPC_ASSERT(c != nullptr && c->xmitQ_ == wa);
      c->xmitQ_ = nullptr;
      b->IsRetrieved(wa);
      b->TimeoutCall(wa);
      c->CloseConnection(ETIMEDOUT, false);
      break;
    }
    case RpcWorkArea::WaitingForReply: {
      b->IsRetrieved(wa);
      int n2 = b->numIps();
      if (n2 > 1 && wa->connIdx >= 0) {
        uint32_t ip = b->conn(wa->connIdx)->ip_;
        RpcLog("Timing out request %u.%u sent to %u.%u.%u.%u:%u\n", wa->programId, wa->procedureId,
               IpByte(ip, 0), IpByte(ip, 1), IpByte(ip, 2), IpByte(ip, 3), b->port_);
        FILE* f = RpcTraceStream(iid_);
        std::fprintf(f, "Other ips are:");
        for (int i = 0; i < n2; i++) {
          uint32_t o = b->conn(i)->ip_;
          std::fprintf(f, " %u.%u.%u.%u:%u", IpByte(o, 0), IpByte(o, 1), IpByte(o, 2), IpByte(o, 3),
                       b->port_);
        }
        std::fprintf(f, "\n");
      }
      b->TimeoutCall(wa);
      break;
    }
    case RpcWorkArea::InDataRead: {
      RpcBinding::Connection* c = wa->connIdx >= 0 ? b->conn(wa->connIdx) : nullptr;
      if (c != nullptr && c->getdataWA_ == wa) c->getdataWA_ = nullptr;
      b->IsRetrieved(wa);
      b->TimeoutCall(wa);
      break;
    }
    case RpcWorkArea::Invalid:
    case RpcWorkArea::InDispatch:
      // Completion takes a work area off the timer first.
      RPC_ASSERT(!"a completed work area is on the call timer");
  }
}

void RpcBindingInstance::RunCallTimer() {
  uint64_t n = rpcStartEra_.fetch_add(1, std::memory_order_acq_rel);
  int slot = static_cast<int>(n % TimerSlots);
  while (runningHead_[slot] != nullptr && runningHead_[slot]->timeoutEra_ <= n) {
    ExpireCall(runningHead_[slot]);
  }
  if (RpcSecurityHooks* hooks = GetRpcSecurityHooks(); hooks != nullptr) {
    hooks->RecycleSessionKeys(this);
  }
  KickTimer();
}

}  // namespace tyrn::fs
