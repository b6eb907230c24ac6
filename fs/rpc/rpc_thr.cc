// The blocking face of the engine: start-up once per process, blocking
// calls, and the hand-off queue of incoming calls of exported programs.
#include "fs/rpc/rpc_thr.h"

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "fs/rpc/connection_security.h"
#include "fs/rpc/global_dispatch.h"
#include "fs/rpc/rpc_assert.h"
#include "fs/rpc/rpc_binding_instance.h"
#include "fs/rpc/rpc_canceller.h"
#include "fs/rpc/rpc_frame.h"
#include "fs/rpc/rpc_server.h"
#include "fs/rpc/rpc_trace.h"

namespace tyrn::fs {

namespace {

struct Startup {
  Mutex mtx;
  CondVar cond;
  bool done GUARDED_BY(mtx) = false;
  int result GUARDED_BY(mtx) = 0;
  int port = 0;
  std::string clusterName;
  bool hasClusterName = false;
  std::vector<int> programs;
  bool populateHostNames = false;
};

// Process state of the facade; never destroyed.
struct Facade {
  Mutex availM;
  RpcThrWorkArea* availWA GUARDED_BY(availM) = nullptr;
  bool started GUARDED_BY(availM) = false;
  std::atomic<int> port{0};
  Mutex dispMtx;
  CondVar dispCond;
  RpcThrWorkArea* dispHead GUARDED_BY(dispMtx) = nullptr;
  RpcThrWorkArea* dispTail GUARDED_BY(dispMtx) = nullptr;
  int dispThreadAvail GUARDED_BY(dispMtx) = 0;
};

Facade& F() {
  static Facade* f = new Facade;
  return *f;
}

// How many threads watch for their outcome at once before they sleep:
// few, so that waiting costs little.
constexpr int kWatchChecks = 32;
constexpr int kMaxWatchers = 1;

// The calling thread's watch: how long, and whether its engine watches
// its sockets meanwhile.
thread_local std::chrono::microseconds t_WatchTime{0};
thread_local bool t_WatchWakesEngine = false;
std::atomic<int> g_Watchers{0};

void WatchPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Takes the post of `done` if it comes within the watch; false otherwise.
// `server` is the engine that reads the call's reply.
bool WatchFor(sem_t* done, RpcServer* server) {
  if (t_WatchTime.count() == 0) return false;
  // A call that has ended already asks nobody to watch, nor the engine to
  // wake for it.
  if (sem_trywait(done) == 0) return true;
  if (g_Watchers.fetch_add(1, std::memory_order_relaxed) >= kMaxWatchers) {
    g_Watchers.fetch_sub(1, std::memory_order_relaxed);
    return false;
  }
  bool got = false;
  if (!t_WatchWakesEngine) server = nullptr;
  if (server != nullptr) server->WatchStart();
  const auto end = std::chrono::steady_clock::now() + t_WatchTime;
  while (!got) {
    for (int i = 0; i < kWatchChecks && !got; i++) {
      got = sem_trywait(done) == 0;
      if (!got) WatchPause();
    }
    if (!got && std::chrono::steady_clock::now() >= end) break;
  }
  if (server != nullptr) server->WatchEnd();
  g_Watchers.fetch_sub(1, std::memory_order_relaxed);
  return got;
}

// Waits for the one post of `done`.
void AwaitPost(sem_t* done, RpcServer* server) {
  if (WatchFor(done, server)) return;
  while (sem_wait(done) != 0) {
  }
}

uint64_t CallTimeoutMillis(RpcBinding* b) {
  int secs = RpcBinding::timeoutSeconds_.load();
  int connectMs = RpcBinding::connectTimeoutMillis_.load();
  if (b->connectState() != RpcBinding::Connected && connectMs > 0) {
    return static_cast<uint64_t>(connectMs);
  }
  return static_cast<uint64_t>(secs) * 1000;
}

void ReturnToFreeList(RpcThrWorkArea* w) {
  Facade& f = F();
  MutexLock l(&f.availM);
  w->next_ = f.availWA;
  f.availWA = w;
}

// One work area kept by each calling thread, so that its calls in turn
// share no lock; it goes back to the free list when the thread ends.
class SpareWorkArea {
 public:
  ~SpareWorkArea() {
    if (w_ != nullptr) ReturnToFreeList(w_);
  }
  RpcThrWorkArea* take() { return std::exchange(w_, nullptr); }
  bool keep(RpcThrWorkArea* w) {
    if (w_ != nullptr) return false;
    w_ = w;
    return true;
  }

 private:
  RpcThrWorkArea* w_ = nullptr;
};

thread_local SpareWorkArea t_Spare;

}  // namespace

RpcThrWorkArea* RpcThrWorkArea::AllocateWorkArea() {
  Facade& f = F();
  RpcThrWorkArea* w = t_Spare.take();
  if (w == nullptr) {
    MutexLock l(&f.availM);
    w = f.availWA;
    if (w != nullptr) f.availWA = w->next_;
  }
  if (w == nullptr) w = new RpcThrWorkArea;  // kept on the free list for reuse
  w->next_ = nullptr;
  w->binding = nullptr;
  w->rpcProgram = nullptr;
  w->outIov = nullptr;
  w->outIovlen = 0;
  w->userIovSetupCB = nullptr;
  w->userIovSetupArg = nullptr;
  w->context = nullptr;
  w->canceller = nullptr;
  w->asyncDone = nullptr;
  w->asyncDoneArg = nullptr;
  RpcWorkArea& wa = w->rpcWA;
  wa.FreeBuffers();
  wa.encryptMsg_ = true;
  wa.iid_ = 0;
  wa.serverId_ = 0;
  wa.callBinding = nullptr;
  wa.envCB = nullptr;
  wa.envCBArg = nullptr;
  wa.iovSetupCB = nullptr;
  wa.iovSetupCBArg = nullptr;
  wa.context = nullptr;
  wa.moreToRead = 0;
  wa.err = 0;
  return w;
}

void RpcThrWorkArea::FreeWorkArea(RpcThrWorkArea* w) {
  if (t_Spare.keep(w)) return;
  ReturnToFreeList(w);
}

void RpcThrWorkArea::ScheduleOnServerThreadAndWait(CallbackFunc step) {
  ready_.store(false, std::memory_order_relaxed);
  g_Dispatch.ExecuteAt(CpuQ_Rpc, step, this, 0, 0, &globalWA_);
  AwaitPost(&done_, nullptr);
}

void RpcThrWorkArea::StartCallAndWait() {
  ready_.store(false, std::memory_order_relaxed);
  RpcThr::StartOrPostRpc(this);
  AwaitPost(&done_, GetServer(binding->iid_, binding->serverId_));
}

void RpcThr::WatchBeforeSleeping(std::chrono::microseconds watch, bool engineWatches) {
  t_WatchTime = watch;
  t_WatchWakesEngine = engineWatches;
}

RpcThr::ScopedWatch::ScopedWatch(std::chrono::microseconds watch, bool engineWatches)
    : watch_(t_WatchTime), engineWatches_(t_WatchWakesEngine) {
  WatchBeforeSleeping(watch, engineWatches);
}

RpcThr::ScopedWatch::~ScopedWatch() { WatchBeforeSleeping(watch_, engineWatches_); }

void RpcThrWorkArea::Wakeup(int err) {
  // The engine completes each work area once, whatever a peer sends.
  RPC_ASSERT(!ready_.exchange(true, std::memory_order_relaxed));
  rpcWA.err = err;
  if (asyncDone != nullptr) {
    asyncDone(asyncDoneArg, 0);
    return;
  }
  sem_post(&done_);
}

int RpcThr::Initialize(int port, const char* clusterName, int numThreads, JavaVM* jvm,
                       bool populateHostNames) {
  return InternalInitialize(port, clusterName, numThreads, jvm, 0, nullptr, populateHostNames);
}

int RpcThr::Initialize(int port, const char* clusterName, int numThreads, int numPrograms,
                       const int* progIds, bool populateHostNames) {
  return InternalInitialize(port, clusterName, numThreads, nullptr, numPrograms, progIds,
                            populateHostNames);
}

int RpcThr::InternalInitialize(int port, const char* clusterName, int numThreads, JavaVM* jvm,
                               int numPrograms, const int* progIds, bool populateHostNames) {
  Facade& f = F();
  MutexLock l(&f.availM);
  if (f.started) return port;
  InstallConnectionSecurity();
  auto* s = new Startup;  // the server thread frees it once it has reported
  s->port = port;
  if (clusterName != nullptr) {
    s->clusterName = clusterName;
    s->hasClusterName = true;
  }
  s->programs.assign(progIds, progIds + (progIds != nullptr ? numPrograms : 0));
  s->populateHostNames = populateHostNames;
  pthread_t tid;
  pthread_create(&tid, nullptr, ServerThread, s);
  int result;
  {
    MutexLock sl(&s->mtx);
    while (!s->done) s->cond.Wait(&s->mtx);
    result = s->result;
  }
  if (result < 1) {
    pthread_join(tid, nullptr);
    delete s;
    return result;
  }
  pthread_detach(tid);
  GetServer(0, 0)->Poke();
  for (int i = 0; i < numThreads; i++) {
    pthread_t d;
    pthread_create(&d, nullptr, DispatchThread, static_cast<void*>(jvm));
    pthread_detach(d);
  }
  f.port.store(result);
  f.started = true;
  return result;
}

void* RpcThr::ServerThread(void* arg) {
  auto* s = static_cast<Startup*>(arg);
  g_Dispatch.SetMyCpuQid(CpuQ_Rpc, 0);
  // The server lives for the life of the process, on this thread.
  auto* server = new RpcServer(false, s->hasClusterName ? s->clusterName.c_str() : nullptr,
                               s->populateHostNames, nullptr, 0, 0);
  for (int id : s->programs) {
    server->ExportProgram(new RpcProgram(static_cast<uint32_t>(id), 0, Dispatch), 0);
  }
  int r = server->ListenOn(s->port, false);
  bool ok = r >= 1;
  {
    MutexLock l(&s->mtx);
    s->result = r;
    s->done = true;
    s->cond.Signal();
  }
  if (!ok) {
    g_Server[0][0].store(nullptr);
    delete server;
    return nullptr;
  }
  server->Run(false);
  return nullptr;
}

bool RpcThr::ExportProgram(RpcProgram* program) {
  program->dispatchFunc_ = Dispatch;
  RpcServer* s = GetServer(0, 0);
  return s != nullptr && s->ExportProgram(program, program->cpuQ_);
}

int RpcThr::GetLocalIpAddresses(uint32_t* ips, int len) {
  RpcServer* s = GetServer(0, 0);
  return s != nullptr ? s->GetLocalIpAddresses(ips, len) : 0;
}

int RpcThr::GetLocalHostnames(char*** names, int* count) {
  RpcServer* s = GetServer(0, 0);
  return s != nullptr ? s->GetLocalHostnames(names, count) : -1;
}

int RpcThr::Port() { return F().port.load(); }

namespace {

// Fills a blocking call's work area; ReplyReady ends it.
void FillCall(RpcThrWorkArea* w, RpcBinding* binding, uint16_t programId, uint16_t procedureId,
              const google::protobuf::MessageLite* request, int inIovlen, iovec* inIov,
              google::protobuf::MessageLite* response, CallbackFunc done) {
  w->binding = binding;
  RpcWorkArea& wa = w->rpcWA;
  wa.callBinding = binding;
  wa.serverId_ = binding->serverId_;
  wa.programId = programId;
  wa.procedureId = procedureId;
  wa.requestMsg = request;
  wa.replyMsg = response;
  wa.serializedMsg = nullptr;
  wa.iovlen = inIovlen;
  wa.iov = inIov;
  wa.sendfileFd_ = -1;
  wa.sendfileBaseAddr_ = nullptr;
  wa.relCB_ = nullptr;
  wa.doneCB_ = done;
  wa.cbarg_ = w;
  wa.isAuthRequest_ = false;
}

}  // namespace

int RpcThr::SendRequest(RpcBinding* binding, uint16_t programId, uint16_t procedureId,
                        const google::protobuf::MessageLite* request, int inIovlen, iovec* inIov,
                        google::protobuf::MessageLite* response, int outIovlen, iovec* outIov,
                        RpcIovSetupCallback callback, void* callbackArg, RpcCanceller* canceller) {
  RpcThrWorkArea* w = RpcThrWorkArea::AllocateWorkArea();
  if (canceller != nullptr && !canceller->Enter(w)) {
    RpcThrWorkArea::FreeWorkArea(w);
    return ECANCELED;
  }
  FillCall(w, binding, programId, procedureId, request, inIovlen, inIov, response, ReplyReady);
  w->outIov = outIov;
  w->outIovlen = outIovlen;
  w->userIovSetupCB = callback;
  w->userIovSetupArg = callbackArg;
  w->canceller = canceller;
  w->StartCallAndWait();
  int err = w->rpcWA.err;
  if (canceller != nullptr) {
    canceller->Leave(w);
    // Ended by the canceller as the call timer ends a call.
    if (err == ETIMEDOUT && canceller->cancelled()) err = ECANCELED;
  }
  RpcThrWorkArea::FreeWorkArea(w);
  return err;
}

bool RpcThr::StartRequest(RpcThrWorkArea** call, RpcBinding* binding, uint16_t programId,
                          uint16_t procedureId, const google::protobuf::MessageLite* request,
                          google::protobuf::MessageLite* response, RpcIovSetupCallback callback,
                          void* callbackArg, RpcCanceller* canceller, CallbackFunc done,
                          void* doneArg) {
  RpcThrWorkArea* w = RpcThrWorkArea::AllocateWorkArea();
  if (canceller != nullptr && !canceller->Enter(w)) {
    RpcThrWorkArea::FreeWorkArea(w);
    return false;
  }
  FillCall(w, binding, programId, procedureId, request, 0, nullptr, response, ReplyReady);
  w->userIovSetupCB = callback;
  w->userIovSetupArg = callbackArg;
  w->canceller = canceller;
  w->asyncDone = done;
  w->asyncDoneArg = doneArg;
  *call = w;
  w->ready_.store(false, std::memory_order_relaxed);
  StartOrPostRpc(w);
  return true;
}

int RpcThr::EndRequest(RpcThrWorkArea* w) {
  int err = w->rpcWA.err;
  if (w->canceller != nullptr) {
    w->canceller->Leave(w);
    if (err == ETIMEDOUT && w->canceller->cancelled()) err = ECANCELED;
  }
  RpcThrWorkArea::FreeWorkArea(w);
  return err;
}

int RpcThr::SendRequestForBytes(RpcBinding* binding, uint16_t programId, uint16_t procedureId,
                                const google::protobuf::MessageLite* request, int inIovlen,
                                iovec* inIov, JavaEnvAllocCallback envCB, void* envCBArg) {
  RpcThrWorkArea* w = RpcThrWorkArea::AllocateWorkArea();
  FillCall(w, binding, programId, procedureId, request, inIovlen, inIov, nullptr, ReplyReady);
  w->rpcWA.envCB = envCB;
  w->rpcWA.envCBArg = envCBArg;
  w->StartCallAndWait();
  int err = w->rpcWA.err;
  RpcThrWorkArea::FreeWorkArea(w);
  return err;
}

namespace {

// The call's time-out and the queue its completion runs on.
void PrepareStart(RpcThrWorkArea* w) {
  RpcWorkArea& wa = w->rpcWA;
  RpcBinding* b = w->binding;
  wa.timeoutMillis_ = CallTimeoutMillis(b);
  wa.srcCpuQid_ = CpuQ_Rpc;
  wa.iid_ = b->iid_;
  wa.serverId_ = b->serverId_;
}

}  // namespace

void RpcThr::StartRpc(void* arg, int /*err*/) {
  auto* w = static_cast<RpcThrWorkArea*>(arg);
  RpcWorkArea& wa = w->rpcWA;
  RpcBinding* b = w->binding;
  PrepareStart(w);
  // A cancel that came before the call was sent found nothing to end.
  if (w->canceller != nullptr && w->canceller->cancelled()) {
    w->Wakeup(ECANCELED);
    return;
  }
  RpcBinding::ConnectState s = b->connectState();
  if (s == RpcBinding::Failed || s == RpcBinding::Unusable) {
    w->Wakeup(EPROTO);
    return;
  }
  if (s == RpcBinding::Local || s == RpcBinding::Program) {
    GetServer(b->iid_, static_cast<int>(b->serverId_))->LocalRequest(b, &wa);
    return;
  }
  b->NewCall(&wa);
}

void RpcThr::StartOrPostRpc(RpcThrWorkArea* w) {
  RpcBinding* b = w->binding;
  // The RPC queue posted to below is server 0's of instance 0.
  RpcServer* server = b->iid_ == 0 && b->serverId_ == 0 ? GetServer(0, 0) : nullptr;
  if (server != nullptr && server->RunStepIfIdle(StartRpcInPlace, w)) return;
  g_Dispatch.ExecuteAt(CpuQ_Rpc, StartRpc, w, 0, 0, &w->globalWA_);
}

bool RpcThr::StartRpcInPlace(void* arg) {
  // A connected binding's call is numbered and written here, as the RPC
  // thread would: its reply finds it registered. Connecting, handshakes and
  // local programs stay with the RPC thread.
  // A call cancelled already ends on the RPC thread, as its completion must.
  // Both are judged once, here: a cancel or a state change that comes later
  // must not end the call on this thread, which may hold its own locks. The
  // RPC thread ends such a call (the canceller's step, or the binding's
  // state as the call meets it), and posts its completion.
  auto* w = static_cast<RpcThrWorkArea*>(arg);
  if (w->binding->connectState() != RpcBinding::Connected) return false;
  if (w->canceller != nullptr && w->canceller->cancelled()) return false;
  PrepareStart(w);
  w->binding->NewCall(&w->rpcWA);
  return true;
}

void RpcThr::DrainDone(void* arg, int err) {
  // The drained data's call fails with the error recorded before the drain.
  auto* w = static_cast<RpcThrWorkArea*>(arg);
  (void)err;
  w->Wakeup(w->rpcWA.err);
}

void RpcThr::ReplyReady(void* arg, int err) {
  auto* w = static_cast<RpcThrWorkArea*>(arg);
  RpcWorkArea& wa = w->rpcWA;
  if (err != 0 || wa.moreToRead == 0) {
    w->Wakeup(err);
    return;
  }
  RpcBinding* b = wa.callBinding;
  uint32_t mtr = wa.moreToRead;
  if (RpcTraceLevel(0, 0) != 0) {
    uint32_t ip = b->LowestPeerIp();
    std::fprintf(stderr, "RPC: getdata: %d.%d.%d.%d:%d %d.%d mtr:%d\n", IpByte(ip, 0),
                 IpByte(ip, 1), IpByte(ip, 2), IpByte(ip, 3), b->port_, wa.programId,
                 wa.procedureId, mtr);
  }
  RpcCallContext* ctx = wa.context;
  wa.moreToRead = 0;
  int refused = 0;
  if (w->userIovSetupCB != nullptr) {
    refused = w->userIovSetupCB(w->userIovSetupArg, mtr, &w->outIovlen, &w->outIov);
  }
  if (refused == 0 && ComputeLenFromVecs(w->outIov, w->outIovlen) < mtr) refused = EPROTO;
  if (refused != 0) {
    // Refused or too long for the caller's vectors: drained, and the call
    // fails.
    wa.context = nullptr;
    b->ConsumeStaleOrFreeContext(ctx);
    w->Wakeup(refused);
    return;
  }
  wa.doneCB_ = nullptr;
  b->GetData(ctx, w->outIovlen, w->outIov, ReplyReady, w, &wa);
}

void RpcThr::ReplySent(void* arg, int err) { static_cast<RpcThrWorkArea*>(arg)->Wakeup(err); }
void RpcThr::GetDataReady(void* arg, int err) { static_cast<RpcThrWorkArea*>(arg)->Wakeup(err); }
void RpcThr::CloseBindingDone(void* arg, int err) {
  static_cast<RpcThrWorkArea*>(arg)->Wakeup(err);
}

int RpcThr::SendReply(RpcBinding* binding, RpcCallContext* ctx,
                      const google::protobuf::MessageLite* reply, int iovlen, iovec* iov) {
  RpcThrWorkArea* w = RpcThrWorkArea::AllocateWorkArea();
  w->binding = binding;
  w->context = ctx;
  w->rpcWA.replyMsg = const_cast<google::protobuf::MessageLite*>(reply);
  w->outIov = iov;
  w->outIovlen = iovlen;
  w->ScheduleOnServerThreadAndWait(StartReply);
  int err = w->rpcWA.err;
  RpcThrWorkArea::FreeWorkArea(w);
  return err;
}

void RpcThr::StartReply(void* arg, int /*err*/) {
  auto* w = static_cast<RpcThrWorkArea*>(arg);
  w->binding->SendReply(w->context, w->rpcWA.replyMsg, -1, nullptr, w->outIovlen, w->outIov,
                        ReplySent, w, &w->rpcWA);
}

int RpcThr::RejectCall(RpcBinding* binding, RpcCallContext* ctx) {
  RpcThrWorkArea* w = RpcThrWorkArea::AllocateWorkArea();
  w->binding = binding;
  w->context = ctx;
  w->ScheduleOnServerThreadAndWait(StartRejectCall);
  int err = w->rpcWA.err;
  RpcThrWorkArea::FreeWorkArea(w);
  return err;
}

void RpcThr::StartRejectCall(void* arg, int /*err*/) {
  auto* w = static_cast<RpcThrWorkArea*>(arg);
  w->binding->RejectCall(w->context);
  w->Wakeup(0);
}

int RpcThr::GetData(RpcBinding* binding, RpcCallContext* ctx, int outIovlen, iovec* outIov) {
  RpcThrWorkArea* w = RpcThrWorkArea::AllocateWorkArea();
  w->binding = binding;
  w->context = ctx;
  w->outIov = outIov;
  w->outIovlen = outIovlen;
  w->ScheduleOnServerThreadAndWait(StartGetData);
  int err = w->rpcWA.err;
  RpcThrWorkArea::FreeWorkArea(w);
  return err;
}

void RpcThr::StartGetData(void* arg, int /*err*/) {
  auto* w = static_cast<RpcThrWorkArea*>(arg);
  RpcWorkArea& wa = w->rpcWA;
  wa.iid_ = 0;
  wa.srcCpuQid_ = CpuQ_Rpc;
  wa.moreToRead = 0;
  wa.timeoutMillis_ = CallTimeoutMillis(w->binding);
  w->binding->GetData(w->context, w->outIovlen, w->outIov, GetDataReady, w, &wa);
}

int RpcThr::CloseBinding(RpcBinding* binding) {
  RpcThrWorkArea* w = RpcThrWorkArea::AllocateWorkArea();
  w->binding = binding;
  w->ScheduleOnServerThreadAndWait(StartCloseBinding);
  int err = w->rpcWA.err;
  RpcThrWorkArea::FreeWorkArea(w);
  return err;
}

void RpcThr::StartCloseBinding(void* arg, int /*err*/) {
  auto* w = static_cast<RpcThrWorkArea*>(arg);
  w->binding->CloseBinding(CloseBindingDone, w, &w->rpcWA);
}

void RpcThr::Dispatch(RpcBinding* binding, RpcCallContext* ctx) {
  RpcThrWorkArea* w = RpcThrWorkArea::AllocateWorkArea();
  w->binding = binding;
  w->context = ctx;
  Facade& f = F();
  MutexLock l(&f.dispMtx);
  if (f.dispTail == nullptr) {
    f.dispHead = w;
  } else {
    f.dispTail->next_ = w;
  }
  f.dispTail = w;
  if (f.dispThreadAvail > 0) f.dispCond.Signal();
}

RpcThrWorkArea* RpcThr::FetchNewCall() {
  Facade& f = F();
  MutexLock l(&f.dispMtx);
  f.dispThreadAvail++;
  while (f.dispHead == nullptr) f.dispCond.Wait(&f.dispMtx);
  RpcThrWorkArea* w = f.dispHead;
  f.dispHead = w->next_;
  if (f.dispHead == nullptr) f.dispTail = nullptr;
  w->next_ = nullptr;
  f.dispThreadAvail--;
  return w;
}

RpcCallContext* RpcThr::JavaFetchNewCall(RpcBinding** binding, uint16_t* programId,
                                         uint16_t* procedureId, uint32_t* msgLen,
                                         const uint8_t** msg) {
  RpcThrWorkArea* w = FetchNewCall();
  RpcCallContext* ctx = w->context;
  *binding = w->binding;
  *programId = static_cast<uint16_t>(ctx->program->programId_);
  *procedureId = ctx->procedureId;
  *msgLen = ctx->decryptedMsgLen;
  *msg = ctx->decryptedMsg;
  RpcThrWorkArea::FreeWorkArea(w);
  return ctx;
}

namespace {

// Set by the Java natives; read by dispatch threads given a machine.
constinit std::atomic<RpcThr::JvmAttachFunc> g_jvmAttach{nullptr};

}  // namespace

void RpcThr::SetJvmAttach(JvmAttachFunc attach) { g_jvmAttach.store(attach); }

void* RpcThr::DispatchThread(void* jvm) {
  void* env = nullptr;
  if (jvm != nullptr) {
    JvmAttachFunc attach = g_jvmAttach.load();
    if (attach != nullptr) env = attach(static_cast<JavaVM*>(jvm));
    if (env == nullptr) {
      std::fprintf(stderr, "****Cannot attach thread to JVM\n");
      std::_Exit(1);
    }
  }
  for (;;) {
    RpcThrWorkArea* w = FetchNewCall();
    RpcBinding* b = w->binding;
    RpcCallContext* ctx = w->context;
    RpcThrWorkArea::FreeWorkArea(w);
    if (env != nullptr) {
      ctx->program->RequestArrived(env, b, ctx, ctx->procedureId, ctx->decryptedMsgLen,
                                   ctx->decryptedMsg);
    } else {
      ctx->program->RequestArrived(b, ctx, ctx->procedureId, ctx->decryptedMsgLen,
                                   ctx->decryptedMsg);
    }
  }
  return nullptr;
}

}  // namespace tyrn::fs
