// One accepted connection of a stand-in node: reads frames, validates them
// strictly, hands requests to their handlers and writes the replies. Every
// frame that fails a check closes the connection, except a ticket that does
// not open, which is answered with an authentication failure.
//
// Run() is the connection's own thread; Send() and Shutdown() may be called
// from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "fs/common/mutex.h"
#include "fs/proto/rpcheader.pb.h"
#include "standin/cluster/node_services.h"
#include "standin/cluster/wire.h"

namespace tyrn::fs::standin {

// The fields of a request that its reply echoes, and the key of an
// authentication reply.
struct CallIdentity {
  uint32_t program = 0;
  uint32_t procedure = 0;
  uint32_t epoch = 0;
  uint64_t sequence = 0;
  uint32_t callId = 0;
  uint32_t connId = 0;
  bool doNotTimeout = false;
  bool isAuthRequest = false;
  std::string userKey;                // the ticket's user key, for the reply to a handshake
  std::shared_ptr<PeerBinding> peer;  // on a secure node
};

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(std::shared_ptr<NodeServices> node, int fd, uint64_t id, uint32_t peerAddress);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  uint64_t id() const { return id_; }
  // The connection's socket, open until the connection is destroyed.
  int fd() const { return fd_; }
  // Reads and answers frames until the peer goes or the connection fails.
  void Run();
  // Ends the connection; the reader returns soon after.
  void Shutdown() EXCLUDES(writeMu_);
  // Writes a whole frame; false once the connection is shut.
  bool Send(std::string_view frame) EXCLUDES(writeMu_);

  // The reply frame of a call: program and procedure are those of the
  // call, or 1 and the reason for a rejection. An empty frame, and
  // *mustClose, when it cannot be sent and the connection is to close.
  std::string BuildReply(const CallIdentity& call, uint32_t program, uint32_t procedure,
                         std::string_view message, std::string_view data, bool encrypt,
                         FrameLayout* layout, bool* mustClose);

 private:
  struct Frame;
  bool ReadFull(std::string* out, size_t n);
  bool ReadFrame(Frame* f);
  bool HandleFrame(Frame* f);
  bool OpenPlain(Frame* f, RpcHeader* hdr);
  bool OpenWithTicket(Frame* f, RpcHeader* hdr, std::string* message, bool* authFailed);
  bool OpenWithSession(Frame* f, RpcHeader* hdr, std::string* message);
  bool CheckReplay(const RpcHeader& hdr);
  void Dispatch(RpcHeader hdr, std::string message, std::string data, const Frame& f);
  void RejectAuthentication(std::string reason);
  // Logs a refused frame; returns false so that callers can end with it.
  bool Refuse(std::string reason, uint32_t programProc = 0);
  void BindPeer(const RpcHeader& hdr);

  const std::shared_ptr<NodeServices> node_;
  const int fd_;
  const uint64_t id_;
  const uint32_t peerAddress_;

  // Reader state.
  // Bytes read from the socket beyond the frame piece asked for: the small
  // pieces of a frame come out of one read.
  std::unique_ptr<char[]> in_;
  size_t inAt_ = 0;
  size_t inEnd_ = 0;
  std::shared_ptr<PeerBinding> peer_;
  bool knowPeerId_ = false;
  uint32_t peerConnId_ = 0;
  uint64_t lastSequence_ = 0;

  Mutex writeMu_;
  bool shut_ GUARDED_BY(writeMu_) = false;
};

}  // namespace tyrn::fs::standin
