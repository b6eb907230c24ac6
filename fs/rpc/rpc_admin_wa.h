// The work area of one administration request: made zero-filled on the heap
// when the request arrives and deleted once its reply has been sent.
// Internal to the administration program's sources.
#pragma once

#include "fs/proto/rpcadminserver.pb.h"
#include "fs/rpc/rpc_work_area.h"

namespace tyrn::fs {

class RpcAdminServer;
class RpcBinding;
class RpcCallContext;

struct RpcAdminWA {
  RpcBinding* r = nullptr;
  RpcCallContext* ctx = nullptr;
  RpcTraceRequest traceReq;
  QueryBindingsRequest queryBindingsReq;
  RemoveBindingRequest removeBindingReq;
  RpcTraceResponse traceResp;
  QueryBindingsResponse queryBindingsResp;
  RemoveBindingResponse removeBindingResp;
  // Sends the reply and carries the binding walk or the removal.
  RpcWorkArea rpcWA;
  RpcAdminServer* adminServer = nullptr;
};

}  // namespace tyrn::fs
