// The authentication program that every RPC server of the library serves:
// a client of a secure cluster proves with procedure ChallengeResponseProc,
// once per new connection, that it holds a valid ticket and agrees a
// session key; with RefreshTicketProc it presents a renewed ticket.
//
// By the time a request arrives the reception path has opened the frame's
// ticket and decrypted the request with the ticket's user key. This program
// decides whether the ticket is acceptable (not blacklisted), records it on
// the peer's binding and answers. One object per RPC server, made when the
// server starts and never destroyed; everything runs on that server's RPC
// thread.
#pragma once

#include <sys/types.h>

#include <cstdint>

#include "fs/proto/security.pb.h"
#include "fs/rpc/rpc_program.h"
#include "fs/rpc/rpc_work_area.h"

namespace tyrn::fs {

class RpcServer;
class SecureServer;

// One request in progress.
struct SecureServerWA {
  AuthenticationReq request;
  AuthenticationResp response;
  RefreshTicketReq refreshReq;
  RefreshTicketResp refreshResp;
  RpcWorkArea rpcWA;
  RpcBinding* r = nullptr;
  RpcCallContext* ctx = nullptr;
  SecureServerWA* next = nullptr;
  SecureServer* ss = nullptr;
  RpcServer* rs = nullptr;
  int iid = 0;
};

class SecureServer final : public RpcProgram {
 public:
  // Made on the RPC thread of rs.
  SecureServer(RpcServer* rs, int iid);

  // Exports a SecureServer on rs; the server start hook, on rs's RPC thread.
  static void StartOn(RpcServer* rs);
  // Makes the calling RPC thread's slab of work areas.
  static void SlabInit(int serverId);

  using RpcProgram::RequestArrived;
  void RequestArrived(RpcBinding* r, RpcCallContext* ctx, uint16_t procedureId, uint32_t hdrLen,
                      const uint8_t* hdr) override;

  // 0 when the peer's ticket is acceptable; then it is recorded on the
  // binding with whether its user may act for others. 22 when it is
  // missing or blacklisted.
  int ValidateTicket(SecureServerWA* wa, const Ticket* ticket, int keyType);
  void RespondToChallenge(SecureServerWA* wa, uint32_t hdrLen, const uint8_t* hdr);
  void RefreshTicket(SecureServerWA* wa, uint32_t hdrLen, const uint8_t* hdr);
  // Completion of every reply: gives the work area back.
  static void ResponseToChallengeSent(void* arg, int err);

  // The real user id of the process, read when the first object is made.
  static uid_t myUid;

 private:
  SecureServerWA* TakeWA(RpcBinding* r, RpcCallContext* ctx);
  void GiveBack(SecureServerWA* wa);
  void Reject(SecureServerWA* wa);
  int trace() const;

  RpcServer* rs_;
  int iid_;
};

}  // namespace tyrn::fs
