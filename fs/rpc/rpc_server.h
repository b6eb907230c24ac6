// The receiving half of the RPC engine of one dispatcher instance and RPC
// server: listen sockets, the program table, the per-socket receive
// contexts, the host's addresses and names, subnet filters, the socket
// event loop and the loopback wake-up ("poke") of the RPC thread.
//
// The server is itself a program (the reserved id 1) that rejects calls of
// programs nobody serves. It is built on the thread that becomes its RPC
// thread and lives for the life of the process. Poke, ExportProgram,
// RunStepIfIdle and the address queries may be called from any thread; all
// else runs on the RPC thread (the accept thread only accepts and registers
// sockets), or in its place on a thread that holds the engine lock while
// the RPC thread waits on its sockets.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "fs/common/mutex.h"
#include "fs/rpc/dispatch_queue.h"
#include "fs/rpc/rpc_binding.h"
#include "fs/rpc/rpc_call_context.h"
#include "fs/rpc/rpc_program.h"

namespace tyrn::fs {

using FdListenCallback = int (*)(int fd);

class RpcServer : public RpcProgram, public RpcQueueWaker {
 public:
  static constexpr int MaxPorts = 4;
  static constexpr int MaxIps = RpcBinding::MaxIps;
  static constexpr int MaxSubnets = 4;
  static constexpr int ProgramTabSize = 11;
  static constexpr int ContextTabSize = 513;
  static constexpr int MaxEvents = 64;
  static constexpr int ListenBacklog = 3000;

  // clusterName may be null; traceFp null means standard error.
  RpcServer(bool separateRpcThread, const char* clusterName, bool populateHostNames, FILE* traceFp,
            int iid, int serverId);
  ~RpcServer() override;

  // --- Set-up (rpc_server.cc). ---
  int ListenOn(int port, bool isWellKnownServer);
  int Listen(int port, bool isONC, int portIdx);
  int IsListenSocket(int sock) const;
  bool ExportProgram(RpcProgram* program, int cpuQ) EXCLUDES(pokeMtx_);
  RpcProgram* LookupProgram(uint32_t programId);
  void Poke() override EXCLUDES(pokeMtx_);
  bool IsLocalIP(uint32_t ip) const;
  int GetLocalIpAddresses(uint32_t* ips, int max) const;
  int GetLocalHostnames(char*** names, int* count);
  bool HostNameExists(const char* name) const;
  static int ExtractSubnets(const char* text, uint32_t* prefix, uint8_t* shift, int capacity);
  static bool IpInGivenSubnets(uint32_t ip, const uint32_t* prefix, const uint8_t* shift,
                               int count);
  bool IpInAllowedSubnets(uint32_t ip) const;
  void InitWhiteList(const char* subnets);
  // Accepts ONC connections only from these subnets (default loopback);
  // cb(arg, 0) runs once they are in place.
  void AcceptONCRequestsOnlyFrom(const char* subnets, CallbackFunc cb, void* arg, RpcWorkArea* wa);
  uint16_t portONC() const { return portONC_; }
  void ClearPoked() EXCLUDES(pokeMtx_);

  // --- Event loop (rpc_server_epoll.cc). ---
  int AddSocketToListen(int sock);
  int AddSocketToConnect(int sock, uint16_t port);
  int MarkSocketConnected(int sock, uint16_t port);
  int AddSocketToWrite(int sock, bool keepRead, uint16_t port);
  int RemoveSocketFromWrite(int sock, bool keepRead, uint16_t port);
  int StopReadNotify(int sock, bool keepWrite, uint16_t port);
  int ResumeReadNotify(int sock, bool keepWrite, uint16_t port);
  void RemoveSocketFromListen(int sock);
  void AddSocketToRead(int /*sock*/, uint16_t /*port*/) {}
  void AcceptNewConnection(int sock, uint16_t port, const uint32_t* prefix, const uint8_t* shift,
                           int n);
  int AddOncSocketToListen(int sock);
  int ListenOnUdpSocket(int sock);
  // Watches one more descriptor on the RPC thread; cb(fd) runs when it is
  // readable, and a non-zero result stops the watch and closes it.
  void WatchOtherFd(int fd, FdListenCallback cb);
  void AcceptRequests();
  static void* AcceptThread(void* server);
  void Runner();
  // Makes the calling thread this server's RPC thread (its queue, slabs and
  // call timer), as Runner does first.
  void EnterRpcThread();
  // One pass of the event loop: the dispatch queue, then one wait on the
  // sockets (without waiting when mayWait is false) and their events.
  // False when it found neither queued work nor an event. RPC thread only;
  // it holds the engine lock for the pass except while it waits.
  bool RunOnce(bool mayWait) EXCLUDES(engineMtx_);
  // Runs step(arg) on the calling thread in place of the RPC thread when
  // that thread waits on its sockets with nothing queued, so that the step
  // keeps its place after every earlier post and costs no wake-up. The step
  // returns false when it did nothing, and must neither wait for the RPC
  // thread nor depend on running on it (completions it ends are posted to
  // their queues). False, with the step not run, when the RPC thread is busy
  // or work is queued for it: the caller posts the step then.
  bool RunStepIfIdle(bool (*step)(void* arg), void* arg) EXCLUDES(engineMtx_);
  // While a caller watches for the outcome of its call, the RPC thread
  // looks at its sockets without sleeping, so that the reply costs it no
  // wake-up either. Each WatchStart is ended by one WatchEnd.
  void WatchStart();
  void WatchEnd();
  static void* Thread(void* server);
  void Run(bool unused);

  // --- Reception (rpc_receive.cc, rpc_validate.cc). ---
  int DataArrived(int sock, uint16_t portTag);
  bool ValidateRpcHeader(RpcCallContext* ctx, int sock);
  bool ValidateRequest(RpcCallContext* ctx, int sock, uint16_t portTag);
  bool IsReplayAttack(RpcCallContext* ctx);

  // --- Contexts (rpc_call_context.cc). ---
  RpcCallContext* LookupOrCreateContext(int sock);
  void DisassociateContextFromSocket(RpcCallContext* ctx);
  void RemoveContextForSocket(int sock);
  int CloseSocket(int sock, RpcCallContext* ctx, int err);
  int ReadAndChangeState(int sock, RpcCallContext* ctx, uint8_t* buf, uint32_t size,
                         RpcCallContext::States next);
  int ReadvAndChangeState(int sock, RpcCallContext* ctx, RpcWorkArea* wa, uint32_t size,
                          RpcCallContext::States next);

  // --- Dispatch and local calls (rpc_dispatch_call.cc). ---
  void DispatchNewCall(RpcCallContext* ctx, RpcBinding::Connection* conn);
  static void DefaultNewCallDispatcher(void* ctx, int err);
  static void RejectUnknownPrograms(RpcBinding* binding, RpcCallContext* ctx);
  void LocalRequest(RpcBinding* binding, RpcWorkArea* wa);
  int FlattenMsgIntoContext(RpcCallContext* ctx, const google::protobuf::MessageLite* msg,
                            int iovlen, const iovec* iov);
  void LocalReply(RpcBinding* binding, RpcCallContext* ctx, RpcWorkArea* replyWA);

  int trace() const { return trace_.load(std::memory_order_relaxed); }
  void setTrace(int level) { trace_.store(level & 0x3FFF, std::memory_order_relaxed); }
  FILE* traceFp() const { return traceFp_; }
  int iid() const { return iid_; }
  int serverId() const { return serverId_; }
  bool doVmSplice() const { return doVmSplice_; }
  int numLocalIps() const { return numLocalIps_; }
  uint16_t port(int i) const { return ports_[i]; }

 private:
  void FindLocalAddresses(bool populateHostNames);
  int EpollCtl(int op, int sock, uint32_t events, uint16_t port, const char* label);
  bool AcceptOne(int listenSock, uint16_t port, const uint32_t* prefix, const uint8_t* shift);
  bool PokeOnce() REQUIRES(pokeMtx_);
  bool RunOnceLocked(bool mayWait) REQUIRES(engineMtx_);
  // Reception steps (rpc_receive.cc); each returns what DataArrived returns
  // or kGoOn to carry on with the context's new state.
  int OnTotalLen(int sock, RpcCallContext* ctx);
  int OnHeaderAndRequest(int sock, RpcCallContext* ctx, uint16_t portTag);
  int OnValidRequest(int sock, RpcCallContext* ctx, uint16_t portTag);
  int OnAuthnFailed(int sock, RpcCallContext* ctx, uint16_t portTag);
  int OnONCHeader(int sock, RpcCallContext* ctx);
  // Takes a private copy of the ONC subnets when they were replaced.
  void PickUpONCSubnets(uint32_t* prefix, uint8_t* shift);
  RpcBinding::Connection* IncomingConnection(RpcCallContext* ctx, int sock, uint16_t portTag);

  bool doVmSplice_ = true;
  int iid_;
  int serverId_;
  int numLocalIps_ = 0;
  int socks_[MaxPorts] = {-1, -1, -1, -1};
  std::atomic<int> sockONC_{-1};
  int otherListenFd_ = -1;
  uint16_t ports_[MaxPorts] = {};
  std::atomic<uint16_t> portONC_{0};
  std::atomic<int> numPorts_{0};
  std::atomic<int> trace_{0};
  std::atomic<bool> poked_{false};
  std::atomic<int> watchers_{0};
  std::atomic<bool> sleeping_{false};
  Mutex pokeMtx_;
  // Held by whoever runs engine steps: the RPC thread, except while it
  // waits on its sockets, or a caller in RunStepIfIdle.
  Mutex engineMtx_;
  bool running_ GUARDED_BY(engineMtx_) = false;
  int wakeupSock_ GUARDED_BY(pokeMtx_) = -1;
  int pokeBackoffMillis_ GUARDED_BY(pokeMtx_) = 0;
  FdListenCallback fdListenCallback_ = nullptr;
  bool separateRpcThread_;
  pthread_t mytid_ = {};
  pthread_t acceptTid_ = {};
  int epollFd_ = -1;
  int epollAcceptFd_ = -1;
  std::atomic<RpcProgram*> programs_[ProgramTabSize] = {};
  RpcCallContext* ctxTab_[ContextTabSize] = {};
  uint32_t ip_[MaxIps] = {};
  char hostnameBuf_[MaxIps][64] = {};
  char* hostnames_[MaxIps] = {};
  int nHostnames_ = 0;
  uint32_t subnetPrefix_[MaxSubnets] = {};
  uint8_t subnetShift_[MaxSubnets] = {};
  int whitelistLen_ = 0;
  uint32_t* whitelistPrefix_ = nullptr;
  uint8_t* whitelistShift_ = nullptr;
  FILE* traceFp_;
  // Written by AcceptONCRequestsOnlyFrom, then flagged; each loop copies.
  uint32_t acceptSubnetPrefix_[MaxSubnets] = {};
  uint8_t acceptSubnetShift_[MaxSubnets] = {};
  std::atomic<bool> acceptSubnetChanged_{false};
};

// Adds an accepted socket to an RPC thread's event set for reading.
int AddSocketForReadEvents(int iid, int epollFd, int sock, uint16_t port);
// Opens a TCP socket to ip:port; 0 or an errno.
int ConnectTo(int iid, int serverId, uint32_t ip, uint16_t port, int* sock, bool dontBlock);
// Applies the engine's keep-alive settings to sock.
void StartKeepalive(int iid, int sock);

}  // namespace tyrn::fs
