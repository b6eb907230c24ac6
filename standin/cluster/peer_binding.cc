#include "standin/cluster/peer_binding.h"

#include "standin/cluster/seal.h"
#include "standin/cluster/tickets.h"

namespace tyrn::fs::standin {

namespace {

// A ticket of the servers' own user, one that says so, or one sealed with
// the cluster key lets its holder act for other users.
bool MayImpersonate(const Ticket& t, ServerKeyType type) {
  return t.usercreds().uid() == kServersUid || t.canuserimpersonate() || type == ClusterKey;
}

}  // namespace

std::string PeerBinding::Authenticate(const Ticket& ticket, ServerKeyType type) {
  MutexLock l(&mu_);
  ticket_ = ticket;
  allowImpersonation_ = MayImpersonate(ticket, type);
  if (!sessionKey_) {
    sessionKey_ = RandomBytes(kKeyLen);
    renewalAt_ = clock_->NowMicros() + renewalMicros_;
  }
  return *sessionKey_;
}

void PeerBinding::SetTicket(const Ticket& ticket, ServerKeyType type) {
  MutexLock l(&mu_);
  ticket_ = ticket;
  allowImpersonation_ = MayImpersonate(ticket, type);
}

std::optional<Ticket> PeerBinding::ticket() {
  MutexLock l(&mu_);
  return ticket_;
}

bool PeerBinding::allowImpersonation() {
  MutexLock l(&mu_);
  return allowImpersonation_;
}

bool PeerBinding::hasSessionKey() {
  MutexLock l(&mu_);
  return sessionKey_.has_value();
}

std::string PeerBinding::sessionKey() {
  MutexLock l(&mu_);
  return sessionKey_.value_or(std::string());
}

bool PeerBinding::KnowsSessionKey(std::string_view key) {
  MutexLock l(&mu_);
  return (sessionKey_ && *sessionKey_ == key) || (prevSessionKey_ && *prevSessionKey_ == key);
}

std::optional<std::string> PeerBinding::OpenWithSessionKey(std::string_view sealed) {
  MutexLock l(&mu_);
  if (!sessionKey_) return std::nullopt;
  if (auto plain = Open(*sessionKey_, sealed)) return plain;
  if (nextSessionKey_) {
    auto plain = Open(*nextSessionKey_, sealed);
    if (plain) ChangeSessionKey();
    return plain;
  }
  if (prevSessionKey_) return Open(*prevSessionKey_, sealed);
  return std::nullopt;
}

void PeerBinding::ChangeSessionKey() {
  prevSessionKey_ = std::move(sessionKey_);
  sessionKey_ = std::move(nextSessionKey_);
  nextSessionKey_.reset();
  keyNum_++;
  renewalAt_ = clock_->NowMicros() + renewalMicros_;
}

bool PeerBinding::ProposalForReply(std::optional<Proposal>* out) {
  MutexLock l(&mu_);
  out->reset();
  if (!sessionKey_ || clock_->NowMicros() < renewalAt_) return true;
  if (ticket_ && ticket_->expirytime() < static_cast<uint64_t>(clock_->WallMicros() / 1000000)) {
    return false;
  }
  if (!nextSessionKey_) nextSessionKey_ = RandomBytes(kKeyLen);
  *out = Proposal{*nextSessionKey_, keyNum_};
  return true;
}

bool PeerBinding::ClaimConnectionId(uint64_t conn, uint32_t connId) {
  MutexLock l(&mu_);
  for (const auto& [other, id] : connIds_) {
    if (other != conn && id == connId) return false;
  }
  connIds_[conn] = connId;
  return true;
}

void PeerBinding::ForgetConnection(uint64_t conn) {
  MutexLock l(&mu_);
  connIds_.erase(conn);
}

std::shared_ptr<PeerBinding> PeerTable::Find(uint32_t address, uint32_t port) {
  MutexLock l(&mu_);
  auto& p = peers_[{address, port}];
  if (!p) p = std::make_shared<PeerBinding>(clock_, renewalMicros_);
  return p;
}

void PeerTable::Clear() {
  MutexLock l(&mu_);
  peers_.clear();
}

}  // namespace tyrn::fs::standin
