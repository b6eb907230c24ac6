#include "standin/cluster/connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "fs/proto/proto_io.h"
#include "standin/cluster/auth_program.h"
#include "standin/cluster/call_responder.h"
#include "standin/cluster/seal.h"

namespace tyrn::fs::standin {

namespace {

constexpr uint32_t kAuthProgram = 4001;
constexpr uint32_t kChallengeProc = 1;

// The most a read takes from the socket beyond the piece of a frame asked
// for: a small frame's pieces come out of one read, and little of a large
// frame's data is copied twice.
constexpr size_t kReadAhead = 4096;

uint32_t ProgramOf(uint32_t programProc) { return programProc >> 16; }
uint32_t ProcedureOf(uint32_t programProc) { return programProc & 0xFFFF; }

}  // namespace

struct Connection::Frame {
  Preamble preamble;
  std::string ticket, header, message, data;
  // Set while a ticket-bearing frame is opened.
  Ticket openedTicket;
  ServerKeyType ticketType = ServerKey;
  bool hasTicket = false;
};

Connection::Connection(std::shared_ptr<NodeServices> node, int fd, uint64_t id,
                       uint32_t peerAddress)
    : node_(std::move(node)), fd_(fd), id_(id), peerAddress_(peerAddress) {}

Connection::~Connection() {
  if (peer_) peer_->ForgetConnection(id_);
  close(fd_);
}

void Connection::Shutdown() {
  MutexLock l(&writeMu_);
  if (shut_) return;
  shut_ = true;
  shutdown(fd_, SHUT_RDWR);
}

bool Connection::Send(std::string_view frame) {
  MutexLock l(&writeMu_);
  if (shut_) return false;
  while (!frame.empty()) {
    ssize_t n = send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    frame.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool Connection::ReadFull(std::string* out, size_t n) {
  out->resize(n);
  size_t got = std::min(n, inEnd_ - inAt_);
  if (got > 0) std::memcpy(out->data(), in_.get() + inAt_, got);
  inAt_ += got;
  while (got < n) {
    // A large rest goes straight into its place; a small one comes with
    // what follows it, as far as the socket has it.
    const bool direct = n - got >= kReadAhead;
    if (!direct && in_ == nullptr) in_ = std::make_unique<char[]>(kReadAhead);
    char* into = direct ? out->data() + got : in_.get();
    ssize_t r = recv(fd_, into, direct ? n - got : kReadAhead, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    if (direct) {
      got += static_cast<size_t>(r);
      continue;
    }
    const size_t take = std::min(n - got, static_cast<size_t>(r));
    std::memcpy(out->data() + got, in_.get(), take);
    got += take;
    inAt_ = take;
    inEnd_ = static_cast<size_t>(r);
  }
  return true;
}

void Connection::Run() {
  for (;;) {
    bool more = false;
    {
      Frame f;
      if (!ReadFrame(&f)) break;
      node_->serving++;
      more = HandleFrame(&f);
    }
    node_->serving--;
    if (!more) break;
  }
  Shutdown();
}

bool Connection::ReadFrame(Frame* f) {
  const bool secure = node_->secure;
  for (;;) {
    std::string pre;
    if (!ReadFull(&pre, secure ? kSecurePreambleLen : kPlainPreambleLen)) return false;
    std::string why;
    auto bytes = std::span(reinterpret_cast<const uint8_t*>(pre.data()), pre.size());
    if (!ParsePreamble(bytes, secure, &f->preamble, &why)) return Refuse(why);
    if (!f->preamble.wakeUp()) break;
  }
  const Preamble& p = f->preamble;
  return ReadFull(&f->ticket, p.ticketLen) && ReadFull(&f->header, p.headerLen) &&
         ReadFull(&f->message, p.messageLen) && ReadFull(&f->data, p.dataLen(secure));
}

bool Connection::HandleFrame(Frame* f) {
  RpcHeader hdr;
  std::string message;
  if (!f->preamble.encrypted) {
    if (!OpenPlain(f, &hdr)) return false;
    if (node_->secure) return Refuse("unencrypted request on a secure node", hdr.program_proc());
    message = std::move(f->message);
  } else if (!node_->secure) {
    return Refuse("encrypted frame on a plain node");
  } else if (f->preamble.ticketLen > 0) {
    bool authFailed = false;
    // A ticket that does not open is answered, and the connection stays.
    if (!OpenWithTicket(f, &hdr, &message, &authFailed)) return authFailed;
  } else if (!OpenWithSession(f, &hdr, &message)) {
    return false;
  }
  if (!hdr.request()) return Refuse("reply frame sent to a server", hdr.program_proc());
  if (hdr.version() != 1) return Refuse("header version is not 1", hdr.program_proc());
  if (!hdr.has_connid()) return Refuse("header without connection id", hdr.program_proc());
  if (f->preamble.encrypted && !CheckReplay(hdr)) return false;
  uint32_t program = ProgramOf(hdr.program_proc());
  if (program != kAuthProgram && !node_->handlers.KnowsProgram(program)) {
    return Refuse("unknown program", hdr.program_proc());
  }
  Dispatch(std::move(hdr), std::move(message), std::move(f->data), *f);
  return true;
}

bool Connection::OpenPlain(Frame* f, RpcHeader* hdr) {
  if (XorOf(f->header) != f->preamble.headerCheck) return Refuse("header check failed");
  if (!ParseMessage(hdr, f->header)) return Refuse("header does not parse");
  if (XorOf(f->message) != f->preamble.messageCheck) {
    return Refuse("message check failed", hdr->program_proc());
  }
  return true;
}

bool Connection::OpenWithTicket(Frame* f, RpcHeader* hdr, std::string* message, bool* authFailed) {
  uint64_t nowSec = static_cast<uint64_t>(node_->clock->WallMicros() / 1000000);
  TicketError err = OpenTicket(*node_->keys, f->ticket, nowSec, &f->openedTicket, &f->ticketType);
  if (err != TicketError::kOk) {
    RejectAuthentication(TicketErrorText(err));
    *authFailed = true;
    return false;
  }
  const std::string& userKey = f->openedTicket.userkey().key();
  auto plainHeader = Open(userKey, f->header);
  if (!plainHeader || !ParseMessage(hdr, *plainHeader)) {
    RejectAuthentication("header does not open with the ticket's user key");
    *authFailed = true;
    return false;
  }
  f->hasTicket = true;
  BindPeer(*hdr);
  bool isAuth = hdr->request() && hdr->program_proc() == (kAuthProgram << 16 | kChallengeProc);
  if (hdr->request() && !isAuth) {
    // A connection's first request names the session key its peer agreed.
    if (!hdr->has_sessionkey()) return Refuse("first request without session key");
    if (!peer_->hasSessionKey()) return Refuse("first request before any handshake");
    if (!peer_->KnowsSessionKey(hdr->sessionkey().key())) {
      return Refuse("first request names a wrong session key");
    }
  }
  auto plainMessage = Open(userKey, f->message);
  if (!plainMessage) return Refuse("message does not open with the ticket's user key");
  *message = std::move(*plainMessage);
  return true;
}

bool Connection::OpenWithSession(Frame* f, RpcHeader* hdr, std::string* message) {
  if (!peer_ || !peer_->hasSessionKey()) return Refuse("session-key frame before a handshake");
  auto plainHeader = peer_->OpenWithSessionKey(f->header);
  if (!plainHeader) return Refuse("header does not open with the session key");
  if (!ParseMessage(hdr, *plainHeader)) return Refuse("decrypted header does not parse");
  auto plainMessage = peer_->OpenWithSessionKey(f->message);
  if (!plainMessage) return Refuse("message does not open with the session key");
  *message = std::move(*plainMessage);
  return true;
}

bool Connection::CheckReplay(const RpcHeader& hdr) {
  if (knowPeerId_) {
    if (hdr.connid() != peerConnId_) return Refuse("connection id changed", hdr.program_proc());
  } else {
    if (!peer_->ClaimConnectionId(id_, hdr.connid())) {
      return Refuse("connection id of another connection", hdr.program_proc());
    }
    knowPeerId_ = true;
    peerConnId_ = hdr.connid();
  }
  if (hdr.sequence() <= lastSequence_) {
    return Refuse("sequence number went back", hdr.program_proc());
  }
  lastSequence_ = hdr.sequence();
  return true;
}

void Connection::BindPeer(const RpcHeader& hdr) {
  if (peer_) return;
  uint32_t port = hdr.has_port() && hdr.ipaddr_size() > 0 ? hdr.port() : 0;
  peer_ = node_->peers.Find(peerAddress_, port);
}

void Connection::Dispatch(RpcHeader hdr, std::string message, std::string data, const Frame& f) {
  Request req;
  req.program = ProgramOf(hdr.program_proc());
  req.procedure = ProcedureOf(hdr.program_proc());
  req.connection = id_;
  req.secure = node_->secure;
  auto [nth, fault] = node_->faults.Take(req.program, req.procedure, message);
  req.nth = nth;

  CallIdentity call;
  call.program = req.program;
  call.procedure = req.procedure;
  call.epoch = hdr.epoch();
  call.sequence = hdr.sequence();
  call.callId = hdr.callid();
  call.connId = hdr.connid();
  call.doNotTimeout = hdr.donottimeout();
  call.isAuthRequest =
      f.hasTicket && req.program == kAuthProgram && req.procedure == kChallengeProc;
  if (call.isAuthRequest) call.userKey = f.openedTicket.userkey().key();
  call.peer = peer_;
  if (peer_) {
    if (auto t = peer_->ticket()) req.ticketCreds = t->usercreds();
    req.mayImpersonate = peer_->allowImpersonation();
  }

  LogEntry entry;
  entry.program = req.program;
  entry.procedure = req.procedure;
  entry.connection = id_;
  entry.nth = nth;
  entry.micros = node_->clock->NowMicros();
  entry.message = message;
  entry.ticketCreds = req.ticketCreds;
  uint64_t logId = node_->log.Add(std::move(entry));

  req.header = std::move(hdr);
  req.message = std::move(message);
  req.data = std::move(data);
  std::shared_ptr<Responder> responder =
      std::make_shared<CallResponder>(node_, weak_from_this(), std::move(call), logId, fault);
  if (!fault) {
    // No fault: the handler, or the built-in authentication program.
  } else if (fault->kind == Fault::Kind::kClose) {
    responder->CloseConnection();
    return;
  } else if (fault->kind == Fault::Kind::kStatus) {
    responder->ReplyStatus(fault->status);
    return;
  } else if (fault->kind == Fault::Kind::kReject) {
    responder->Reject();
    return;
  } else if (fault->kind == Fault::Kind::kAnswer) {
    fault->answer(req, std::move(responder));
    return;
  } else if (fault->kind == Fault::Kind::kRowStatus) {
    req.rowStatuses = fault->rows;
  } else if (fault->kind == Fault::Kind::kRowStatusEach) {
    req.rowStatuses = fault->rows;
    req.rowStatusesByRow = true;
  } else if (fault->kind == Fault::Kind::kRowCount) {
    req.rowStatusCount = fault->status;
  } else if (fault->kind == Fault::Kind::kFetch) {
    req.fetchFault = fault->fetch;
  } else if (fault->kind == Fault::Kind::kEditReply) {
    responder = EditingResponder(std::move(responder), fault->edit);
  }
  if (req.program == kAuthProgram) {
    ServeAuthentication(req, f.hasTicket ? &f.openedTicket : nullptr, f.ticketType, *node_,
                        peer_.get(), *responder);
    return;
  }
  Handler handler = node_->handlers.Find(req.program, req.procedure);
  if (!handler) {
    responder->Reject();
    return;
  }
  handler(req, std::move(responder));
}

void Connection::RejectAuthentication(std::string reason) {
  LogEntry entry;
  entry.connection = id_;
  entry.micros = node_->clock->NowMicros();
  entry.outcome = Outcome::kRejected;
  entry.status = Responder::kAuthFailedReason;
  entry.reason = std::move(reason);
  node_->log.Add(std::move(entry));
  // The header did not open, so the rejection cannot echo it; the peer
  // drops every connection of its binding on this reason without matching.
  CallIdentity call;
  FrameLayout layout;
  bool mustClose = false;
  std::string frame =
      BuildReply(call, 1, Responder::kAuthFailedReason, {}, {}, false, &layout, &mustClose);
  Send(frame);
}

bool Connection::Refuse(std::string reason, uint32_t programProc) {
  LogEntry entry;
  entry.program = ProgramOf(programProc);
  entry.procedure = ProcedureOf(programProc);
  entry.connection = id_;
  entry.micros = node_->clock->NowMicros();
  entry.outcome = Outcome::kRefused;
  entry.reason = std::move(reason);
  node_->log.Add(std::move(entry));
  return false;
}

std::string Connection::BuildReply(const CallIdentity& call, uint32_t program, uint32_t procedure,
                                   std::string_view message, std::string_view data, bool encrypt,
                                   FrameLayout* layout, bool* mustClose) {
  RpcHeader h;
  h.set_version(1);
  h.set_epoch(call.epoch);
  h.set_program_proc(program << 16 | procedure);
  h.set_sequence(call.sequence);
  h.set_callid(call.callId);
  h.set_request(false);
  if (call.doNotTimeout) h.set_donottimeout(true);
  h.set_connid(call.connId);
  std::string header, sealedHeader, sealedMessage;
  FrameParts parts;
  parts.secure = node_->secure;
  parts.encrypted = encrypt;
  parts.data = data;
  if (!encrypt) {
    SerializeMessage(h, &header);
    parts.header = header;
    parts.message = message;
  } else {
    std::string key = call.isAuthRequest ? call.userKey
                      : call.peer        ? call.peer->sessionKey()
                                         : std::string();
    std::optional<PeerBinding::Proposal> proposal;
    // A handshake's reply goes out before the peer uses the session key.
    bool renew = call.peer && !call.isAuthRequest;
    if (key.empty() || (renew && !call.peer->ProposalForReply(&proposal))) {
      *mustClose = true;
      return {};
    }
    if (proposal) {
      h.mutable_nextsessionkey()->set_key(proposal->nextKey);
      h.set_keynum(proposal->keyNum);
    }
    SerializeMessage(h, &header);
    sealedHeader = Seal(key, header);
    sealedMessage = Seal(key, message);
    parts.header = sealedHeader;
    parts.message = sealedMessage;
  }
  *layout = LayoutOf(parts);
  std::string frame = BuildFrame(parts);
  if (frame.empty()) *mustClose = true;
  return frame;
}

}  // namespace tyrn::fs::standin
