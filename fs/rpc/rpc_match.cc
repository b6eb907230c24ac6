// The table of outstanding calls, matching a reply to its call, and the
// one completion through which every call and every sent reply ends.
#include "fs/proto/proto_io.h"
#include "fs/rpc/global_dispatch.h"
#include "fs/rpc/rpc_assert.h"
#include "fs/rpc/rpc_binding_instance.h"
#include "fs/rpc/rpc_call_context.h"
#include "fs/rpc/rpc_server.h"
#include "fs/rpc/rpc_trace.h"

namespace tyrn::fs {

namespace {

constexpr int kPostEvery = 64;

// Completions run inline per (instance, queue); each counter is touched only
// by the thread of its queue.
uint32_t numInlineDispatches[kMaxDispatchInstances][CpuQ_Max];

int Bucket(uint32_t callId, uint32_t epoch) {
  return static_cast<int>((static_cast<uint64_t>(callId) + epoch) % RpcBinding::CallsTabSize);
}

}  // namespace

void RpcBindingInstance::SaveCall(RpcWorkArea* wa) {
  int b = Bucket(wa->callId, wa->callEpoch);
  wa->callNext_ = callsTab_[b];
  callsTab_[b] = wa;
}

RpcWorkArea* RpcBindingInstance::RetrieveCallWA(RpcBinding* binding, uint32_t callId,
                                                uint32_t callEpoch) {
  RpcWorkArea** pp = &callsTab_[Bucket(callId, callEpoch)];
  for (; *pp != nullptr; pp = &(*pp)->callNext_) {
    RpcWorkArea* w = *pp;
    if (w->callBinding == binding && w->callId == callId && w->callEpoch == callEpoch) {
      *pp = w->callNext_;
      w->callNext_ = nullptr;
      return w;
    }
  }
  return nullptr;
}

void RpcBinding::SaveCallWA(RpcWorkArea* wa) {
  wa->callEpoch = epoch_;
  rbi()->SaveCall(wa);
}

RpcWorkArea* RpcBinding::RetrieveCallWA(uint32_t callId, uint32_t callEpoch) {
  return rbi()->RetrieveCallWA(this, callId, callEpoch);
}

namespace {

// Unlinks the calls of `b` that `match` accepts; returns them chained.
template <class Match>
RpcWorkArea* RetrieveMatching(RpcBindingInstance* r, RpcBinding* b, Match match) {
  RpcWorkArea* head = nullptr;
  RpcWorkArea* tail = nullptr;
  for (RpcWorkArea*& slot : r->callsTab_) {
    RpcWorkArea** pp = &slot;
    while (*pp != nullptr) {
      RpcWorkArea* w = *pp;
      if (w->callBinding == b && match(w)) {
        *pp = w->callNext_;
        w->callNext_ = nullptr;
        if (tail == nullptr) {
          head = w;
        } else {
          tail->callNext_ = w;
        }
        tail = w;
      } else {
        pp = &w->callNext_;
      }
    }
  }
  return head;
}

}  // namespace

RpcWorkArea* RpcBinding::RetrieveAllCallWA() {
  return RetrieveMatching(rbi(), this, [](RpcWorkArea*) { return true; });
}

RpcWorkArea* RpcBinding::RetrieveAllPendingCallWA(Connection* c) {
  int idx = c->index();
  return RetrieveMatching(rbi(), this, [idx](RpcWorkArea* w) {
    return w->connIdx == idx && w->state_ == RpcWorkArea::WaitingForReply;
  });
}

bool RpcBinding::IsRetrieved(RpcWorkArea* wa) {
  if (wa->callBinding == nullptr || wa->isReply_) return true;
  RpcWorkArea* tmp = RetrieveCallWA(wa->callId, wa->callEpoch);
  if (tmp == nullptr) return true;
  // Call ids and epochs are the engine's own, unique among its calls.
  RPC_ASSERT(tmp == wa);
  return false;
}

void RpcBinding::CallAllCBs(RpcWorkArea* wa, int err) {
  wa->FreeBuffers();
  int myIid = g_Dispatch.GetMyInstanceId();
  GetBindingInstance(myIid, static_cast<int>(wa->serverId_))->ForgetWA(wa);
  wa->state_ = RpcWorkArea::Invalid;
  CallbackFunc cb = wa->doneCB_;
  wa->doneCB_ = nullptr;
  wa->err = err;
  if (cb == nullptr) return;
  int myQid = g_Dispatch.GetMyCpuQid();
  if (myQid == wa->srcCpuQid_ && myQid != 0 && !IsRpcQueue(myQid) && myIid == wa->iid_) {
    uint32_t n = ++numInlineDispatches[myIid][myQid];
    if (n % kPostEvery != 0) {
      cb(wa->cbarg_, err);
      return;
    }
  }
  g_Dispatch.ExecuteAt(myIid, wa->iid_, wa->srcCpuQid_, cb, wa->cbarg_, err, 0, &wa->globalWA);
}

void RpcBinding::TimeoutCall(RpcWorkArea* wa) {
  CallAllCBs(wa, ETIMEDOUT);
  if (failAllOnTimeout_) {
    RpcWorkArea* w = RetrieveAllCallWA();
    while (w != nullptr) {
      RpcWorkArea* next = w->callNext_;
      // Only calls this side sent are kept by call id.
      RPC_ASSERT(w->isReply_ == 0);
      if (w->state_ == RpcWorkArea::Xmitting && w->connIdx >= 0 && peer_[w->connIdx].xmitQ_ == w) {
        // Settled when its write ends.
        w->responseReceived_ = true;
        w->err = ETIMEDOUT;
      } else {
        CallAllCBs(w, ETIMEDOUT);
      }
      w = next;
    }
  }
}

int RpcBinding::HandleReply(RpcCallContext* ctx, Connection* conn) {
  RpcServer* server = GetServer(iid_, serverId_);
  const bool dataOnSocket = ctx->dataLen > 0 && ctx->state == RpcCallContext::WaitingForDataRead;
  RpcWorkArea* wa = RetrieveCallWA(ctx->hdr.callid(), ctx->hdr.epoch());
  const uint16_t program = static_cast<uint16_t>(ctx->hdr.program_proc() >> 16);
  if (wa == nullptr) {
    ConsumeStaleOrFreeContext(ctx, false);
    return dataOnSocket ? 1 : 0;
  }
  if (MyRpcTraceLevel() != 0 && !(program == 2345 && ctx->procedureId == 33)) {
    RpcLog("<Reply %d.%d.%d.%d:%d %d.%d e:%d seq:%lld len:%d mtr:%d\n", IpByte(conn->ip_, 0),
           IpByte(conn->ip_, 1), IpByte(conn->ip_, 2), IpByte(conn->ip_, 3), port_, program,
           ctx->procedureId, ctx->hdr.epoch(), static_cast<long long>(ctx->sequenceNo),
           ctx->totalLen, ctx->dataLen);
  }
  const bool rejected = program == RpcProgram::ReservedProgramId;
  bool wrong = wa->seqNo != ctx->hdr.sequence() || wa->callId != ctx->hdr.callid() ||
               (ctx->isSecure && wa->connId != ctx->connId);
  auto settle = [&](int status) {
    if (wa->state_ == RpcWorkArea::Xmitting) {
      wa->responseReceived_ = true;
      wa->err = status;
    } else {
      wa->state_ = RpcWorkArea::InDispatch;
      CallAllCBs(wa, status);
    }
  };
  if (wrong) {
    RpcLog("Wrong call, closing connection\n");
    settle(EPROTO);
    server->DisassociateContextFromSocket(ctx);
    if (conn->callContext_ == ctx) {
      conn->readDataMode_ = false;
      conn->callContext_ = nullptr;
    }
    ctx->Free();
    conn->CloseConnection(EPROTO, false);
    return -1;
  }
  int status = EPROTO;
  if (!rejected) {
    const uint8_t* bytes = ctx->decryptedMsg;
    uint32_t len = ctx->decryptedMsgLen;
    if (wa->replyMsg == nullptr) {
      if (wa->envCB != nullptr) wa->envCB(len, bytes, wa->envCBArg);
      // A bytes caller takes no reply data.
      status = ctx->dataLen > 0 ? EPROTO : 0;
    } else if (ParseMessage(wa->replyMsg, bytes, len)) {
      // Nor does the handshake, whose completion never reads any.
      status = wa->isAuthRequest_ && ctx->dataLen > 0 ? EPROTO : 0;
    }
  } else {
    status = ENOSYS;
  }
  wa->connIdx = conn->index();
  if (ctx->dataLen == 0 || status != 0) {
    // Data behind a failed reply is drained so the connection goes on.
    ConsumeStaleOrFreeContext(ctx, false);
    wa->context = nullptr;
    wa->moreToRead = 0;
    settle(status);
    return dataOnSocket ? 1 : 0;
  }
  wa->context = ctx;
  wa->moreToRead = ctx->dataLen;
  settle(status);
  return 0;
}

}  // namespace tyrn::fs
