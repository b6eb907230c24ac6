#include "standin/cluster/auth_program.h"

#include <cerrno>

#include "fs/proto/proto_io.h"

namespace tyrn::fs::standin {

namespace {

void RespondToChallenge(const Request& req, const Ticket* ticket, ServerKeyType ticketType,
                        PeerBinding* peer, Responder& responder) {
  AuthenticationReq request;
  if (ticket == nullptr || peer == nullptr || !ParseMessage(&request, req.message) ||
      !request.has_challenge()) {
    responder.Reject(Responder::kAuthFailedReason);
    return;
  }
  AuthenticationResp response;
  response.set_status(0);
  response.set_challengeresponse(request.challenge() + 1);
  response.mutable_sessionkey()->set_key(peer->Authenticate(*ticket, ticketType));
  responder.Reply(response);
}

void RefreshTicket(const Request& req, NodeServices& node, PeerBinding* peer,
                   Responder& responder) {
  RefreshTicketReq request;
  RefreshTicketResp response;
  Ticket ticket;
  ServerKeyType type = ServerKey;
  uint64_t nowSec = static_cast<uint64_t>(node.clock->WallMicros() / 1000000);
  if (peer == nullptr || !ParseMessage(&request, req.message) || !request.has_encryptedticket() ||
      OpenTicket(*node.keys, request.encryptedticket(), nowSec, &ticket, &type) !=
          TicketError::kOk) {
    response.set_status(EINVAL);
  } else {
    peer->SetTicket(ticket, type);
    response.set_status(0);
  }
  responder.Reply(response);
}

}  // namespace

void ServeAuthentication(const Request& req, const Ticket* ticket, ServerKeyType ticketType,
                         NodeServices& node, PeerBinding* peer, Responder& responder) {
  switch (req.procedure) {
    case ChallengeResponseProc:
      RespondToChallenge(req, ticket, ticketType, peer, responder);
      return;
    case RefreshTicketProc:
      RefreshTicket(req, node, peer, responder);
      return;
    default:
      responder.Reject();
  }
}

}  // namespace tyrn::fs::standin
