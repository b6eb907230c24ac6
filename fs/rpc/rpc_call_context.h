// The receive context of one frame, and of a request while its program
// handles it. Reception fills it from a socket, validation adds the plain
// header and request, dispatch adds the caller's identity, and the program
// keeps it until it replies, rejects or releases the call.
//
// Contexts are pooled per (instance, server); the pools are the only part
// shared between threads and are locked per slot. A context in a server's
// socket table belongs to the RPC thread.
#pragma once

#include <cstdint>
#include <memory>

#include "fs/proto/rpcheader.pb.h"
#include "fs/proto/security.pb.h"
#include "fs/rpc/dispatch_wa.h"
#include "fs/rpc/rpc_binding.h"

namespace tyrn::fs {

class RpcProgram;

class RpcCallContext {
 public:
  enum States : uint8_t {
    Init = 0,
    ReadingTotalLen = 1,
    HaveTotalLen = 2,
    ReadingWholeMsg = 3,
    HaveWholeMsg = 4,
    ReadingHdrAndRequest = 5,
    HaveHdrAndRequest = 6,
    ReadingHdr = 7,
    HaveHdr = 8,
    ReadingRequest = 9,
    HaveRequest = 10,
    WaitingForDataRead = 12,
    InitiatedDataRead = 13,
    DataReadStarted = 14,
    ReadingData = 15,
    HaveData = 16,
    ReadingONCLen = 17,
    HaveONCLen = 18,
    ReadingONCHeader = 19,
    HaveONCHeader = 20,
    HaveONCPacket = 21,
    ConsumeStale = 22,
    ConsumedOneStaleSegment = 23,
    CallFailed = 24,
    AuthnFailed = 25,
    AuthnFailedConsumeMore = 26,
    AuthnFailedRejectCall = 27,
  };

  static constexpr int TmpAreaLen = 1536;
  static constexpr int TyrnRpcMsgLen = 256;

  // A reset context from the pool of (iid, serverId), not in any table.
  static RpcCallContext* Alloc(int iid, int serverId);
  // Back to its pool; releases owned buffers and the ticket. Any thread.
  void Free();
  // Drops a heap read buffer and points msg back at tmpArea.
  void ReallocMsgSpace();
  // Points msg at a buffer of `len` bytes: tmpArea when it fits.
  void EnsureMsgSpace(uint32_t len);
  // The bytes of the request (after ticket and header) as received.
  const uint8_t* requestBytes() const { return msg + ticketLen + hdrLen; }
  uint32_t bodyDataOffset() const { return ticketLen + hdrLen + msgLen; }

  States state = Init;
  int sock = -1;
  uint32_t bytesRecd = 0;
  uint32_t totalLen = 0;
  RpcProgram* program = nullptr;
  RpcHeader hdr;
  uint8_t hdrXor = 0;
  uint8_t msgXor = 0;
  uint16_t hdrLen = 0;
  uint32_t ticketLen = 0;
  uint32_t dataLen = 0;
  uint16_t procedureId = 0;
  uint32_t myConnId = 0;
  uint32_t connId = 0;
  uint32_t callId = 0;
  uint32_t msgLen = 0;
  uint32_t decryptedMsgLen = 0;
  uint64_t sequenceNo = 0;
  uint32_t bindingEpoch = 0;
  uint32_t peerEpoch = 0;
  uint64_t peerInfo_ = 0;
  uint32_t natIp_ = 0;
  uint8_t* msg = nullptr;
  uint8_t* decryptedMsg = nullptr;
  RpcBinding::Connection* conn = nullptr;
  RpcWorkArea* localWA = nullptr;
  RpcCallContext* next = nullptr;
  GlobalDispatchWA globalWA;
  uint8_t tmpArea[TmpAreaLen] = {};
  uint8_t tmpArea2[TyrnRpcMsgLen] = {};
  uint8_t iid_ = 0;
  uint32_t serverId_ = 0;
  bool mustFreeMsg = false;
  bool mustFreeDecryptedMsg = false;
  bool doNotTimeout = false;
  bool isFree = false;
  bool isAuthRequest = false;
  bool authnFailure = false;
  bool msgEncrypted = false;
  bool validCreds = false;
  bool allowImpersonation = false;
  bool knowsSessionKey = false;
  bool isSecure = false;
  std::unique_ptr<Ticket> ticket;
  CredentialsMsg creds;
  int keyType = 1;
  // A rejection asked for by a thread without a queue, carried to the
  // binding's queue.
  uint16_t rejectCode = 0;
  bool rejectEncrypted = false;

 private:
  void Reset(int iid, int serverId);
};

}  // namespace tyrn::fs
