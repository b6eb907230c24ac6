// Server keys, the user tickets sealed with them, and the text entries of
// ticket files, as the stand-in cluster makes and checks them.
//
// An encrypted ticket is one byte d, a serialized TicketDescriptor of d
// bytes naming the key type, then the serialized Ticket sealed under the
// server key of that type. A ticket file line is the cluster name, a blank
// and the Base64 text of the serialized TicketAndKey sealed under the
// key-file key.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fs/proto/security.pb.h"

namespace tyrn::fs::standin {

// The user that the stand-in's servers run as: a ticket of it, like one
// that says so or one sealed with the cluster key, may act for other users.
// It is no user of this machine, so that a ticket of the calling user is an
// ordinary user's ticket, as on a real cluster.
constexpr uint32_t kServersUid = 2'000'000'001;
constexpr const char* kServersUser = "tyrn";

// One random key per server key type. Immutable after construction, so any
// thread may read it.
class ServerKeys {
 public:
  ServerKeys();  // fresh random keys
  const std::string& Of(ServerKeyType type) const { return keys_[type]; }

 private:
  std::array<std::string, ServerKeyTypeMax> keys_;
};

struct TicketFields {
  uint32_t uid = 0;
  std::string username;
  std::vector<uint32_t> gids;
  uint64_t expiryTimeSec = 0;    // seconds since the epoch
  uint64_t creationTimeSec = 0;  // seconds since the epoch
  uint64_t maxRenewalSec = 0;
  bool isExternal = false;
  bool canImpersonate = false;
  ServerKeyType keyType = ServerKey;
};

// A fresh ticket with a fresh user key, sealed with the server key of
// setup.keyType, and the holder's clear copies. Expiry is capped at creation
// plus the maximum renewal when that is set.
TicketAndKey IssueTicket(const ServerKeys& keys, const TicketFields& setup);

// Why an encrypted ticket was refused, or kOk.
enum class TicketError {
  kOk,
  kMalformed,
  kUndecryptable,
  kNoCredentials,
  kNoUid,
  kNoUserKey,
  kExpired
};
const char* TicketErrorText(TicketError e);

// Opens and checks an encrypted ticket: descriptor, seal, required
// contents, expiry against `nowSec`. `type` and `ticket` are set on kOk.
TicketError OpenTicket(const ServerKeys& keys, std::string_view encrypted, uint64_t nowSec,
                       Ticket* ticket, ServerKeyType* type);

// The key-file key as it is given in settings: 64 hex digits.
std::string KeyFileKeyHex(std::string_view key);

// One ticket file line (with its line feed) for `cluster`.
std::string TicketFileLine(std::string_view keyFileKey, std::string_view cluster,
                           const TicketAndKey& ticket);

// Decodes the entry of a ticket file line; false when it is not one.
bool ReadTicketFileLine(std::string_view keyFileKey, std::string_view line, std::string* cluster,
                        TicketAndKey* ticket);

}  // namespace tyrn::fs::standin
