// Tickets: the clear descriptor naming the server key, then the serialised
// Ticket sealed under that key.
#include <cerrno>
#include <memory>
#include <string>

#include "fs/common/byte_io.h"
#include "fs/common/clock.h"
#include "fs/common/security/key_stores.h"
#include "fs/common/security/security.h"
#include "fs/common/security/security_log.h"
#include "fs/proto/proto_io.h"
#include "fs/proto/security.pb.h"

namespace tyrn::fs {
namespace {

// Status of a ticket whose user is blacklisted.
constexpr int kErrBlacklisted = 128;
// Sealed tickets up to this size are opened on the stack.
constexpr int kStackTicketBytes = 8192;

bool InstalledType(int keyType) { return keyType >= 0 && keyType < kNumServerKeyTypes; }

}  // namespace

uint64_t Security::NowSeconds() {
  return static_cast<uint64_t>(Clock::Get()->WallMicros() / 1'000'000);
}

bool Security::IsTicketExpired(const Ticket& ticket) { return ticket.expirytime() < NowSeconds(); }

bool Security::IsTicketAndKeyUsable(const TicketAndKey& ticketAndKey) {
  return NowSeconds() < ticketAndKey.expirytime();
}

bool Security::IsTicketBlacklisted(const Ticket& ticket) {
  // Only external tickets are subject to the blacklist.
  if (!ticket.has_isexternal() || !ticket.isexternal()) return false;
  return GetSecurityEnvironment()->IsTicketBlacklisted(ticket);
}

int Security::GetTicketKeyType(std::span<const uint8_t> encryptedTicket, ServerKeyType* keyType) {
  ByteReader reader(encryptedTicket);
  uint8_t d = reader.U8();
  std::span<const uint8_t> descriptor = reader.Bytes(d);
  TicketDescriptor td;
  if (!reader.ok() || !ParseMessage(&td, descriptor.data(), descriptor.size())) return EINVAL;
  *keyType = td.keytype();
  return 0;
}

int Security::DecryptTicket(std::span<const uint8_t> encryptedTicket, Ticket* ticket) {
  ServerKeyType type;
  if (int err = GetTicketKeyType(encryptedTicket, &type)) return err;
  Key key;
  {
    MutexLock lock(&security_mtx);
    int err = InstalledType(type) ? keyStore_->GetKey(type, &key) : EINVAL;
    if (err != 0) {
      SecurityLogStamped("Unable to decrypt the ticket of type %d as key is unavailable", type);
      return err;
    }
  }
  std::span<const uint8_t> sealed = encryptedTicket.subspan(1 + encryptedTicket[0]);
  // Anything shorter than an IV and a tag, or longer than one encryption
  // covers, holds no ticket; refused before a buffer is sized for it.
  if (sealed.size() < static_cast<size_t>(kOverhead) ||
      sealed.size() > static_cast<size_t>(kMaxPlainText + kOverhead)) {
    SecurityLogStamped("Unable to decrypt the ticket of type %d", type);
    return EINVAL;
  }
  int plainSize = GetDecryptedSize(static_cast<int>(sealed.size()));
  uint8_t stackBuf[kStackTicketBytes];
  std::unique_ptr<uint8_t[]> heapBuf;
  uint8_t* plain = stackBuf;
  if (plainSize > kStackTicketBytes) {
    heapBuf = std::make_unique<uint8_t[]>(plainSize);
    plain = heapBuf.get();
  }
  int plainLen = 0;
  if (int err = Decrypt(key, sealed, {plain, static_cast<size_t>(plainSize)}, &plainLen)) {
    SecurityLogStamped("Unable to decrypt the ticket of type %d", type);
    return err;
  }
  if (!ParseMessage(ticket, plain, plainLen)) return EINVAL;
  if (IsTicketExpired(*ticket)) {
    if (ticket->has_usercreds() && ticket->usercreds().has_uid()) {
      SecurityLogStamped("Expired ticket from uid %u\n", ticket->usercreds().uid());
    }
    return ETIME;
  }
  if (IsTicketBlacklisted(*ticket)) {
    SecurityLogStamped("Blacklisted ticket from uid %u\n", ticket->usercreds().uid());
    return kErrBlacklisted;
  }
  return 0;
}

int Security::DecryptTicketAwait(std::span<const uint8_t> encryptedTicket, Ticket* ticket) {
  int err = 0;
  // The RPC thread's own object: its user blacklist is the one that counts.
  bool ran = GetSecurityEnvironment()->RunOnRpcThread(
      [&] { err = GetSecurityInstance()->DecryptTicket(encryptedTicket, ticket); });
  return ran ? err : DecryptTicket(encryptedTicket, ticket);
}

int Security::GenerateTicketAndKeyUsingServerKey(ServerKeyType keyType,
                                                 std::span<const uint8_t> serverKey,
                                                 const TicketRequest& req,
                                                 TicketAndKey* ticketAndKey) {
  uint64_t created = req.creationTimeSec.value_or(NowSeconds());
  uint64_t expiry = req.expiryTime;
  // The expiry never passes the end of the renewal window.
  if (req.maxRenewalTimeSec != 0 && created + req.maxRenewalTimeSec < expiry) {
    expiry = created + req.maxRenewalTimeSec;
  }
  if (expiry == 0 || !ServerKeyType_IsValid(keyType)) return EINVAL;

  Ticket ticket;
  CredentialsMsg* creds = ticket.mutable_usercreds();
  if (req.userName != nullptr) creds->set_username(req.userName, req.userNameLen);
  creds->set_uid(req.uid);
  for (uint32_t g : req.gids) creds->add_gids(g);
  ticket.set_expirytime(expiry);
  ticket.set_creationtimesec(created);
  ticket.set_maxrenewaldurationsec(req.maxRenewalTimeSec);
  ticket.set_isexternal(req.isExternal);
  if (req.canUserImpersonate) ticket.set_canuserimpersonate(true);
  GenerateRandomKey(ticket.mutable_userkey());

  std::string plain;
  TicketDescriptor td;
  td.set_keytype(keyType);
  std::string descriptor;
  if (!SerializeMessage(ticket, &plain) || !SerializeMessage(td, &descriptor)) return EFAULT;
  size_t head = 1 + descriptor.size();
  std::string sealed(head + GetEncryptedSize(static_cast<int>(plain.size())), '\0');
  sealed[0] = static_cast<char>(descriptor.size());
  sealed.replace(1, descriptor.size(), descriptor);
  auto* out = reinterpret_cast<uint8_t*>(sealed.data());
  int sealedLen = 0;
  int err = Encrypt(serverKey, {reinterpret_cast<const uint8_t*>(plain.data()), plain.size()},
                    {out + head, sealed.size() - head}, &sealedLen);
  explicit_bzero(plain.data(), plain.size());
  if (err != 0) return err;
  sealed.resize(head + sealedLen);

  ticketAndKey->Clear();
  ticketAndKey->set_encryptedticket(std::move(sealed));
  ticketAndKey->mutable_userkey()->CopyFrom(ticket.userkey());
  ticketAndKey->mutable_usercreds()->CopyFrom(ticket.usercreds());
  ticketAndKey->set_expirytime(expiry);
  ticketAndKey->set_creationtimesec(created);
  ticketAndKey->set_maxrenewaldurationsec(req.maxRenewalTimeSec);
  if (req.canUserImpersonate) ticketAndKey->set_canuserimpersonate(true);
  return 0;
}

int Security::GenerateTicketAndKeyUsingServerKey(ServerKeyType keyType, const Key& serverKey,
                                                 const TicketRequest& req,
                                                 TicketAndKey* ticketAndKey) {
  return GenerateTicketAndKeyUsingServerKey(
      keyType, {reinterpret_cast<const uint8_t*>(serverKey.key().data()), serverKey.key().size()},
      req, ticketAndKey);
}

int Security::GenerateTicketAndKey(ServerKeyType keyType, const TicketRequest& req,
                                   TicketAndKey* ticketAndKey) {
  Key key;
  if (int err = GetServerKey(keyType, &key)) return err;
  return GenerateTicketAndKeyUsingServerKey(keyType, key, req, ticketAndKey);
}

int Security::RenewTicketAndKey(ServerKeyType keyType, const TicketAndKey& in, uint64_t expiryTime,
                                TicketAndKey* ticketAndKey) {
  // The descriptor inside `in` picks the key that opens it; `keyType` the
  // one that seals the new ticket.
  Key key;
  if (int err = GetServerKey(keyType, &key)) return err;
  const std::string& sealed = in.encryptedticket();
  Ticket old;
  int err =
      DecryptTicketAwait({reinterpret_cast<const uint8_t*>(sealed.data()), sealed.size()}, &old);
  if (err != 0) {
    SecurityLog(kSecLogFailure, "RenewTicketAndKey failed to decrypt incoming ticket err %u\n",
                unsigned(err));
    return err;
  }
  if (old.creationtimesec() + old.maxrenewaldurationsec() < NowSeconds()) {
    SecurityLog(kSecLogNote,
                "Can not renew the ticket as the ticket has already crossed the max renewal "
                "time\n");
    return ESTALE;
  }
  const CredentialsMsg& creds = old.usercreds();
  TicketRequest req;
  if (creds.has_username()) {
    req.userName = creds.username().data();
    req.userNameLen = static_cast<uint32_t>(creds.username().size());
  }
  req.uid = creds.uid();
  req.gids = {creds.gids().data(), static_cast<size_t>(creds.gids_size())};
  req.expiryTime = expiryTime;
  req.creationTimeSec = old.creationtimesec();
  req.maxRenewalTimeSec = old.maxrenewaldurationsec();
  req.isExternal = old.isexternal();
  req.canUserImpersonate = old.has_canuserimpersonate() && old.canuserimpersonate();
  return GenerateTicketAndKeyUsingServerKey(keyType, key, req, ticketAndKey);
}

}  // namespace tyrn::fs
