#include "fs/rpc/ticket_refresh.h"

#include "fs/rpc/rpc_authentication.h"
#include "fs/rpc/rpc_binding_instance.h"
#include "fs/rpc/rpc_security_hooks.h"
#include "fs/rpc/rpc_trace.h"
#include "fs/rpc/slab_group.h"

namespace tyrn::fs {

namespace {

constinit SlabGroupTable<RefreshTicketWA> refreshTicketWASlab{"RefreshTicketWA"};

void Send(RefreshTicketWA* wa) {
  wa->response.Clear();
  wa->binding->SendRequest(SecureServerProgramId, RefreshTicketProc, &wa->request, -1, nullptr, 0,
                           nullptr, RpcBinding::timeoutSeconds_.load(), &wa->response, nullptr,
                           TicketRefresh::RefreshTicketCB, wa, &wa->rpcWA);
}

// One refresh fewer outstanding; the last one ends the pass.
void EndOne(UpdateAllBindingWA* pass) {
  if (--pass->counter == 0) pass->cb(pass, pass->err);
}

#define PEER_OF(b) IpByte(ip, 0), IpByte(ip, 1), IpByte(ip, 2), IpByte(ip, 3), (b)->port_

}  // namespace

void RpcBinding::InitTicketAndKey(bool overwrite) {
  if (clusterName_ == nullptr || (HasTicket() && !overwrite)) return;
  RpcSecurityHooks* hooks = GetRpcSecurityHooks();
  if (hooks == nullptr) return;
  TicketAndKey tk;
  if (hooks->GetTicketAndKeyForCluster(keyType_, clusterName_.get(), &tk) == 0) {
    SetTicketAndKey(tk);
  }
}

bool RpcBinding::GetUserKey(Key* out) const {
  TicketAndKey tk;
  if (!GetTicketAndKey(&tk)) return false;
  *out = tk.userkey();
  return true;
}

void TicketRefresh::EnsureSlabs(int serverId) { refreshTicketWASlab.EnsureSlab(serverId); }

void RpcBinding::RefreshTicketOnAllBinding(void* arg, int /*err*/) {
  auto* pass = static_cast<UpdateAllBindingWA*>(arg);
  pass->counter = 1;
  pass->err = 0;
  RpcBindingInstance* r = GetBindingInstance(pass->iid, pass->serverId);
  r->wkBindingMtx.Lock();
  for (int bucket = 0; bucket < BindingTabSize; bucket++) {
    Connection* c = r->wellKnownConnections_[bucket];
    while (c != nullptr) {
      RpcBinding* b = c->binding_;
      if (b->ticketRefresh_ != 0) {
        c = c->wkNext_;
        continue;
      }
      b->ticketRefresh_ = 1;
      // Takes security_mtx inside wkBindingMtx.
      b->InitTicketAndKey(true);
      if (!b->HasTicket() || b->connectState() == Disconnect) {
        c = c->wkNext_;
        continue;
      }
      // Bindings may be added while the mutex is free; the marks keep the
      // walk from the head from refreshing any binding twice.
      r->wkBindingMtx.Unlock();
      pass->counter++;
      TicketRefresh::RefreshTicket(b, pass);
      r->wkBindingMtx.Lock();
      c = r->wellKnownConnections_[bucket];
    }
  }
  for (Connection* head : r->wellKnownConnections_) {
    for (Connection* c = head; c != nullptr; c = c->wkNext_) c->binding_->ticketRefresh_ = 0;
  }
  r->wkBindingMtx.Unlock();
  EndOne(pass);
}

void TicketRefresh::RefreshTicket(RpcBinding* b, UpdateAllBindingWA* parent) {
  RefreshTicketWA* wa = refreshTicketWASlab.MySlab(static_cast<int>(b->serverId_))->Alloc();
  wa->retryCount = 0;
  wa->binding = b;
  wa->parent = parent;
  wa->request.Clear();
  TicketAndKey tk;
  if (b->GetTicketAndKey(&tk)) wa->request.set_encryptedticket(tk.encryptedticket());
  Send(wa);
}

void TicketRefresh::RefreshTicketCB(void* arg, int err) {
  auto* wa = static_cast<RefreshTicketWA*>(arg);
  RpcBinding* b = wa->binding;
  UpdateAllBindingWA* pass = wa->parent;
  const uint32_t ip = b->LowestPeerIp();
  if (err != 0 && wa->retryCount + 1 <= RefreshTicketWA::kMaxRetries) {
    wa->retryCount++;
    RpcLog("Failed to refresh ticket to %d.%d.%d.%d:%d retry %u\n", PEER_OF(b), wa->retryCount);
    Send(wa);
    return;
  }
  if (err != 0) {
    RpcLog("Failed to update ticket to %d.%d.%d.%d:%d error %d\n", PEER_OF(b), err);
    pass->err = err;
  } else {
    const int status = wa->response.has_status() ? wa->response.status() : 0;
    RpcLog("Updated ticket to %d.%d.%d.%d:%dstatus %d\n", PEER_OF(b), status);
    // The server refused the ticket: a failure of the pass, not retried,
    // since the same ticket would be refused again.
    if (status != 0) pass->err = status;
  }
  refreshTicketWASlab.MySlab(pass->serverId)->Free(wa);
  EndOne(pass);
}

}  // namespace tyrn::fs
