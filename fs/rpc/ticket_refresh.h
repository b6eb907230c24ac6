// Ticket refresh: when the user's ticket file changes, the client presents
// its new ticket (procedure RefreshTicketProc of the authentication
// program) to every server it is connected to, so that the servers check
// the new ticket's expiry and blacklisting from then on.
//
// A pass runs on the RPC thread of one instance and server. It holds the
// registry's wkBindingMtx while it walks the well-known bindings and takes
// security_mtx inside it (through the ticket lookup); the reverse order
// never occurs. The mutex is released around each send.
#pragma once

#include <cstdint>

#include "fs/proto/security.pb.h"
#include "fs/rpc/dispatch_wa.h"
#include "fs/rpc/rpc_binding.h"
#include "fs/rpc/rpc_work_area.h"

namespace tyrn::fs {

// One pass, owned by its caller. Fill cb, client, iid and serverId, then
// post RpcBinding::RefreshTicketOnAllBinding with the work area to the RPC
// queue of serverId; cb(wa, err) runs on that RPC thread once every refresh
// has ended, with err the last failure (a transport error after every retry,
// or a failure status of a server) or 0.
struct UpdateAllBindingWA {
  CallbackFunc cb = nullptr;
  void* client = nullptr;
  uint32_t counter = 0;  // refreshes outstanding, plus one while walking
  int err = 0;
  int iid = 0;
  int serverId = 0;
  GlobalDispatchWA globalWA;
};

// One refresh of one binding.
struct RefreshTicketWA {
  static constexpr uint32_t kMaxRetries = 5;

  uint32_t retryCount = 0;
  RpcBinding* binding = nullptr;
  RefreshTicketReq request;
  RefreshTicketResp response;
  UpdateAllBindingWA* parent = nullptr;
  RpcWorkArea rpcWA;
  RefreshTicketWA* next = nullptr;
};

class TicketRefresh {
 public:
  // Makes the calling RPC thread's slab of refresh work areas.
  static void EnsureSlabs(int serverId);
  // Sends the binding's ticket to its peer; part of pass `parent`.
  static void RefreshTicket(RpcBinding* b, UpdateAllBindingWA* parent);
  // Completion of one refresh call; arg is its RefreshTicketWA.
  static void RefreshTicketCB(void* arg, int err);
};

}  // namespace tyrn::fs
