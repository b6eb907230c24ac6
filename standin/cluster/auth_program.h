// The stand-in's side of the authentication program 4001, served by every
// node: the handshake (procedure 1) opens the peer's ticket, records it and
// answers the challenge plus one with the peer's session key; a ticket
// refresh (procedure 2) replaces the recorded ticket. Any other procedure is
// rejected.
#pragma once

#include "fs/proto/security.pb.h"
#include "standin/cluster/node_services.h"
#include "standin/cluster/peer_binding.h"
#include "standin/cluster/request.h"

namespace tyrn::fs::standin {

// `ticket` is the ticket that the request's frame carried (null when it
// carried none), sealed with a key of `ticketType`; `peer` is null on a
// plain node.
void ServeAuthentication(const Request& req, const Ticket* ticket, ServerKeyType ticketType,
                         NodeServices& node, PeerBinding* peer, Responder& responder);

}  // namespace tyrn::fs::standin
