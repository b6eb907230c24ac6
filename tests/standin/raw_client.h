// A tiny RPC client for driving stand-in nodes in tests, written apart from
// the library's engine and from the stand-in's own frame builder: it lays
// out its frames itself, so that both sides are checked against each other.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fs/common/byte_io.h"
#include "fs/proto/proto_io.h"
#include "fs/proto/rpcheader.pb.h"
#include "fs/proto/security.pb.h"
#include "standin/cluster/node.h"
#include "standin/cluster/seal.h"

namespace tyrn::fs::standin::testing {

struct RawReply {
  RpcHeader header;
  std::string message;
  std::string data;
  bool encrypted = false;
  uint32_t program() const { return header.program_proc() >> 16; }
  uint32_t procedure() const { return header.program_proc() & 0xFFFF; }
};

class RawClient {
 public:
  static constexpr int kReceiveTimeoutSec = 10;

  // Connects to the node; check connected().
  RawClient(Node& node, uint32_t connId = 7)
      : RawClient(node.addressNumber(), node.port(), node.secure(), connId) {}
  // Connects to any listener of the protocol, secure or plain.
  RawClient(uint32_t ip, uint16_t port, bool secure, uint32_t connId = 7)
      : secure_(secure), connId_(connId) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{kReceiveTimeoutSec, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(ip);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  }
  ~RawClient() { close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  int fd() const { return fd_; }

  // The header of the next request.
  RpcHeader NextHeader(uint32_t program, uint32_t procedure) {
    RpcHeader h;
    h.set_version(1);
    h.set_epoch(3);
    h.set_program_proc(program << 16 | procedure);
    h.set_sequence(++sequence_);
    h.set_callid(++callId_);
    h.set_request(true);
    h.set_connid(connId_);
    return h;
  }

  // A plain frame laid out by hand.
  static std::string PlainFrame(std::string_view header, std::string_view message,
                                std::string_view data) {
    ByteBuilder b;
    b.U32be(static_cast<uint32_t>(7 + header.size() + message.size() + data.size()));
    b.U16be(static_cast<uint16_t>(header.size()));
    PutU24(&b, message.size());
    b.U8(Xor(header));
    b.U8(Xor(message));
    b.Text(header);
    b.Text(message);
    b.Text(data);
    return b.Release();
  }

  static std::string SecureFrame(std::string_view ticket, std::string_view sealedHeader,
                                 std::string_view sealedMessage, std::string_view data) {
    ByteBuilder b;
    b.U32be(static_cast<uint32_t>(11 + ticket.size() + sealedHeader.size() + sealedMessage.size() +
                                  data.size()));
    b.U8(1);
    PutU24(&b, ticket.size());
    b.U16be(static_cast<uint16_t>(sealedHeader.size()));
    PutU24(&b, sealedMessage.size());
    b.U8(0);
    b.U8(0);
    b.Text(ticket);
    b.Text(sealedHeader);
    b.Text(sealedMessage);
    b.Text(data);
    return b.Release();
  }

  bool SendBytes(std::string_view bytes) {
    return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }

  // Sends a plain request; returns its call id.
  uint32_t SendPlain(uint32_t program, uint32_t procedure, std::string_view message,
                     std::string_view data = {}) {
    RpcHeader h = NextHeader(program, procedure);
    std::string header;
    SerializeMessage(h, &header);
    SendBytes(PlainFrame(header, message, data));
    return h.callid();
  }

  // Sends an encrypted request: with the ticket and its user key on the
  // connection's first request and on a handshake, else with the session
  // key.
  uint32_t SendSecure(uint32_t program, uint32_t procedure, std::string_view message,
                      std::string_view data = {}, bool withTicket = false) {
    RpcHeader h = NextHeader(program, procedure);
    bool first = !sentFirst_ || withTicket;
    sentFirst_ = true;
    if (first && !withTicket && !sessionKey_.empty()) {
      h.mutable_sessionkey()->set_key(sessionKey_);
    }
    const std::string& key = first ? ticket_.userkey().key() : sessionKey_;
    std::string header;
    SerializeMessage(h, &header);
    SendBytes(SecureFrame(first ? ticket_.encryptedticket() : "", Seal(key, header),
                          Seal(key, message), data));
    return h.callid();
  }

  // Reads one frame; opens it with the key of the last request.
  std::optional<RawReply> Read() {
    std::string pre;
    if (!ReadFull(&pre, secure_ ? 15 : 11)) return std::nullopt;
    ByteReader r(pre);
    uint32_t total = r.U32be();
    RawReply reply;
    uint32_t ticketLen = 0;
    if (secure_) {
      reply.encrypted = r.U8() & 1;
      ticketLen = r.U16le();
      ticketLen |= uint32_t{r.U8()} << 16;
    }
    uint32_t hdrLen = r.U16be();
    uint32_t msgLen = r.U16le();
    msgLen |= uint32_t{r.U8()} << 16;
    uint8_t hdrXor = r.U8();
    uint8_t msgXor = r.U8();
    std::string ticket, header, message, data;
    size_t dataLen = total + 4 - pre.size() - ticketLen - hdrLen - msgLen;
    if (!ReadFull(&ticket, ticketLen) || !ReadFull(&header, hdrLen) ||
        !ReadFull(&message, msgLen) || !ReadFull(&data, dataLen)) {
      return std::nullopt;
    }
    if (reply.encrypted) {
      const std::string& key = sessionKey_.empty() ? ticket_.userkey().key() : sessionKey_;
      auto h = Open(key, header);
      auto m = Open(key, message);
      if (!h || !m) return std::nullopt;
      header = *h;
      message = *m;
    } else if (Xor(header) != hdrXor || Xor(message) != msgXor) {
      return std::nullopt;
    }
    if (!ParseMessage(&reply.header, header)) return std::nullopt;
    reply.message = std::move(message);
    reply.data = std::move(data);
    return reply;
  }

  // True when the node closed or reset the connection; false when it sent
  // something or the wait ran out.
  bool ClosedByPeer() {
    char c;
    ssize_t n = recv(fd_, &c, 1, 0);
    return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
  }

  // Sends the handshake request of a secure connection.
  void SendHandshake(const TicketAndKey& ticket, uint64_t challenge) {
    ticket_ = ticket;
    AuthenticationReq req;
    req.set_challenge(challenge);
    std::string bytes;
    SerializeMessage(req, &bytes);
    sessionKey_.clear();
    SendSecure(4001, 1, bytes, {}, true);
  }

  // The handshake of a secure connection; true when it agreed a key.
  bool Authenticate(const TicketAndKey& ticket, uint64_t challenge = 41) {
    SendHandshake(ticket, challenge);
    auto reply = Read();
    AuthenticationResp resp;
    if (!reply || !ParseMessage(&resp, reply->message) || resp.status() != 0 ||
        resp.challengeresponse() != challenge + 1) {
      return false;
    }
    sessionKey_ = resp.sessionkey().key();
    return true;
  }
  void UseTicket(const TicketAndKey& t) { ticket_ = t; }
  void UseSessionKey(std::string key) { sessionKey_ = std::move(key); }
  const std::string& sessionKey() const { return sessionKey_; }
  void RewindSequence(uint64_t to) { sequence_ = to; }

 private:
  static uint8_t Xor(std::string_view s) {
    uint8_t x = 0;
    for (char c : s) x ^= static_cast<uint8_t>(c);
    return x;
  }
  static void PutU24(ByteBuilder* b, size_t v) {
    b->U8(static_cast<uint8_t>(v));
    b->U8(static_cast<uint8_t>(v >> 8));
    b->U8(static_cast<uint8_t>(v >> 16));
  }
  bool ReadFull(std::string* out, size_t n) {
    out->resize(n);
    size_t got = 0;
    while (got < n) {
      ssize_t r = recv(fd_, out->data() + got, n - got, 0);
      if (r <= 0) return false;
      got += static_cast<size_t>(r);
    }
    return true;
  }

  const bool secure_;
  const uint32_t connId_;
  int fd_ = -1;
  bool connected_ = false;
  uint64_t sequence_ = 0;
  uint32_t callId_ = 0;
  bool sentFirst_ = false;
  TicketAndKey ticket_;
  std::string sessionKey_;
};

// One call on a connection of its own, with id `connId`: plain, or with
// `ticket` secure. The reply parsed as Out; nullopt when none arrives or
// parses.
template <class Out>
std::optional<Out> CallOnce(Node& node, uint32_t connId, uint32_t program, uint32_t procedure,
                            const std::string& bytes, const TicketAndKey* ticket = nullptr) {
  RawClient c(node, connId);
  if (!c.connected()) return std::nullopt;
  if (ticket) {
    if (!c.Authenticate(*ticket)) return std::nullopt;
    c.SendSecure(program, procedure, bytes);
  } else {
    c.SendPlain(program, procedure, bytes);
  }
  auto reply = c.Read();
  Out out;
  if (!reply || reply->program() != program || !ParseMessage(&out, reply->message)) {
    return std::nullopt;
  }
  return out;
}

}  // namespace tyrn::fs::standin::testing
