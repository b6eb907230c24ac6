#include "fs/common/security/key_stores.h"

#include <cerrno>
#include <cstring>

#include "fs/common/security/security_log.h"
#include "fs/proto/security.pb.h"

namespace tyrn::fs {
namespace {

bool ValidType(int keyType) { return keyType >= 0 && keyType < kNumServerKeyTypes; }

}  // namespace

KeyStore::KeyStore() = default;
KeyStore::~KeyStore() = default;

void KeyStore::SetKey(int keyType, const Key& key) {
  if (!ValidType(keyType)) return;
  keyInfo_[keyType] = std::make_unique<Key>(key);
}

int KeyStore::GetKey(int keyType, Key* key) const {
  if (!ValidType(keyType)) return EINVAL;
  if (keyInfo_[keyType] == nullptr) return ENOENT;
  key->CopyFrom(*keyInfo_[keyType]);
  return 0;
}

TicketAndKeyStore::TicketAndKeyStore() = default;
TicketAndKeyStore::~TicketAndKeyStore() = default;

const TicketAndKeyStore::TicketAndKeyInfo* TicketAndKeyStore::Find(int keyType,
                                                                   const char* clusterName) const {
  for (const TicketAndKeyInfo& e : ticketAndKeyInfo_[keyType]) {
    if (clusterName == nullptr ? !e.clusterName.has_value()
                               : e.clusterName.has_value() && *e.clusterName == clusterName) {
      return &e;
    }
  }
  return nullptr;
}

int TicketAndKeyStore::GetTicketAndKeyForCluster(int keyType, const char* clusterName,
                                                 TicketAndKey* ticketAndKey) const {
  if (!ValidType(keyType)) return EINVAL;
  const TicketAndKeyInfo* e = Find(keyType, clusterName);
  if (e == nullptr) return ENOENT;
  ticketAndKey->CopyFrom(*e->ticketAndKey);
  return 0;
}

int TicketAndKeyStore::GetTicketAndKeyEntry(int keyType, int entryIndex, char* outClusterName,
                                            int outClusterNameLen,
                                            TicketAndKey* ticketAndKey) const {
  if (!ValidType(keyType)) return EINVAL;
  const auto& list = ticketAndKeyInfo_[keyType];
  if (entryIndex < 0 || static_cast<size_t>(entryIndex) >= list.size()) return ENOENT;
  const TicketAndKeyInfo& e = list[entryIndex];
  const std::string empty;
  const std::string& name = e.clusterName.has_value() ? *e.clusterName : empty;
  if (outClusterName == nullptr || static_cast<int64_t>(name.size()) >= outClusterNameLen) {
    return E2BIG;
  }
  memcpy(outClusterName, name.c_str(), name.size() + 1);
  ticketAndKey->CopyFrom(*e.ticketAndKey);
  return 0;
}

bool TicketAndKeyStore::HasEntry(int keyType, const char* clusterName) const {
  return ValidType(keyType) && Find(keyType, clusterName) != nullptr;
}

int TicketAndKeyStore::SetTicketAndKey(int keyType, const char* clusterName,
                                       const TicketAndKey& ticketAndKey) {
  if (!ValidType(keyType)) return EINVAL;
  const char* shown = clusterName != nullptr ? clusterName : "null";
  SecurityLog(kSecLogNote, "Storing the ticketAndkey for key type %u and clusterName %s\n",
              unsigned(keyType), shown);
  if (!Replace(keyType, clusterName, ticketAndKey)) {
    SecurityLog(kSecLogNote, "creating new ticketAndkey for key type %u and clusterName %s\n",
                unsigned(keyType), shown);
    Add(keyType, clusterName, ticketAndKey);
  }
  return 0;
}

bool TicketAndKeyStore::Replace(int keyType, const char* clusterName,
                                const TicketAndKey& ticketAndKey) {
  auto* e = const_cast<TicketAndKeyInfo*>(Find(keyType, clusterName));
  if (e == nullptr) return false;
  e->ticketAndKey->CopyFrom(ticketAndKey);
  return true;
}

void TicketAndKeyStore::Add(int keyType, const char* clusterName,
                            const TicketAndKey& ticketAndKey) {
  TicketAndKeyInfo e;
  if (clusterName != nullptr) e.clusterName = clusterName;
  e.ticketAndKey = std::make_unique<TicketAndKey>(ticketAndKey);
  auto& list = ticketAndKeyInfo_[keyType];
  list.insert(list.begin(), std::move(e));
}

void TicketAndKeyStore::UseClusterTicketAsServerTicket() {
  // Copied first: adding to the server list must not disturb the walk.
  std::vector<std::pair<std::string, TicketAndKey>> named;
  for (const TicketAndKeyInfo& e : ticketAndKeyInfo_[ClusterKey]) {
    if (e.clusterName.has_value()) named.emplace_back(*e.clusterName, *e.ticketAndKey);
  }
  for (const auto& [name, tk] : named) {
    if (!Replace(ServerKey, name.c_str(), tk)) Add(ServerKey, name.c_str(), tk);
  }
}

}  // namespace tyrn::fs
