// A peer of the engine under test written with bare sockets: it connects
// from (or listens on) an address of its choice in 127.0.0.0/8 and sends
// and reads whole frames, plain or sealed with a key it holds.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fs/common/security/security.h"
#include "fs/proto/rpcheader.pb.h"
#include "fs/proto/security.pb.h"
#include "fs/rpc/rpc_frame.h"

namespace tyrn::fs::testing {

inline constexpr int kPeerTimeoutSec = 10;

inline sockaddr_in Loopback(uint32_t ip, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(ip);
  sa.sin_port = htons(port);
  return sa;
}

inline void BoundReads(int fd) {
  timeval tv{kPeerTimeoutSec, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

struct Frame {
  RpcHeader hdr;
  std::string msg;
};

class RawPeer {
 public:
  // Takes a connected socket.
  explicit RawPeer(int fd) : fd_(fd) { BoundReads(fd_); }
  ~RawPeer() {
    if (fd_ >= 0) close(fd_);
  }
  RawPeer(const RawPeer&) = delete;
  RawPeer& operator=(const RawPeer&) = delete;

  // Connects from `from` to the engine's listen port on 127.0.0.1.
  static int ConnectFrom(uint32_t from, uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in src = Loopback(from, 0);
    sockaddr_in dst = Loopback(0x7F000001, port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

  // Sends one frame, with data after it; header and message are sealed
  // with key when one is given.
  bool Send(const RpcHeader& hdr, const std::string& msg, const Key* key,
            const std::string& data = {}) {
    std::string h = hdr.SerializeAsString();
    std::string m = msg;
    rpcframe::Preamble p;
    if (key != nullptr) {
      h = Sealed(*key, h);
      m = Sealed(*key, m);
      p.flags = rpcframe::kFlagEncrypted;
    }
    const bool secure = key != nullptr;
    p.hdrLen = static_cast<uint16_t>(h.size());
    p.msgLen = static_cast<uint32_t>(m.size());
    p.hdrXor = ComputeXor(reinterpret_cast<const uint8_t*>(h.data()), h.size());
    p.msgXor = ComputeXor(reinterpret_cast<const uint8_t*>(m.data()), m.size());
    p.totalLen =
        static_cast<uint32_t>((secure ? rpcframe::kSecureRestLen : rpcframe::kPlainRestLen) +
                              h.size() + m.size() + data.size());
    std::string out(secure ? rpcframe::kSecurePreambleLen : rpcframe::kPlainPreambleLen, '\0');
    rpcframe::EncodePreamble(p, secure, reinterpret_cast<uint8_t*>(out.data()));
    out += h + m + data;
    return write(fd_, out.data(), out.size()) == static_cast<ssize_t>(out.size());
  }

  // Reads one frame; a secure one is opened with key. Nothing when the
  // connection ended or the frame did not open.
  std::optional<Frame> Read(const Key* key) {
    const bool secure = key != nullptr;
    std::string pre(secure ? rpcframe::kSecurePreambleLen : rpcframe::kPlainPreambleLen, '\0');
    if (!ReadAll(pre.data(), pre.size())) return std::nullopt;
    rpcframe::Preamble p =
        rpcframe::DecodePreamble(reinterpret_cast<const uint8_t*>(pre.data()), secure);
    const uint32_t rest = secure ? rpcframe::kSecureRestLen : rpcframe::kPlainRestLen;
    std::string body(p.totalLen - rest, '\0');
    if (!ReadAll(body.data(), body.size())) return std::nullopt;
    std::string h = body.substr(p.ticketLen, p.hdrLen);
    std::string m = body.substr(p.ticketLen + p.hdrLen, p.msgLen);
    if (p.encrypted()) {
      if (!Opened(*key, &h) || !Opened(*key, &m)) return std::nullopt;
    }
    Frame f;
    if (!f.hdr.ParseFromString(h)) return std::nullopt;
    f.msg = m;
    return f;
  }

  // Whether the engine closed the connection (bounded wait).
  bool Closed() {
    char c;
    return read(fd_, &c, 1) == 0;
  }

 private:
  bool ReadAll(char* p, size_t n) {
    while (n > 0) {
      ssize_t r = read(fd_, p, n);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }

  static std::string Sealed(const Key& key, const std::string& plain) {
    std::string out(Security::GetEncryptedSize(static_cast<int>(plain.size())), '\0');
    int len = 0;
    Security::Encrypt(key, {reinterpret_cast<const uint8_t*>(plain.data()), plain.size()},
                      {reinterpret_cast<uint8_t*>(out.data()), out.size()}, &len);
    out.resize(len);
    return out;
  }

  static bool Opened(const Key& key, std::string* text) {
    if (text->empty()) return true;
    std::string out(text->size(), '\0');
    int len = 0;
    if (Security::Decrypt(key, {reinterpret_cast<const uint8_t*>(text->data()), text->size()},
                          {reinterpret_cast<uint8_t*>(out.data()), out.size()}, &len) != 0) {
      return false;
    }
    out.resize(len);
    *text = out;
    return true;
  }

  int fd_;
};

// A request header as a peer of this protocol sends it.
inline RpcHeader RequestHeader(uint32_t program, uint32_t procedure, uint64_t sequence) {
  RpcHeader h;
  h.set_version(1);
  h.set_epoch(7);
  h.set_program_proc(program << 16 | procedure);
  h.set_sequence(sequence);
  h.set_callid(static_cast<uint32_t>(sequence));
  h.set_request(true);
  h.set_connid(77);
  return h;
}

}  // namespace tyrn::fs::testing
