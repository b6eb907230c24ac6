// The administration program: request dispatch, the trace level and the
// removal of a peer address's connections.
#include "fs/rpc/rpc_admin_server.h"

#include <cerrno>

#include "fs/proto/common.pb.h"
#include "fs/proto/proto_io.h"
#include "fs/rpc/rpc_admin_wa.h"
#include "fs/rpc/rpc_binding.h"
#include "fs/rpc/rpc_server.h"
#include "fs/rpc/rpc_trace.h"

namespace tyrn::fs {

namespace {

constexpr int kTraceLevelMask = 0x3FFF;
constexpr int kServerIdOfWalks = 0;

}  // namespace

static_assert(RpcAdminServer::ProgramId == RpcAdminServerProgramId);

RpcAdminServer::RpcAdminServer(RpcServer* server) : RpcProgram(ProgramId, CpuQ_Rpc), rs_(server) {
  timerWA_.adminServer = this;
}

void ExportAdminProgram(RpcServer* server) {
  // Lives as long as its server, which is never destroyed.
  server->ExportProgram(new RpcAdminServer(server), CpuQ_Rpc);
}

void RpcAdminServer::RequestArrived(RpcBinding* binding, RpcCallContext* ctx, uint16_t procedure,
                                    uint32_t requestLen, const uint8_t* request) {
  if (!Admitted(*ctx)) {
    if (rs_->trace() != 0) {
      uint32_t ip = ctx->conn != nullptr ? ctx->conn->ip_ : 0;
      RpcLog("rpcadmin: refused proc %d from unauthenticated peer %u.%u.%u.%u\n", procedure,
             ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
    }
    binding->RejectCall(ctx);
    return;
  }
  if (procedure != TraceLevelProc && procedure != QueryBindingProc &&
      procedure != RemoveIpFromBindingProc) {
    RpcLog("rpcadmin: Got a request for proc %d\n", procedure);
    binding->RejectCall(ctx);
    return;
  }
  auto* wa = new RpcAdminWA;
  wa->rpcWA.encryptMsg_ = true;
  wa->r = binding;
  wa->ctx = ctx;
  switch (procedure) {
    case TraceLevelProc:
      DoTraceLevelProc(wa, requestLen, request);
      break;
    case QueryBindingProc:
      QueryBindingsProc(wa, requestLen, request);
      break;
    default:
      RemoveBindingProc(wa, requestLen, request);
      break;
  }
}

void RpcAdminServer::DoTraceLevelProc(RpcAdminWA* wa, uint32_t len, const uint8_t* bytes) {
  if (!ParseMessage(&wa->traceReq, bytes, len)) {
    if (rs_->trace() != 0) RpcLog("rpcadmin: Unable to parse trace level proc request\n");
    wa->traceResp.set_status(EINVAL);
    Reply(wa, wa->traceResp);
    return;
  }
  wa->traceResp.set_status(0);
  // An absent level reads as 0 and so switches tracing off.
  if (wa->traceReq.level() >= 0) rs_->setTrace(wa->traceReq.level() & kTraceLevelMask);
  wa->traceResp.set_level(rs_->trace());
  Reply(wa, wa->traceResp);
}

void RpcAdminServer::RemoveBindingProc(RpcAdminWA* wa, uint32_t len, const uint8_t* bytes) {
  // The host is required: a request without it does not parse.
  if (!ParseMessage(&wa->removeBindingReq, bytes, len)) {
    if (rs_->trace() != 0) RpcLog("rpcadmin: Unable to parse remove binding proc request\n");
    wa->removeBindingResp.set_status(EINVAL);
    Reply(wa, wa->removeBindingResp);
    return;
  }
  auto host = static_cast<uint32_t>(wa->removeBindingReq.host());
  RpcLog("rpcadmin: remove connection to %u.%u.%u.%u:%u\n", host >> 24, (host >> 16) & 0xFF,
         (host >> 8) & 0xFF, host & 0xFF, 0U);
  RpcBinding::RemoveConnFromBinding(host, RemoveBindingProcDone, wa, &wa->rpcWA, kServerIdOfWalks);
}

void RpcAdminServer::RemoveBindingProcDone(void* w, int err) {
  auto* wa = static_cast<RpcAdminWA*>(w);
  wa->removeBindingResp.set_status(err);
  Reply(wa, wa->removeBindingResp);
}

void RpcAdminServer::Reply(RpcAdminWA* wa, const google::protobuf::MessageLite& reply) {
  wa->r->SendReply(wa->ctx, &reply, -1, nullptr, 0, nullptr, ReplySent, wa, &wa->rpcWA);
}

void RpcAdminServer::ReplySent(void* w, int /*err*/) {
  // The work area's destructor frees the frame buffer and vector arrays.
  delete static_cast<RpcAdminWA*>(w);
}

}  // namespace tyrn::fs
