// Program dispatch: handing a validated request to its program on the right
// queue, rejecting calls of programs nobody serves, and calls between a
// client and a program of the same process, which never touch a socket.
#include <arpa/inet.h>

#include <cstdlib>
#include <cstring>

#include "fs/proto/proto_io.h"
#include "fs/rpc/global_dispatch.h"
#include "fs/rpc/rpc_binding_instance.h"
#include "fs/rpc/rpc_frame.h"
#include "fs/rpc/rpc_server.h"
#include "fs/rpc/rpc_stats.h"
#include "fs/rpc/rpc_trace.h"

namespace tyrn::fs {

namespace {

constexpr uint32_t kDispatchPostEvery = 64;
uint32_t numInlineNewCalls[kMaxDispatchInstances][CpuQ_Max];

}  // namespace

// A program exported without a handler for the form it is called in (a
// plain program that the facade's dispatch threads fetch, or one without a
// dispatch function) still gets its peers' calls: each is refused, as a call
// of an unknown program is, rather than stopping the process.
void RpcProgram::RequestArrived(RpcBinding* binding, RpcCallContext* ctx, uint16_t procedure,
                                uint32_t, const uint8_t*) {
  RpcLog("program %d has no handler for procedure %d, rejecting the call\n",
         static_cast<int>(programId_), procedure);
  binding->RejectCall(ctx);
}

void RpcProgram::RequestArrived(void*, RpcBinding* binding, RpcCallContext* ctx, uint16_t procedure,
                                uint32_t requestLen, const uint8_t* request) {
  RpcProgram::RequestArrived(binding, ctx, procedure, requestLen, request);
}

void RpcServer::DispatchNewCall(RpcCallContext* ctx, RpcBinding::Connection* conn) {
  ctx->conn = conn;
  RpcBinding* b = conn->binding_;
  if (b->secure_) {
    ctx->creds.Clear();
    ctx->validCreds = false;
    if (b->ticketObtained_ != nullptr && b->ticketObtained_->has_usercreds()) {
      ctx->creds = b->ticketObtained_->usercreds();
      ctx->validCreds = true;
    }
  } else {
    ctx->validCreds = false;
  }
  ctx->keyType = b->keyType_;
  ctx->allowImpersonation = !b->secure_ || b->allowImpersonation_;
  if (conn->ip_ == 0 && conn->sock_ >= 0) conn->ip_ = RpcBinding::GetPeerIp(conn->sock_);
  ctx->peerInfo_ = PackEndpoint(conn->ip_, b->port_);
  ctx->natIp_ = b->natIp_;
  if (trace() >= 1) {
    RpcLog(">NewCall: %d.%d.%d.%d:%d c %p pro %p %d.%d e:%d seq:%lld len:%d\n",
           IpByte(conn->ip_, 0), IpByte(conn->ip_, 1), IpByte(conn->ip_, 2), IpByte(conn->ip_, 3),
           b->port_, static_cast<void*>(ctx), static_cast<void*>(ctx->program),
           ctx->program->programId_, ctx->procedureId, ctx->peerEpoch,
           static_cast<long long>(ctx->sequenceNo), ctx->totalLen);
  }
  if (ctx->program->dispatchFunc_ != nullptr) {
    ctx->program->dispatchFunc_(b, ctx);
    return;
  }
  int q = ctx->program->CpuQ(ctx->procedureId);
  int myQ = g_Dispatch.GetMyCpuQid();
  int myIid = g_Dispatch.GetMyInstanceId();
  if (q != CpuQ_Rpc && q == myQ) {
    uint32_t n = ++numInlineNewCalls[myIid][myQ];
    if (n % kDispatchPostEvery != 0) {
      DefaultNewCallDispatcher(ctx, 0);
      return;
    }
  }
  g_Dispatch.ExecuteAt(q, DefaultNewCallDispatcher, ctx, 0, 0, &ctx->globalWA);
}

void RpcServer::DefaultNewCallDispatcher(void* arg, int /*err*/) {
  auto* ctx = static_cast<RpcCallContext*>(arg);
  ctx->program->RequestArrived(ctx->conn->binding_, ctx, ctx->procedureId, ctx->decryptedMsgLen,
                               ctx->decryptedMsg);
}

void RpcServer::RejectUnknownPrograms(RpcBinding* binding, RpcCallContext* ctx) {
  if (RpcTraceLevel(binding->iid_, static_cast<int>(binding->serverId_)) >= 1) {
    RpcLog("unrecognized program invoked: program %d, procedure %d\n",
           static_cast<int>(ctx->hdr.program_proc() >> 16), ctx->procedureId);
  }
  binding->RejectCall(ctx);
}

int RpcServer::FlattenMsgIntoContext(RpcCallContext* ctx, const google::protobuf::MessageLite* msg,
                                     int iovlen, const iovec* iov) {
  uint32_t data = ComputeLenFromVecs(iov, iovlen);
  if (msg != nullptr) {
    size_t size = msg->ByteSizeLong();
    if (size > 0xFFFFFE) {
      RpcLog("localrpc: msglen %d too large\n", static_cast<int>(size));
      return -3;
    }
    ctx->EnsureMsgSpace(static_cast<uint32_t>(size));
    if (!SerializeMessageToArray(*msg, ctx->msg, size)) {
      RpcLog("localrpc: body serialize failed\n");
      return -2;
    }
    ctx->dataLen = data;
    ctx->decryptedMsg = ctx->msg;
    ctx->decryptedMsgLen = ctx->msgLen = static_cast<uint32_t>(size);
    ctx->state = data > 0 ? RpcCallContext::WaitingForDataRead : RpcCallContext::HaveRequest;
    return 0;
  }
  if (data > 0xFFFFFF) {
    RpcLog("localrpc: iov data len %d too large\n", static_cast<int>(data));
    return -4;
  }
  ctx->EnsureMsgSpace(data);
  uint32_t off = 0;
  for (int i = 0; i < iovlen; i++) {
    std::memcpy(ctx->msg + off, iov[i].iov_base, iov[i].iov_len);
    off += static_cast<uint32_t>(iov[i].iov_len);
  }
  ctx->dataLen = 0;
  ctx->decryptedMsg = ctx->msg;
  ctx->decryptedMsgLen = ctx->msgLen = data;
  ctx->state = RpcCallContext::HaveRequest;
  return 0;
}

void RpcServer::LocalRequest(RpcBinding* binding, RpcWorkArea* wa) {
  RpcCallContext* ctx = RpcCallContext::Alloc(binding->iid_, static_cast<int>(binding->serverId_));
  wa->procedureId &= 0x7FFF;
  ctx->program = LookupProgram(wa->programId);
  if (ctx->program == nullptr) {
    ctx->Free();
    RpcBinding::CallAllCBs(wa, ENOSYS);
    return;
  }
  ctx->procedureId = wa->procedureId;
  ctx->hdr.set_request(true);
  ctx->hdr.set_program_proc((static_cast<uint32_t>(wa->programId) << 16) | wa->procedureId);
  if (FlattenMsgIntoContext(ctx, wa->requestMsg, wa->iovlen, wa->iov) != 0) {
    ctx->Free();
    RpcBinding::CallAllCBs(wa, ENOSYS);
    return;
  }
  if (trace() >= 1) {
    uint32_t ip = binding->LowestPeerIp();
    RpcLog(">LRpc %d.%d.%d.%d:%d %d.%d len:%d dlen:%d\n", IpByte(ip, 0), IpByte(ip, 1),
           IpByte(ip, 2), IpByte(ip, 3), binding->port_, wa->programId, wa->procedureId,
           ctx->msgLen, ctx->dataLen);
  }
  ctx->localWA = wa;
  wa->context = ctx;
  if (ctx->dataLen > 0) wa->isReply_ = false;
  RpcStatsOf(binding->iid_).localCallsRecd.fetch_add(1, std::memory_order_relaxed);
  DispatchNewCall(ctx, binding->conn(0));
}

void RpcServer::LocalReply(RpcBinding* binding, RpcCallContext* ctx, RpcWorkArea* replyWA) {
  RpcWorkArea* caller = ctx->localWA;
  caller->moreToRead = 0;
  if (trace() >= 1) {
    uint32_t ip = binding->LowestPeerIp();
    RpcLog(">Lreply %d.%d.%d.%d:%d %d.%d\n", IpByte(ip, 0), IpByte(ip, 1), IpByte(ip, 2),
           IpByte(ip, 3), binding->port_, caller->programId, caller->procedureId);
  }
  int status = 0;
  if (replyWA->programId == RpcProgram::ReservedProgramId) {
    status = ENOSYS;
  } else if (replyWA->replyMsg != nullptr) {
    if (caller->replyMsg != nullptr) {
      caller->replyMsg->Clear();
      std::string bytes;
      if (!SerializeMessage(*replyWA->replyMsg, &bytes) || !ParseMessage(caller->replyMsg, bytes)) {
        status = EPROTO;
      }
    } else {
      std::string bytes;
      if (!SerializeMessage(*replyWA->replyMsg, &bytes)) {
        RpcLog("******* local serialize failed\n");
        status = -1;
      } else if (caller->envCB != nullptr) {
        caller->envCB(static_cast<uint32_t>(bytes.size()),
                      reinterpret_cast<const uint8_t*>(bytes.data()), caller->envCBArg);
      }
    }
    if (replyWA->iovlen > 0 && status == 0 && caller->replyMsg != nullptr) {
      ctx->localWA = replyWA;
      caller->context = ctx;
      ctx->state = RpcCallContext::WaitingForDataRead;
      ctx->dataLen = ComputeLenFromVecs(replyWA->iov, replyWA->iovlen);
      caller->moreToRead = ctx->dataLen;
      replyWA->isReply_ = true;
      replyWA->context = nullptr;
      RpcBinding::CallAllCBs(caller, status);
      return;
    }
  } else if (replyWA->serializedMsg != nullptr || replyWA->iovlen == 1) {
    const uint8_t* bytes = replyWA->serializedMsg != nullptr
                               ? replyWA->serializedMsg
                               : static_cast<const uint8_t*>(replyWA->iov[0].iov_base);
    uint32_t len = replyWA->serializedMsg != nullptr
                       ? replyWA->serializedMsgLen
                       : static_cast<uint32_t>(replyWA->iov[0].iov_len);
    if (caller->replyMsg != nullptr) {
      if (!ParseMessage(caller->replyMsg, bytes, len)) {
        RpcLog("local reply: parse from IOV failed\n");
        status = 254;
      }
    } else if (caller->envCB != nullptr) {
      caller->envCB(len, bytes, caller->envCBArg);
    }
  }
  RpcBinding::CallAllCBs(caller, status);
  ctx->Free();
  RpcBinding::CallAllCBs(replyWA, status);
}

}  // namespace tyrn::fs
