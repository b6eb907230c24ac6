// The blocking face of the RPC engine, for threads that own no dispatcher
// queue: application threads of the file, table and stream clients, and
// Java threads. It starts the engine once per process (one RPC server:
// instance 0, server 0) and turns asynchronous calls into blocking ones:
// the request is posted to the RPC thread and the caller sleeps until the
// outcome is known. Any thread may call any of these.
#pragma once

#include <semaphore.h>
#include <sys/uio.h>

#include <atomic>
#include <chrono>
#include <cstdint>

#include "fs/common/mutex.h"
#include "fs/rpc/rpc_work_area.h"

namespace google::protobuf {
class MessageLite;
}

// As jni.h declares it for C++, so that both headers may be included.
struct JavaVM_;
typedef JavaVM_ JavaVM;

namespace tyrn::fs {

class RpcBinding;
class RpcCallContext;
class RpcCanceller;
class RpcProgram;

// One blocking operation in progress; kept on a free list, never freed.
struct RpcThrWorkArea {
  static RpcThrWorkArea* AllocateWorkArea();
  static void FreeWorkArea(RpcThrWorkArea* w);
  RpcThrWorkArea() { sem_init(&done_, 0, 0); }
  RpcThrWorkArea(const RpcThrWorkArea&) = delete;
  RpcThrWorkArea& operator=(const RpcThrWorkArea&) = delete;
  ~RpcThrWorkArea() { sem_destroy(&done_); }
  // Posts step to the RPC queue and sleeps until Wakeup.
  void ScheduleOnServerThreadAndWait(CallbackFunc step);
  // Starts the filled call and sleeps until Wakeup.
  void StartCallAndWait();
  void Wakeup(int err);

  RpcBinding* binding = nullptr;
  RpcWorkArea rpcWA;
  RpcProgram* rpcProgram = nullptr;
  iovec* outIov = nullptr;
  int outIovlen = 0;
  // The caller's own reply-data hook, kept apart from the engine's.
  RpcIovSetupCallback userIovSetupCB = nullptr;
  void* userIovSetupArg = nullptr;
  RpcCallContext* context = nullptr;
  RpcCanceller* canceller = nullptr;  // may end the call early
  // The completion of a call that nobody waits for (RpcThr::StartRequest).
  CallbackFunc asyncDone = nullptr;
  void* asyncDoneArg = nullptr;
  GlobalDispatchWA globalWA_;
  // Posted once per operation: the caller sleeps on it, and a post that
  // finds nobody asleep costs no system call.
  sem_t done_;
  std::atomic<bool> ready_{false};
  RpcThrWorkArea* next_ = nullptr;
};

class RpcThr {
 public:
  // Starts the engine once. The listen port (> 0), the negative error of
  // the listen attempt, or `port` itself when the engine already runs.
  static int Initialize(int port, const char* clusterName, int numThreads, JavaVM* jvm,
                        bool populateHostNames);
  static int Initialize(int port, const char* clusterName, int numThreads, int numPrograms,
                        const int* progIds, bool populateHostNames);
  static bool ExportProgram(RpcProgram* program);
  static int GetLocalIpAddresses(uint32_t* ips, int len);
  static int GetLocalHostnames(char*** names, int* count);

  // One call. The reply's data goes into outIov, or into the vectors the
  // callback supplies once the data length is known. 0 or an error number;
  // ECANCELED when `canceller` ended it or was cancelled before.
  static int SendRequest(RpcBinding* binding, uint16_t programId, uint16_t procedureId,
                         const google::protobuf::MessageLite* request, int inIovlen, iovec* inIov,
                         google::protobuf::MessageLite* response, int outIovlen, iovec* outIov,
                         RpcIovSetupCallback callback = nullptr, void* callbackArg = nullptr,
                         RpcCanceller* canceller = nullptr);
  // One call that nobody waits for: *call is set before it starts, and
  // done(doneArg, 0) runs on the RPC thread once it ended, where it must
  // neither block nor end calls (it hands the reply on). EndRequest, on any
  // thread after done, returns what SendRequest would have returned and
  // frees the call. False, with nothing started and done not run, when
  // `canceller` was cancelled.
  static bool StartRequest(RpcThrWorkArea** call, RpcBinding* binding, uint16_t programId,
                           uint16_t procedureId, const google::protobuf::MessageLite* request,
                           google::protobuf::MessageLite* response, RpcIovSetupCallback callback,
                           void* callbackArg, RpcCanceller* canceller, CallbackFunc done,
                           void* doneArg);
  static int EndRequest(RpcThrWorkArea* call);
  // Lets the calling thread's later blocking calls watch for their outcome
  // for `watch` before they sleep, a few such threads at a time. For
  // threads that hand each outcome on at once, where a reply that comes
  // soon then costs no wake-up of the waiter. With `engineWatches`, the
  // engine that reads the reply looks at its sockets without sleeping
  // for as long, so that the reply costs it no wake-up either: for a
  // thread of few calls, each on the path to its caller.
  static void WatchBeforeSleeping(std::chrono::microseconds watch, bool engineWatches);
  // The watch of WatchBeforeSleeping for the calls that the calling thread
  // makes while it lives; the thread's own watch comes back after it.
  class ScopedWatch {
   public:
    ScopedWatch(std::chrono::microseconds watch, bool engineWatches);
    ~ScopedWatch();
    ScopedWatch(const ScopedWatch&) = delete;
    ScopedWatch& operator=(const ScopedWatch&) = delete;

   private:
    std::chrono::microseconds watch_;
    bool engineWatches_;
  };
  // One call whose reply message comes back as bytes through envCB.
  static int SendRequestForBytes(RpcBinding* binding, uint16_t programId, uint16_t procedureId,
                                 const google::protobuf::MessageLite* request, int inIovlen,
                                 iovec* inIov, JavaEnvAllocCallback envCB, void* envCBArg);
  static int SendReply(RpcBinding* binding, RpcCallContext* ctx,
                       const google::protobuf::MessageLite* reply, int iovlen, iovec* iov);
  static int RejectCall(RpcBinding* binding, RpcCallContext* ctx);
  // 0 when the call's data are in outIov; after an error ctx is gone.
  static int GetData(RpcBinding* binding, RpcCallContext* ctx, int outIovlen, iovec* outIov);
  static int CloseBinding(RpcBinding* binding);
  // Blocks until an incoming call of an exported program is queued.
  static RpcThrWorkArea* FetchNewCall();
  static RpcCallContext* JavaFetchNewCall(RpcBinding** binding, uint16_t* programId,
                                          uint16_t* procedureId, uint32_t* msgLen,
                                          const uint8_t** msg);
  // Dispatch routine of exported programs (RPC thread).
  static void Dispatch(RpcBinding* binding, RpcCallContext* ctx);
  // The listen port of the running engine, 0 before it runs.
  static int Port();
  // Set by the Java natives before start-up: attaches a dispatch thread to
  // the Java machine as a daemon and returns its environment, or null
  // (the process then exits). Threads given a machine call the programs'
  // RequestArrived with that environment first.
  using JvmAttachFunc = void* (*)(JavaVM* jvm);
  static void SetJvmAttach(JvmAttachFunc attach);

 private:
  friend struct RpcThrWorkArea;
  static int InternalInitialize(int port, const char* clusterName, int numThreads, JavaVM* jvm,
                                int numPrograms, const int* progIds, bool populateHostNames);
  static void* ServerThread(void* startup);
  static void* DispatchThread(void* jvm);
  static void StartRpc(void* w, int err);
  // Starts the call on the calling thread when the RPC thread is idle and
  // the binding connected, else posts it to the RPC thread.
  static void StartOrPostRpc(RpcThrWorkArea* w);
  static bool StartRpcInPlace(void* w);
  static void StartReply(void* w, int err);
  static void StartRejectCall(void* w, int err);
  static void StartGetData(void* w, int err);
  static void StartCloseBinding(void* w, int err);
  static void ReplyReady(void* w, int err);
  // The completions of SendReply, GetData and CloseBinding: each wakes the
  // caller with its error.
  static void ReplySent(void* w, int err);
  static void GetDataReady(void* w, int err);
  static void CloseBindingDone(void* w, int err);
  static void DrainDone(void* w, int err);
};

}  // namespace tyrn::fs
