// The administration program's connection listing: a new listing walks the
// bindings once and is cached for ListingCacheMillis, so that a tool can
// page through one consistent picture; no new listing is made meanwhile.
#include <cerrno>

#include "fs/proto/proto_io.h"
#include "fs/rpc/global_dispatch.h"
#include "fs/rpc/rpc_admin_server.h"
#include "fs/rpc/rpc_admin_wa.h"
#include "fs/rpc/rpc_binding.h"
#include "fs/rpc/rpc_server.h"
#include "fs/rpc/rpc_trace.h"

namespace tyrn::fs {

void RpcAdminServer::QueryBindingsProc(RpcAdminWA* wa, uint32_t len, const uint8_t* bytes) {
  QueryBindingsResponse& resp = wa->queryBindingsResp;
  resp.Clear();
  if (!ParseMessage(&wa->queryBindingsReq, bytes, len)) {
    if (rs_->trace() != 0) RpcLog("rpcadmin: Unable to parse query bindings proc request\n");
    resp.set_status(EINVAL);
    Reply(wa, resp);
    return;
  }
  const QueryBindingsRequest& req = wa->queryBindingsReq;
  if (req.start() != 0) {
    // A negative start names no page of any listing.
    if (!iteratorValid_ || req.start() < 0) {
      resp.set_status(EINVAL);
    } else {
      resp.set_status(0);
      CopyNumConnections(&resp, bindingsIterator_, req.start(), MaxConnectionsInReply);
    }
    Reply(wa, resp);
    return;
  }
  if (iteratorInUse_) {
    resp.set_status(EAGAIN);
    Reply(wa, resp);
    return;
  }
  wa->adminServer = this;
  iteratorInUse_ = true;
  bindingsIterator_.Clear();
  RpcBinding::QueryBindings(&bindingsIterator_, static_cast<uint32_t>(req.host()),
                            QueryBindingsProcDone, wa, &wa->rpcWA, 0);
}

void RpcAdminServer::QueryBindingsProcDone(void* w, int err) {
  auto* wa = static_cast<RpcAdminWA*>(w);
  RpcAdminServer* self = wa->adminServer;
  QueryBindingsResponse& resp = wa->queryBindingsResp;
  if (err != 0) {
    self->iteratorInUse_ = false;
    self->bindingsIterator_.Clear();
    resp.set_status(err);
    Reply(wa, resp);
    return;
  }
  self->iteratorValid_ = true;
  CopyNumConnections(&resp, self->bindingsIterator_, 0, MaxConnectionsInReply);
  g_Dispatch.AddTimed(ListingCacheMillis, InvalidateQueryBindings, &self->timerWA_, 0, 0,
                      &self->timerWA_.dispWA);
  resp.set_status(0);
  Reply(wa, resp);
}

void RpcAdminServer::InvalidateQueryBindings(void* t, int /*err*/) {
  RpcAdminServer* self = static_cast<RpcAdminTimerWA*>(t)->adminServer;
  self->bindingsIterator_.Clear();
  self->iteratorInUse_ = false;
  self->iteratorValid_ = false;
}

void RpcAdminServer::CopyNumConnections(QueryBindingsResponse* reply,
                                        const QueryBindingsResponse& cache, int start, int count) {
  const int n = cache.connections_size();
  if (start < 0 || start >= n) {
    reply->set_hasmore(false);
    return;
  }
  int end = n;
  if (count < n - start) {
    end = start + count;
    reply->set_hasmore(true);
    reply->set_start(end);
  } else {
    reply->set_hasmore(false);
  }
  reply->mutable_connections()->Reserve(end - start);
  for (int i = start; i < end; i++) *reply->add_connections() = cache.connections(i);
}

}  // namespace tyrn::fs
