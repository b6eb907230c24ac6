// What a stand-in node knows of one peer across all its connections: the
// ticket it authenticated with, the session keys agreed with it, and which
// connection id each of its connections presented. Thread-safe.
//
// Session keys: the handshake sets the current key. From `renewalMicros`
// after a key was set, encrypted replies propose a next key; the first
// frame that opens only with it makes it current, and the key before stays
// usable until the next change.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "fs/common/clock.h"
#include "fs/common/mutex.h"
#include "fs/proto/security.pb.h"

namespace tyrn::fs::standin {

class PeerBinding {
 public:
  PeerBinding(Clock* clock, int64_t renewalMicros) : clock_(clock), renewalMicros_(renewalMicros) {}

  // Records the ticket of a handshake and returns the session key: the one
  // the peer already has, else a new one.
  std::string Authenticate(const Ticket& ticket, ServerKeyType type) EXCLUDES(mu_);
  // Records a renewed ticket.
  void SetTicket(const Ticket& ticket, ServerKeyType type) EXCLUDES(mu_);
  std::optional<Ticket> ticket() EXCLUDES(mu_);
  bool allowImpersonation() EXCLUDES(mu_);

  bool hasSessionKey() EXCLUDES(mu_);
  std::string sessionKey() EXCLUDES(mu_);
  // Whether a key that a request names as its session key is the current
  // or the previous one.
  bool KnowsSessionKey(std::string_view key) EXCLUDES(mu_);
  // Opens a frame part sealed with a session key: the current one, else the
  // next (which then becomes current) or, without a next one, the previous.
  std::optional<std::string> OpenWithSessionKey(std::string_view sealed) EXCLUDES(mu_);

  struct Proposal {
    std::string nextKey;
    uint32_t keyNum = 0;
  };
  // What an encrypted reply carries: nothing, or a next key once renewal
  // is due. False when renewal is due and the peer's ticket has expired:
  // the connection is then to be closed.
  bool ProposalForReply(std::optional<Proposal>* out) EXCLUDES(mu_);

  // Records that connection `conn` presents peer connection id `connId`;
  // false when another connection of this peer already presented it.
  bool ClaimConnectionId(uint64_t conn, uint32_t connId) EXCLUDES(mu_);
  void ForgetConnection(uint64_t conn) EXCLUDES(mu_);

 private:
  void ChangeSessionKey() REQUIRES(mu_);

  Clock* const clock_;
  const int64_t renewalMicros_;
  Mutex mu_;
  std::optional<Ticket> ticket_ GUARDED_BY(mu_);
  bool allowImpersonation_ GUARDED_BY(mu_) = false;
  std::optional<std::string> sessionKey_ GUARDED_BY(mu_);
  std::optional<std::string> prevSessionKey_ GUARDED_BY(mu_);
  std::optional<std::string> nextSessionKey_ GUARDED_BY(mu_);
  uint32_t keyNum_ GUARDED_BY(mu_) = 0;
  int64_t renewalAt_ GUARDED_BY(mu_) = 0;
  std::map<uint64_t, uint32_t> connIds_ GUARDED_BY(mu_);
};

// The peers of one node, by peer address and the listen port that the peer
// names in its headers (0 when it names none).
class PeerTable {
 public:
  PeerTable(Clock* clock, int64_t renewalMicros) : clock_(clock), renewalMicros_(renewalMicros) {}
  std::shared_ptr<PeerBinding> Find(uint32_t address, uint32_t port) EXCLUDES(mu_);
  void Clear() EXCLUDES(mu_);

 private:
  Clock* const clock_;
  const int64_t renewalMicros_;
  Mutex mu_;
  std::map<std::pair<uint32_t, uint32_t>, std::shared_ptr<PeerBinding>> peers_ GUARDED_BY(mu_);
};

}  // namespace tyrn::fs::standin
