#include "standin/cluster/tickets.h"

#include <cryptopp/base64.h>
#include <cryptopp/filters.h>

#include "fs/proto/proto_io.h"
#include "standin/cluster/seal.h"

namespace tyrn::fs::standin {

ServerKeys::ServerKeys() {
  for (auto& k : keys_) k = RandomBytes(kKeyLen);
}

TicketAndKey IssueTicket(const ServerKeys& keys, const TicketFields& setup) {
  uint64_t expiry = setup.expiryTimeSec;
  if (setup.maxRenewalSec != 0 && setup.creationTimeSec + setup.maxRenewalSec < expiry) {
    expiry = setup.creationTimeSec + setup.maxRenewalSec;
  }
  Ticket t;
  CredentialsMsg* creds = t.mutable_usercreds();
  creds->set_uid(setup.uid);
  creds->set_username(setup.username);
  for (uint32_t g : setup.gids) creds->add_gids(g);
  t.mutable_userkey()->set_key(RandomBytes(kKeyLen));
  t.set_expirytime(expiry);
  t.set_creationtimesec(setup.creationTimeSec);
  t.set_maxrenewaldurationsec(setup.maxRenewalSec);
  t.set_isexternal(setup.isExternal);
  if (setup.canImpersonate) t.set_canuserimpersonate(true);

  TicketDescriptor d;
  d.set_keytype(setup.keyType);
  std::string descriptor, plain;
  SerializeMessage(d, &descriptor);
  SerializeMessage(t, &plain);
  std::string encrypted(1, static_cast<char>(descriptor.size()));
  encrypted += descriptor;
  encrypted += Seal(keys.Of(setup.keyType), plain);

  TicketAndKey out;
  out.set_encryptedticket(encrypted);
  *out.mutable_userkey() = t.userkey();
  *out.mutable_usercreds() = t.usercreds();
  out.set_expirytime(expiry);
  out.set_creationtimesec(setup.creationTimeSec);
  out.set_maxrenewaldurationsec(setup.maxRenewalSec);
  if (setup.canImpersonate) out.set_canuserimpersonate(true);
  return out;
}

const char* TicketErrorText(TicketError e) {
  switch (e) {
    case TicketError::kOk:
      return "ok";
    case TicketError::kMalformed:
      return "ticket descriptor malformed";
    case TicketError::kUndecryptable:
      return "ticket does not open with the server key";
    case TicketError::kNoCredentials:
      return "ticket without user credentials";
    case TicketError::kNoUid:
      return "ticket without uid";
    case TicketError::kNoUserKey:
      return "ticket without user key";
    case TicketError::kExpired:
      return "ticket expired";
  }
  return "?";
}

TicketError OpenTicket(const ServerKeys& keys, std::string_view encrypted, uint64_t nowSec,
                       Ticket* ticket, ServerKeyType* type) {
  if (encrypted.empty()) return TicketError::kMalformed;
  size_t d = static_cast<uint8_t>(encrypted[0]);
  if (1 + d > encrypted.size()) return TicketError::kMalformed;
  TicketDescriptor desc;
  if (!ParseMessage(&desc, encrypted.data() + 1, d) || !desc.has_keytype() ||
      desc.keytype() >= ServerKeyTypeMax) {
    return TicketError::kMalformed;
  }
  auto plain = Open(keys.Of(desc.keytype()), encrypted.substr(1 + d));
  Ticket t;
  if (!plain || plain->empty() || !ParseMessage(&t, *plain)) return TicketError::kUndecryptable;
  if (!t.has_usercreds()) return TicketError::kNoCredentials;
  if (!t.usercreds().has_uid()) return TicketError::kNoUid;
  if (!t.has_userkey()) return TicketError::kNoUserKey;
  if (t.expirytime() < nowSec) return TicketError::kExpired;
  *ticket = std::move(t);
  *type = desc.keytype();
  return TicketError::kOk;
}

std::string KeyFileKeyHex(std::string_view key) { return HexOf(key); }

std::string TicketFileLine(std::string_view keyFileKey, std::string_view cluster,
                           const TicketAndKey& ticket) {
  std::string plain, text;
  SerializeMessage(ticket, &plain);
  std::string sealed = Seal(keyFileKey, plain);
  CryptoPP::StringSource(sealed, true,
                         new CryptoPP::Base64Encoder(new CryptoPP::StringSink(text), false));
  std::string line(cluster);
  line += ' ';
  line += text;
  line += '\n';
  return line;
}

bool ReadTicketFileLine(std::string_view keyFileKey, std::string_view line, std::string* cluster,
                        TicketAndKey* ticket) {
  size_t blank = line.find_first_of(" \t");
  if (blank == std::string_view::npos || blank == 0) return false;
  std::string_view rest = line.substr(blank);
  size_t start = rest.find_first_not_of(" \t");
  if (start == std::string_view::npos) return false;
  rest = rest.substr(start);
  rest = rest.substr(0, rest.find_first_of(" \t\n"));
  std::string sealed;
  CryptoPP::StringSource(reinterpret_cast<const CryptoPP::byte*>(rest.data()), rest.size(), true,
                         new CryptoPP::Base64Decoder(new CryptoPP::StringSink(sealed)));
  auto plain = Open(keyFileKey, sealed);
  if (!plain || !ParseMessage(ticket, *plain)) return false;
  *cluster = std::string(line.substr(0, blank));
  return true;
}

}  // namespace tyrn::fs::standin
