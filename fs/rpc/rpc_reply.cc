// Serving calls: replies with optional data, rejections, reading a call's
// bulk data (also used for reply data on the calling side), giving a call
// back unanswered, and closing an incoming connection.
#include <cstring>

#include "fs/rpc/global_dispatch.h"
#include "fs/rpc/rpc_assert.h"
#include "fs/rpc/rpc_binding_instance.h"
#include "fs/rpc/rpc_frame.h"
#include "fs/rpc/rpc_server.h"
#include "fs/rpc/rpc_stats.h"
#include "fs/rpc/rpc_trace.h"

namespace tyrn::fs {

namespace {

// Work areas of rejections, per (instance, queue); touched only by the
// thread of that queue.
RpcWorkArea* rejectAvail[kMaxDispatchInstances][CpuQ_Max];

int BindingQueue(RpcBinding* b) {
  return b->connectState() == RpcBinding::Program
             ? b->cpuQ_
             : GlobalDispatch::GetRPCQid(static_cast<int>(b->serverId_));
}

bool IsLocal(RpcBinding* b) {
  RpcBinding::ConnectState s = b->connectState();
  return s == RpcBinding::Local || s == RpcBinding::Program;
}

void CopyStream(const iovec* from, int nFrom, iovec* to, int nTo) {
  int fi = 0;
  size_t fOff = 0;
  for (int ti = 0; ti < nTo && fi < nFrom; ti++) {
    size_t tOff = 0;
    while (tOff < to[ti].iov_len && fi < nFrom) {
      size_t n = std::min(to[ti].iov_len - tOff, from[fi].iov_len - fOff);
      std::memcpy(static_cast<uint8_t*>(to[ti].iov_base) + tOff,
                  static_cast<const uint8_t*>(from[fi].iov_base) + fOff, n);
      tOff += n;
      fOff += n;
      if (fOff == from[fi].iov_len) {
        fi++;
        fOff = 0;
      }
    }
  }
}

void SendReplyInternal(RpcBinding* b, RpcCallContext* ctx,
                       const google::protobuf::MessageLite* reply, const uint8_t* serialized,
                       uint32_t serializedLen, int srcFd, uint8_t* srcBaseAddr, int iovlen,
                       iovec* iov, CallbackFunc cb, void* arg, RpcWorkArea* wa) {
  wa->iid_ = b->iid_;
  wa->serverId_ = b->serverId_;
  wa->relCB_ = nullptr;
  wa->doneCB_ = cb;
  wa->cbarg_ = arg;
  wa->context = ctx;
  wa->callBinding = b;
  wa->replyMsg = const_cast<google::protobuf::MessageLite*>(reply);
  wa->serializedMsg = serialized;
  wa->serializedMsgLen = serializedLen;
  wa->iovlen = iovlen;
  wa->iov = iov;
  wa->sendfileFd_ = srcFd;
  wa->sendfileBaseAddr_ = srcFd >= 0 ? srcBaseAddr : nullptr;
  wa->isReply_ = true;
  wa->wasRemembered_ = false;
  wa->isAuthRequest_ = false;
  if (IsLocal(b)) {
    wa->srcCpuQid_ = static_cast<uint16_t>(g_Dispatch.GetMyCpuQid());
    wa->iid_ = static_cast<uint8_t>(g_Dispatch.GetMyInstanceId());
    GetServer(wa->iid_, static_cast<int>(b->serverId_))->LocalReply(b, ctx, wa);
    return;
  }
  g_Dispatch.SaveCpuQidAndExecuteAt(BindingQueue(b), &wa->srcCpuQid_, RpcBinding::NewReplyCB, wa, 0,
                                    0, &wa->globalWA);
}

void RejectedCall(void* w, int /*err*/) {
  auto* wa = static_cast<RpcWorkArea*>(w);
  wa->FreeBuffers();
  wa->msg = nullptr;
  int iid = g_Dispatch.GetMyInstanceId();
  int q = g_Dispatch.GetMyCpuQid();
  wa->next_ = rejectAvail[iid][q];
  rejectAvail[iid][q] = wa;
}

}  // namespace

void RpcBinding::SendReply(RpcCallContext* ctx, const google::protobuf::MessageLite* reply,
                           int srcFd, uint8_t* srcBaseAddr, int iovlen, iovec* iov, CallbackFunc cb,
                           void* arg, RpcWorkArea* wa) {
  wa->programId = static_cast<uint16_t>(ctx->program->programId_);
  wa->procedureId = ctx->procedureId;
  SendReplyInternal(this, ctx, reply, nullptr, 0, srcFd, srcBaseAddr, iovlen, iov, cb, arg, wa);
}

void RpcBinding::SendSerializedReply(RpcCallContext* ctx, const uint8_t* msg, uint32_t len,
                                     int iovlen, iovec* iov, CallbackFunc cb, void* arg,
                                     RpcWorkArea* wa) {
  wa->programId = static_cast<uint16_t>(ctx->program->programId_);
  wa->procedureId = ctx->procedureId;
  SendReplyInternal(this, ctx, nullptr, msg, len, -1, nullptr, iovlen, iov, cb, arg, wa);
}

void RpcBinding::RejectCall(RpcCallContext* ctx, uint16_t code, bool encrypt) {
  int iid = g_Dispatch.GetMyInstanceId();
  int q = g_Dispatch.GetMyCpuQid();
  if (q == 0) {
    // A thread without a queue could never take the rejection's work area
    // back: the binding's queue rejects in its place.
    ctx->rejectCode = code;
    ctx->rejectEncrypted = encrypt;
    g_Dispatch.ExecuteAt(
        BindingQueue(this),
        [](void* c, int) {
          auto* x = static_cast<RpcCallContext*>(c);
          x->conn->binding_->RejectCall(x, x->rejectCode, x->rejectEncrypted);
        },
        ctx, 0, 0, &ctx->globalWA);
    return;
  }
  RpcWorkArea* wa = rejectAvail[iid][q];
  if (wa != nullptr) {
    rejectAvail[iid][q] = wa->next_;
    wa->next_ = nullptr;
  } else {
    wa = new RpcWorkArea;  // kept on the queue's free list for reuse
  }
  wa->mustFreeMsg_ = false;
  wa->mustFreeIovs_ = false;
  wa->srcCpuQid_ = static_cast<uint16_t>(q);
  wa->encryptMsg_ = encrypt;
  wa->programId = RpcProgram::ReservedProgramId;
  wa->procedureId = code;
  // Reception moves a context on from this state within the GetDataStart
  // that set it.
  RPC_ASSERT(ctx->state != RpcCallContext::InitiatedDataRead);
  SendReplyInternal(this, ctx, nullptr, nullptr, 0, 0, nullptr, 0, nullptr, RejectedCall, wa, wa);
}

void RpcBinding::GetData(RpcCallContext* ctx, int iovlen, iovec* iov, CallbackFunc cb, void* arg,
                         RpcWorkArea* wa) {
  wa->iid_ = iid_;
  wa->serverId_ = serverId_;
  wa->callBinding = this;
  wa->relCB_ = nullptr;
  wa->doneCB_ = cb;
  wa->cbarg_ = arg;
  wa->iov = iov;
  wa->iovlen = iovlen;
  wa->iovIdx = 0;
  wa->bytesReadInIov = 0;
  wa->connIdx = ctx->conn != nullptr ? ctx->conn->index() : -1;
  wa->context = ctx;
  wa->wasRemembered_ = false;
  int q = g_Dispatch.GetMyCpuQid();
  if (IsLocal(this) || q == GlobalDispatch::GetRPCQid(static_cast<int>(serverId_))) {
    wa->srcCpuQid_ = static_cast<uint16_t>(q);
    wa->iid_ = static_cast<uint8_t>(g_Dispatch.GetMyInstanceId());
    GetDataStart(wa);
    return;
  }
  g_Dispatch.SaveCpuQidAndExecuteAt(BindingQueue(this), &wa->srcCpuQid_, GetDataCB, wa, 0, 0,
                                    &wa->globalWA);
}

void RpcBinding::GetDataCB(void* w, int /*err*/) {
  auto* wa = static_cast<RpcWorkArea*>(w);
  wa->callBinding->GetDataStart(wa);
}

namespace {

// Takes a received context off its socket and connection and frees it.
void DropContext(RpcServer* server, RpcCallContext* ctx) {
  if (ctx->conn != nullptr && ctx->conn->callContext_ == ctx) ctx->conn->ClearReadDataMode();
  server->DisassociateContextFromSocket(ctx);
  ctx->Free();
}

// Reception hands a call on with its data either in hand or waiting on the
// socket, so only a program that reads twice, or after giving the call back,
// asks in another state. The read fails with EPROTO, and as on the other
// failed starts the context is freed, unless a read under way still holds it.
void FailGetDataInState(RpcServer* server, RpcCallContext* ctx, RpcWorkArea* wa) {
  RpcLog("GetData on ctx %p in state %d, failing EPROTO\n", static_cast<void*>(ctx), ctx->state);
  RpcBinding::Connection* c = ctx->conn;
  const bool readUnderWay = c != nullptr && c->callContext_ == ctx && c->getdataWA_ != nullptr;
  if (!readUnderWay && !ctx->isFree) DropContext(server, ctx);
  RpcBinding::CallAllCBs(wa, EPROTO);
}

}  // namespace

void RpcBinding::GetDataStart(RpcWorkArea* wa) {
  RpcCallContext* ctx = wa->context;
  wa->context = nullptr;
  const uint32_t capacity = ComputeLenFromVecs(wa->iov, wa->iovlen);
  if (IsLocal(this)) {
    RpcWorkArea* other = ctx->localWA;
    CopyStream(other->iov, other->iovlen, wa->iov, wa->iovlen);
    if (other->isReply_) {
      ctx->Free();
      CallAllCBs(other, 0);
    }
    CallAllCBs(wa, 0);
    return;
  }
  wa->timeoutMillis_ = static_cast<uint64_t>(timeoutSeconds_.load()) * 1000;
  rbi()->RememberWA(wa, ctx->doNotTimeout);
  RpcServer* server = GetServer(iid_, serverId_);
  switch (ctx->state) {
    case RpcCallContext::CallFailed:
      if (server->trace() > 4) {
        std::fprintf(server->traceFp(), "ctx %p, state CallFailed, sock %d\n",
                     static_cast<void*>(ctx), ctx->sock);
      }
      ctx->Free();
      CallAllCBs(wa, ENOTCONN);
      return;
    case RpcCallContext::HaveWholeMsg: {
      // Data longer than the buffers is refused rather than cut.
      int status = capacity < ctx->dataLen ? EPROTO : 0;
      if (status == 0) {
        iovec from{ctx->msg + ctx->bodyDataOffset(), ctx->dataLen};
        CopyStream(&from, 1, wa->iov, wa->iovlen);
      }
      // A reply's context is reception's; a request's stays with its program
      // unless the read failed, which gives the call back.
      if (!ctx->hdr.request() || status != 0) ctx->Free();
      CallAllCBs(wa, status);
      return;
    }
    case RpcCallContext::WaitingForDataRead:
      break;
    default:
      FailGetDataInState(server, ctx, wa);
      return;
  }
  if (ctx->bindingEpoch != epoch_ || connectState() != Connected) {
    if (server->trace() > 4) {
      RpcLog("ctx %p, ctx epoch %d, conn epoch %d, connectState %d, failing ESTALE\n",
             static_cast<void*>(ctx), ctx->bindingEpoch, epoch_, connectState());
    }
    DropContext(server, ctx);
    CallAllCBs(wa, ESTALE);
    return;
  }
  if (capacity < ctx->dataLen) {
    // Buffers too small for the data: it is drained and the read fails.
    ConsumeStaleOrFreeContext(ctx);
    CallAllCBs(wa, EPROTO);
    return;
  }
  Connection* c = ctx->conn;
  // Reception set these when it parked the context; every step that undoes
  // them also moves the context out of WaitingForDataRead.
  RPC_ASSERT(c != nullptr && c->readDataMode_ && c->callContext_ == ctx &&
             c->getdataWA_ == nullptr);
  uint32_t total = 0;
  int used = 0;
  for (; used < wa->iovlen && total < ctx->dataLen; used++) {
    if (total + wa->iov[used].iov_len >= ctx->dataLen) {
      wa->iov[used].iov_len = ctx->dataLen - total;
      total = ctx->dataLen;
    } else {
      total += static_cast<uint32_t>(wa->iov[used].iov_len);
    }
  }
  ctx->state = RpcCallContext::InitiatedDataRead;
  ctx->bytesRecd = 0;
  wa->iovlen = used;
  wa->state_ = RpcWorkArea::InDataRead;
  wa->connIdx = c->index();
  c->getdataWA_ = wa;
  server->DataArrived(c->sock_, listenPort_);
}

void RpcBinding::ConsumeStaleOrFreeContext(RpcCallContext* ctx, bool resume) {
  // A context still on its socket is on a live connection, whatever the
  // binding's epoch has become since: its data is there.
  if (ctx->state == RpcCallContext::WaitingForDataRead && ctx->sock >= 0) {
    RpcServer* server = GetServer(iid_, serverId_);
    if (ctx->conn != nullptr && ctx->conn->callContext_ == ctx) ctx->conn->ClearReadDataMode();
    ctx->ReallocMsgSpace();
    ctx->state = RpcCallContext::ConsumeStale;
    if (resume) server->DataArrived(ctx->sock, listenPort_);
    return;
  }
  if (ctx->sock >= 0) {
    RpcServer* server = GetServer(iid_, serverId_);
    if (ctx->conn != nullptr && ctx->conn->callContext_ == ctx) ctx->conn->ClearReadDataMode();
    server->DisassociateContextFromSocket(ctx);
  }
  ctx->Free();
}

namespace {

// Fills the work area of a step on a received call and posts the step to
// the binding's queue; the completion comes back to the caller's queue.
void PostCallStep(RpcBinding* b, RpcCallContext* ctx, CallbackFunc cb, void* arg, RpcWorkArea* wa,
                  CallbackFunc step) {
  wa->doneCB_ = cb;
  wa->cbarg_ = arg;
  wa->callBinding = b;
  wa->context = ctx;
  wa->connIdx = ctx->conn != nullptr ? ctx->conn->index() : -1;
  wa->relCB_ = nullptr;
  wa->replyMsg = nullptr;
  wa->iid_ = b->iid_;
  wa->serverId_ = b->serverId_;
  wa->wasRemembered_ = false;
  g_Dispatch.SaveCpuQidAndExecuteAt(BindingQueue(b), &wa->srcCpuQid_, step, wa, 0, 0,
                                    &wa->globalWA);
}

}  // namespace

void RpcBinding::ReleaseResources(RpcCallContext* ctx, CallbackFunc cb, void* arg,
                                  RpcWorkArea* wa) {
  wa->isReply_ = true;
  PostCallStep(this, ctx, cb, arg, wa, [](void* w, int) {
    auto* a = static_cast<RpcWorkArea*>(w);
    RpcBinding* b = a->callBinding;
    RpcCallContext* c = a->context;
    a->context = nullptr;
    // Programs release only calls that came on a socket.
    RPC_ASSERT(!IsLocal(b));
    if (c->bindingEpoch == b->epoch_) {
      b->ConsumeStaleOrFreeContext(c);
      CallAllCBs(a, 0);
    } else {
      c->Free();
      CallAllCBs(a, ESTALE);
    }
  });
}

void RpcBinding::CloseIncomingConnection(RpcCallContext* ctx, CallbackFunc cb, void* arg,
                                         RpcWorkArea* wa) {
  PostCallStep(this, ctx, cb, arg, wa, [](void* w, int) {
    auto* a = static_cast<RpcWorkArea*>(w);
    RpcBinding* b = a->callBinding;
    RpcCallContext* c = a->context;
    a->context = nullptr;
    if (a->connIdx >= 0 && c->bindingEpoch == b->epoch_ &&
        c->myConnId == b->conn(a->connIdx)->myConnId_) {
      b->conn(a->connIdx)->CloseConnection(ECONNABORTED, false);
    }
    CallAllCBs(a, 0);
  });
}

void RpcBinding::SendONCReply(RpcCallContext* ctx, int srcFd, uint8_t* srcBaseAddr, int iovlen,
                              iovec* iov, CallbackFunc cb, void* arg, RpcWorkArea* wa) {
  if (GetServer(iid_, static_cast<int>(serverId_))->trace() > 2) {
    RpcLog("Sending reply, seq %lld, callid %d\n", static_cast<long long>(ctx->sequenceNo),
           ctx->callId);
  }
  wa->FreeBuffers();
  int need = 3 * iovlen;
  if (need > RpcWorkArea::InlineVecs) {
    wa->outIov = new iovec[need];
    wa->saveOutIov = new iovec[need];
    wa->group = new RpcWorkArea::IovecGroup[need];
    wa->saveGroup = new RpcWorkArea::IovecGroup[need];
    wa->mustFreeIovs_ = true;
  } else {
    wa->outIov = wa->tmpOutIov;
    wa->saveOutIov = wa->tmpSaveOutIov;
    wa->group = wa->tmpGroup;
    wa->saveGroup = wa->saveTmpGroup;
  }
  int64_t total = 0;
  int ng = 0;
  for (int i = 0; i < iovlen; i++) {
    if (i % RpcWorkArea::MaxGroupVecs == 0) wa->group[ng++] = {i, 0, false, false, 0};
    wa->outIov[i] = iov[i];
    wa->group[ng - 1].numVec++;
    wa->group[ng - 1].groupLen += static_cast<int>(iov[i].iov_len);
    total += static_cast<int64_t>(iov[i].iov_len);
  }
  wa->outIovLen = wa->saveOutIovLen = iovlen;
  wa->totalGroups = wa->saveTotalGroups = ng;
  wa->currentGroup = 0;
  std::copy(wa->outIov, wa->outIov + iovlen, wa->saveOutIov);
  std::copy(wa->group, wa->group + ng, wa->saveGroup);
  int err = 0;
  if (total > INT32_MAX) {
    err = -EOVERFLOW;
  } else {
    wa->totalLen = static_cast<uint32_t>(total) - 4;
    wa->lenToXmit = total;
  }
  wa->sendfileFd_ = srcFd;
  wa->sendfileBaseAddr_ = srcFd >= 0 ? srcBaseAddr : nullptr;
  wa->callBinding = this;
  wa->iid_ = iid_;
  wa->serverId_ = serverId_;
  wa->context = ctx;
  wa->doneCB_ = cb;
  wa->cbarg_ = arg;
  wa->isReply_ = true;
  wa->isAuthRequest_ = false;
  g_Dispatch.SaveCpuQidAndExecuteAt(
      BindingQueue(this), &wa->srcCpuQid_,
      [](void* w, int e) {
        auto* a = static_cast<RpcWorkArea*>(w);
        a->callBinding->OncReply(a, e);
      },
      wa, err, 0, &wa->globalWA);
}

void RpcBinding::OncReply(RpcWorkArea* wa, int err) {
  wa->timeoutMillis_ = static_cast<uint64_t>(timeoutSeconds_.load()) * 1000;
  rbi()->RememberWA(wa, false);
  RpcCallContext* ctx = wa->context;
  wa->context = nullptr;
  ConnectState s = connectState();
  if (err == 0 && (s == Failed || s == Unusable || ctx->bindingEpoch != epoch_)) err = -ENOTCONN;
  ctx->Free();
  if (err != 0) {
    CallAllCBs(wa, err);
    return;
  }
  RpcStatsOf(iid_).bytesSent.fetch_add(static_cast<uint64_t>(wa->lenToXmit),
                                       std::memory_order_relaxed);
  if (s == Connecting) {
    AppendToConnectWait(wa);
    return;
  }
  XmitOnAnyConnection(wa, false);
}

}  // namespace tyrn::fs
