// The administration program (3001) that every RPC server serves: an
// outside tool reads and sets the server's RPC trace level, lists the
// engine's connections page by page and drops every connection to one peer
// address. The library serves it and never calls it.
//
// Each RpcServer exports one at construction (ExportAdminProgram) and keeps
// it for the life of the process. Requests come through CpuQ_Rpc, so the
// listing cache, its flags and the invalidation timer are touched only on
// the RPC thread and need no lock.
//
// Once the process holds a secure binding, the program answers only peers
// that authenticated and sockets from this host; the others are rejected as
// an unserved program would be. The listener of a client is plain and on
// every address, so otherwise any host could drop that client's servers.
#pragma once

#include <cstdint>

#include "fs/proto/rpcadminserver.pb.h"
#include "fs/rpc/dispatch_wa.h"
#include "fs/rpc/rpc_program.h"

namespace tyrn::fs {

class RpcServer;
struct RpcAdminWA;

// The answers the access rule needs from the engine and the security layer.
// The engine's own answers are the default; tests may install others.
class RpcAdminAccess {
 public:
  // Whether this process holds, or ever held, a secure binding (RPC thread).
  virtual bool ProcessHasSecureBinding() = 0;
  // Whether the peer of ctx authenticated on a secure binding (RPC thread).
  virtual bool PeerAuthenticated(const RpcCallContext& ctx) = 0;
  // Whether ctx came from this host: a local call or a socket whose peer is
  // loopback or one of the server's own addresses (RPC thread).
  virtual bool PeerOnThisHost(const RpcCallContext& ctx, const RpcServer& server) = 0;

 protected:
  ~RpcAdminAccess() = default;
};

// The engine's answers.
RpcAdminAccess* EngineAdminAccess();
// Replaces the answers (null restores the engine's); before requests arrive
// or from a test between calls. Returns the previous ones.
RpcAdminAccess* SetRpcAdminAccess(RpcAdminAccess* access);

class RpcAdminServer;

// The work area of the listing's invalidation timer; at most one timer is
// pending at a time, so the program keeps one.
struct RpcAdminTimerWA {
  RpcAdminServer* adminServer = nullptr;
  GlobalDispatchWA dispWA;
};

class RpcAdminServer : public RpcProgram {
 public:
  static constexpr uint32_t ProgramId = 3001;
  static constexpr int MaxConnectionsInReply = 1000;  // MAX_CONNECTIONS_IN_PROTOBUF
  static constexpr uint64_t ListingCacheMillis = 2000;

  explicit RpcAdminServer(RpcServer* server);

  void RequestArrived(RpcBinding* binding, RpcCallContext* ctx, uint16_t procedure,
                      uint32_t requestLen, const uint8_t* request) override;
  using RpcProgram::RequestArrived;

  // Appends to reply the cached connections from start on, at most count,
  // and sets hasmore and start of the reply. A start outside the cache adds
  // nothing.
  static void CopyNumConnections(QueryBindingsResponse* reply, const QueryBindingsResponse& cache,
                                 int start, int count);

 private:
  bool Admitted(const RpcCallContext& ctx) const;
  void DoTraceLevelProc(RpcAdminWA* wa, uint32_t len, const uint8_t* bytes);
  void QueryBindingsProc(RpcAdminWA* wa, uint32_t len, const uint8_t* bytes);
  void RemoveBindingProc(RpcAdminWA* wa, uint32_t len, const uint8_t* bytes);
  static void QueryBindingsProcDone(void* wa, int err);
  static void RemoveBindingProcDone(void* wa, int err);
  static void InvalidateQueryBindings(void* timerWA, int err);
  static void ReplySent(void* wa, int err);
  static void Reply(RpcAdminWA* wa, const google::protobuf::MessageLite& reply);

  bool iteratorInUse_ = false;
  bool iteratorValid_ = false;
  QueryBindingsResponse bindingsIterator_;
  RpcAdminTimerWA timerWA_;
  RpcServer* rs_;
};

// Creates the server's administration program and exports it on CpuQ_Rpc.
void ExportAdminProgram(RpcServer* server);

}  // namespace tyrn::fs
