// A binding: the engine's handle of one peer server, one port reached
// through up to 12 IPv4 addresses, each with its own TCP connection.
//
// Bindings are shared by all callers of a dispatcher instance and RPC server
// and live for the life of the process. Callers get one with GetBindingTo
// (any thread) and start calls with SendRequest (any dispatcher thread) or
// RpcThr::SendRequest (any thread). Everything else runs on the RPC thread
// of the binding's instance and server. Addresses are 32-bit numbers with
// the first octet most significant.
#pragma once

#include <sys/uio.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "fs/common/mutex.h"
#include "fs/proto/security.pb.h"
#include "fs/rpc/dispatch_wa.h"
#include "fs/rpc/rpc_work_area.h"

namespace google::protobuf {
class MessageLite;
}

namespace tyrn::fs {

class RpcHeader;
class RpcCallContext;
class RpcProgram;
class RpcBindingInstance;
class QueryBindingsResponse;
struct BlacklistWA;

class RpcBinding {
 public:
  enum ConnectState : uint8_t {
    Disconnect = 0,
    Connecting = 1,
    Connected = 2,
    Failed = 3,
    Unusable = 4,
    BlackList = 5,
    Authenticating = 6,
    Local = 7,
    Program = 8,
  };

  static constexpr int MaxIps = 12;
  static constexpr int MaxTimeout = 300;
  static constexpr int BindingTabSize = 513;
  static constexpr int CallsTabSize = 513;

  // One TCP connection of a binding, to one peer address.
  struct Connection {
    uint32_t ip_ = 0;
    ConnectState connectState_ = Disconnect;
    bool readDataMode_ = false;
    bool writeNotifyEnabled_ = false;
    bool readNotifyDisabled_ = false;
    bool wellKnownConnection_ = false;
    bool corked_ = false;
    bool sentRequest_ = false;
    bool knowPeerId_ = false;
    bool authenticated_ = false;
    uint32_t myConnId_ = 0;
    uint32_t peerConnId_ = 0;
    uint64_t sequence_ = 0;
    uint64_t lastSeenSequence_ = 0;
    int sock_ = -1;
    int pipeFd_[2] = {0, 0};
    RpcWorkArea* xmitQ_ = nullptr;
    RpcCallContext* callContext_ = nullptr;
    RpcWorkArea* getdataWA_ = nullptr;
    RpcBinding* binding_ = nullptr;
    Connection* hnext_ = nullptr;
    Connection* wkNext_ = nullptr;
    bool doVmSplice_ = false;

    int index() const;
    // ip_ (taken from the socket when still 0) << 32 | the binding's port.
    uint64_t GetPeer();

    // Transmission (rpc_send.cc).
    int InitiateCall(RpcWorkArea* wa);
    int SendOne(RpcWorkArea* wa);
    int SendOneRequest(RpcWorkArea* wa);
    // Connection life (rpc_connection.cc).
    void NotifyConnected(int err);
    void NotifyReadyToWrite(int err);
    int CreatePipes();
    void ClosePipes();
    int64_t ConnWriteViaSplice(RpcWorkArea* wa, bool* continueSending);
    void ClearReadDataMode();
    // Loss (rpc_close.cc).
    void CloseConnection(int err, bool lockTaken);
    // Listing (rpc_listing.cc).
    void Write2Protobuf(QueryBindingsResponse* resp);
  };

  // Per-try time-out in seconds and connect time-out in milliseconds (0 = the
  // per-try one); any thread may change them at any time.
  static std::atomic<int> timeoutSeconds_;
  static std::atomic<int> connectTimeoutMillis_;
  static std::atomic<int> numInstances_;

  RpcBinding();
  RpcBinding(const RpcBinding&) = delete;
  RpcBinding& operator=(const RpcBinding&) = delete;
  // Zeroes the binding for reuse (the free list re-runs this).
  void Reset();

  // --- Finding bindings (rpc_binding_table.cc); any thread. ---
  static RpcBinding* GetBindingTo(int count, const uint32_t* ips, uint16_t port,
                                  uint16_t listenPort, uint32_t natIp, bool isAnon,
                                  const char* clusterName, int keyType, bool copyClusterName,
                                  bool isSecure, int serverId);
  void SetUnusable(bool lockTaken);

  // --- Calls (rpc_call.cc). ---
  // Starts an asynchronous call from a dispatcher thread; doneCB(cbArg, err)
  // runs on the caller's queue when it ends. Bit 15 of procedureId asks that
  // the call never be timed out.
  void SendRequest(uint16_t programId, uint16_t procedureId,
                   const google::protobuf::MessageLite* requestMsg, int sendfileFd,
                   uint8_t* sendfileBaseAddr, int iovlen, iovec* iov, int timeoutSeconds,
                   google::protobuf::MessageLite* replyMsg, CallbackFunc relCB, CallbackFunc doneCB,
                   void* cbArg, RpcWorkArea* wa);
  // RPC thread from here on.
  void NewCall(RpcWorkArea* wa);
  static void NewCallCB(void* wa, int err);
  void ConnectToPeer(RpcWorkArea* wa, int err);
  void StartCall(RpcWorkArea* wa);
  // Queues a call or reply until the binding connects.
  void AppendToConnectWait(RpcWorkArea* wa);
  void XmitOnAnyConnection(RpcWorkArea* wa, bool enqueueAtHead);
  void NewReply(RpcWorkArea* wa);
  static void NewReplyCB(void* wa, int err);

  // --- Frames (rpc_format.cc). ---
  int FormatMsg(RpcWorkArea* wa, bool isRequest, bool doNotTimeout, bool isAuthRequest,
                bool firstRequest, const Key* key, uint16_t programId, uint16_t procedureId,
                uint32_t callId, uint32_t epoch, uint64_t sequence, uint32_t connId,
                const google::protobuf::MessageLite* msg, const uint8_t* serializedMsg,
                uint32_t serializedMsgLen, int iovlen, const iovec* iov, bool* closeConnections,
                bool doVmSplice, int srcSock);
  static int SplitVec(uint8_t* base, size_t length, iovec pieces[3]);
  static uint32_t GetGetdataLen(const RpcCallContext* ctx);

  // --- Matching, completion, time-outs (rpc_match.cc, rpc_timer.cc). ---
  void SaveCallWA(RpcWorkArea* wa);
  RpcWorkArea* RetrieveCallWA(uint32_t callId, uint32_t callEpoch);
  RpcWorkArea* RetrieveAllCallWA();
  RpcWorkArea* RetrieveAllPendingCallWA(Connection* conn);
  bool IsRetrieved(RpcWorkArea* wa);
  static void CallAllCBs(RpcWorkArea* wa, int err);
  static void StartCallTimer(int serverId);
  void TimeoutCall(RpcWorkArea* wa);
  // A reply frame whose header was validated; returns what DataArrived
  // returns for it.
  int HandleReply(RpcCallContext* ctx, Connection* conn);

  // --- Connections (rpc_connection.cc). ---
  void AddConnectionToSocketTab(Connection* c);
  void RemoveConnectionFromSocketTab(Connection* c);
  static Connection* LookupConnection(int iid, int serverId, int sock);
  void SetConnected(Connection* c);
  void ProcessConnected(Connection* c);
  static void ProcessConnectedCB(void* connectionWA, int err);
  void UnplugReads(Connection* c);
  // Flow control of incoming calls: nothing to stop in this engine.
  void StopIncomingRpcs(RpcCallContext* /*ctx*/) {}
  // Called by the security layer when the handshake on c succeeded.
  void MarkAuthenticated(Connection* c);

  // --- Incoming bindings and peers (rpc_incoming.cc). ---
  static Connection* CreateAnon(int sock, uint32_t ip, uint16_t listenPort, int serverId,
                                bool isONC);
  static Connection* FindExistingOrCreateAnon(const RpcHeader* hdr, int sock, uint16_t listenPort,
                                              int keyType, int serverId, bool ticketOpened);
  // A connection whose first request presents an opened ticket of `uid`
  // and names session key `key` joins the incoming secure binding that
  // agreed that key with that user through `listenPort`; null when none did
  // or it has no room.
  static Connection* JoinSessionPeer(const Key& key, uint32_t uid, int sock, uint16_t listenPort,
                                     int serverId);
  void VerifyBinding(const uint32_t* ips, int numIps, const char* clusterName);
  static RpcBinding* GetLocalBindingTo(RpcProgram* prog);
  uint32_t LowestPeerIp();
  uint64_t GetPeer();
  static void GetPeer(int sock, uint32_t* ip, uint16_t* port);
  static uint32_t GetPeerIp(int sock);

  // --- Serving (rpc_reply.cc). ---
  // The caller runs on a dispatcher queue, where its completion arrives;
  // threads without one use RpcThr.
  void SendReply(RpcCallContext* ctx, const google::protobuf::MessageLite* reply, int srcFd,
                 uint8_t* srcBaseAddr, int iovlen, iovec* iov, CallbackFunc cb, void* arg,
                 RpcWorkArea* wa);
  void SendSerializedReply(RpcCallContext* ctx, const uint8_t* msg, uint32_t len, int iovlen,
                           iovec* iov, CallbackFunc cb, void* arg, RpcWorkArea* wa);
  void RejectCall(RpcCallContext* ctx, uint16_t code, bool encrypt);
  void RejectCall(RpcCallContext* ctx) { RejectCall(ctx, kRejectUnknown, true); }
  // Reads the call's data into the vectors, which must hold all of it. A
  // read that fails gives the call back: the caller does nothing more with
  // ctx.
  void GetData(RpcCallContext* ctx, int iovlen, iovec* iov, CallbackFunc cb, void* arg,
               RpcWorkArea* wa);
  void GetDataStart(RpcWorkArea* wa);
  static void GetDataCB(void* wa, int err);
  void ReleaseResources(RpcCallContext* ctx, CallbackFunc cb, void* arg, RpcWorkArea* wa);
  // Throws away the data of a context still waiting on its socket (and,
  // when resume, lets reception do so now), or frees the context.
  void ConsumeStaleOrFreeContext(RpcCallContext* ctx, bool resume = true);
  void CloseIncomingConnection(RpcCallContext* ctx, CallbackFunc cb, void* arg, RpcWorkArea* wa);
  // Answers an ONC call: the vectors hold the complete reply record.
  void SendONCReply(RpcCallContext* ctx, int srcFd, uint8_t* srcBaseAddr, int iovlen, iovec* iov,
                    CallbackFunc cb, void* arg, RpcWorkArea* wa);
  void OncReply(RpcWorkArea* wa, int err);

  // --- Listing and removal (rpc_listing.cc). ---
  static void QueryBindings(QueryBindingsResponse* resp, uint32_t host, CallbackFunc cb, void* arg,
                            RpcWorkArea* wa, int serverId);
  static void RemoveConnFromBinding(uint32_t host, CallbackFunc cb, void* arg, RpcWorkArea* wa,
                                    int serverId);
  void Write2Protobuf(QueryBindingsResponse* resp);

  // --- Loss and close (rpc_close.cc). ---
  void CloseAllConnections(int err);
  void CloseBinding(int err, bool lockTaken);
  // From any queue: closes the binding's connections; cb(arg, 0) runs on
  // the caller's queue.
  void CloseBinding(CallbackFunc cb, void* arg, RpcWorkArea* wa);
  static void CloseBindingInRpc(void* wa, int err);
  void DeInit();

  // --- Keys, for any thread; each hands out a copy. ---
  // False when the binding has no session key.
  bool GetSessionKey(Key* out) const EXCLUDES(keyMtx_);
  void SetSessionKey(const Key* key) EXCLUDES(keyMtx_);
  bool GetTicketAndKey(TicketAndKey* out) const EXCLUDES(keyMtx_);
  void SetTicketAndKey(const TicketAndKey& tk) EXCLUDES(keyMtx_);
  bool HasTicket() const EXCLUDES(keyMtx_);
  std::unique_ptr<Key> TakeSessionKey() EXCLUDES(keyMtx_);

  // --- Tickets, refresh and blacklist (ticket_refresh.cc, rpc_blacklist.cc). ---
  // RPC thread, caller holds the registry's wkBindingMtx (which guards the
  // cluster name): fetches the cluster's ticket when the binding has none or
  // `overwrite`; on failure the binding keeps what it had.
  void InitTicketAndKey(bool overwrite) EXCLUDES(keyMtx_);
  // A copy of the user key of the binding's ticket (empty when the ticket
  // has none); false without a ticket.
  bool GetUserKey(Key* out) const EXCLUDES(keyMtx_);
  // Dispatch callback for the RPC queue: presents fresh tickets to every
  // connected well-known peer of one instance and server; `arg` is an
  // UpdateAllBindingWA, whose cb runs when all have answered.
  static void RefreshTicketOnAllBinding(void* arg, int err);
  // Lists users (their times in ms since the epoch; the arrays live until
  // cb runs on the caller's queue) on the RPC thread of serverId, and closes
  // the incoming connections whose peer ticket is now refused. 22 for a
  // serverId outside 0-3.
  static int BlacklistUsersAndCloseConnections(uint32_t* uids, uint64_t* blacklistTimes,
                                               int numUids, bool reinitBlacklist, CallbackFunc cb,
                                               void* cbarg, BlacklistWA* wa, int serverId);
  // The same on copies of the arrays, without a completion.
  static int BlacklistUsersAndCloseConnections(uint32_t* uids, uint64_t* blacklistTimes,
                                               int numUids, bool reinitBlacklist, int serverId);
  static int RemoveFromBlacklist(uint32_t* uids, int numUids, int serverId);
  // RPC thread of serverId: closes, with 103, every connection of the
  // instance whose peer presented a ticket the blacklist refuses.
  static void CloseBlacklistedConnections(int iid, int serverId);

  ConnectState connectState() const { return connectState_.load(std::memory_order_acquire); }
  void setConnectState(ConnectState s) { connectState_.store(s, std::memory_order_release); }
  int numIps() const { return numIps_.load(std::memory_order_acquire); }
  Connection* conn(int i) { return &peer_[i]; }
  RpcBindingInstance* rbi() const;

  static constexpr uint16_t kRejectUnknown = 2;
  static constexpr uint16_t kRejectAuthFailure = 3;

  // Kept for the binding's user; the engine never reads them.
  uint16_t serverIdx = 0;
  uint64_t lastFailureTime = 0;

  std::atomic<uint32_t> lowestIp_{0};
  uint32_t epoch_ = 0;
  uint32_t nextConnId_ = 0;
  uint16_t port_ = 0;
  uint16_t listenPort_ = 0;
  // Written on the RPC thread; read by peer queries on any thread.
  std::atomic<uint8_t> ipsConnected_{0};
  bool isONC_ = false;
  bool newIpsDropped_ = false;
  bool peerLocal_ = false;
  uint8_t nextXmitPeer_ = 0;
  uint8_t cpuQ_ = 0;
  uint8_t iid_ = 0;
  uint32_t serverId_ = 0;
  std::atomic<bool> anon_{false};
  // Set from any thread (the Java natives); read by the RPC thread.
  std::atomic<uint8_t> doNotTimeout_{0};
  uint8_t failAllOnTimeout_ = 0;
  std::atomic<uint8_t> allowImpersonation_{0};
  uint8_t secure_ = 0;
  uint8_t ticketRefresh_ = 0;
  uint32_t natIp_ = 0;
  uint32_t nextCallId_ = 0;
  Connection peer_[MaxIps];
  RpcWorkArea* chead_ = nullptr;
  RpcWorkArea* ctail_ = nullptr;
  RpcBinding* nextFree_ = nullptr;
  RpcWorkArea* xmitHead_ = nullptr;
  RpcWorkArea* xmitTail_ = nullptr;
  int keyType_ = 1;
  // Written under wkBindingMtx of the registry; read on the RPC thread.
  std::unique_ptr<char[]> clusterName_;
  // Security state of the authentication layer (RPC thread), except the
  // two fields under keyMtx_, which callers read through copies.
  std::unique_ptr<Ticket> ticketObtained_;
  std::unique_ptr<Key> unusedSessionKey_;
  std::unique_ptr<Key> prevSessionKey_;
  std::unique_ptr<Key> nextSessionKey_;
  uint64_t renewalEra_ = 0;
  uint32_t keyNum_ = 0;

 private:
  friend class RpcBindingInstance;
  // Caller holds wkBindingMtx of the registry.
  void AppendAddress(uint32_t ip, bool wellKnown);
  void FailQueues(RpcWorkArea* calls, int err);

  std::atomic<ConnectState> connectState_{Disconnect};
  std::atomic<uint8_t> numIps_{0};
  mutable Mutex keyMtx_;
  std::unique_ptr<Key> sessionKey_ GUARDED_BY(keyMtx_);
  std::unique_ptr<TicketAndKey> ticketAndKeyToUse_ GUARDED_BY(keyMtx_);
};

// Work item that carries "this connection became usable" to the RPC queue.
struct ConnectionWA {
  uint32_t epoch = 0;
  RpcBinding::Connection* conn = nullptr;
  GlobalDispatchWA globalWA;
  ConnectionWA* next = nullptr;
};

// The packed endpoint of an address and port.
inline uint64_t PackEndpoint(uint32_t ip, uint16_t port) {
  return (static_cast<uint64_t>(ip) << 32) | port;
}

}  // namespace tyrn::fs
