// The stores of a security object: server keys, one slot per key type, and
// tickets, one list per key type with each entry named by its cluster.
// Lookups hand out copies, so an entry may be replaced at any time.
//
// Every operation requires security_mtx; the security object's own
// operations take it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fs/common/security/security_mutex.h"

namespace tyrn::fs {

class Key;
class TicketAndKey;
enum ServerKeyType : int;

// The number of key types that have a slot or a list.
inline constexpr int kNumServerKeyTypes = 4;

class KeyStore {
 public:
  KeyStore();
  ~KeyStore();
  KeyStore(const KeyStore&) = delete;
  KeyStore& operator=(const KeyStore&) = delete;

  // Installs a copy of `key` for a type below kNumServerKeyTypes; another
  // type installs nothing.
  void SetKey(int keyType, const Key& key) REQUIRES(security_mtx);
  // Copies the key of `keyType`: 22 for a type out of range, 2 for none.
  int GetKey(int keyType, Key* key) const REQUIRES(security_mtx);

  // Reads a key file (ticket_files.cc) and installs its first entry as the
  // key of `keyType`: 0 (also when the file has no entry), 7 a line too
  // long, 9 an entry that does not decode or parse, ENOKEY without the
  // key-file key, or the error of opening or reading the file, which is
  // read only when it may be trusted (trusted_file.h).
  int SetKeyFile(int keyType, const char* keyFile) REQUIRES(security_mtx);
  // The same over a file's contents; `keyFile` names it in messages.
  int LoadKeyText(int keyType, std::string_view text, const char* keyFile) REQUIRES(security_mtx);

 private:
  std::unique_ptr<Key> keyInfo_[kNumServerKeyTypes];
};

class TicketAndKeyStore {
 public:
  TicketAndKeyStore();
  ~TicketAndKeyStore();
  TicketAndKeyStore(const TicketAndKeyStore&) = delete;
  TicketAndKeyStore& operator=(const TicketAndKeyStore&) = delete;

  // A null cluster name stands for the entry without a name, which only a
  // lookup without a name matches; names match byte for byte.

  // Copies the entry of a cluster: 22 for a type out of range, 2 for none.
  int GetTicketAndKeyForCluster(int keyType, const char* clusterName,
                                TicketAndKey* ticketAndKey) const REQUIRES(security_mtx);
  // The entry at `entryIndex` (0 the newest): 22 bad type, 2 no such
  // entry, 7 when its name needs outClusterNameLen bytes or more.
  int GetTicketAndKeyEntry(int keyType, int entryIndex, char* outClusterName, int outClusterNameLen,
                           TicketAndKey* ticketAndKey) const REQUIRES(security_mtx);
  bool HasEntry(int keyType, const char* clusterName) const REQUIRES(security_mtx);
  // Replaces the entry of the cluster with a copy, or adds one at the head.
  int SetTicketAndKey(int keyType, const char* clusterName, const TicketAndKey& ticketAndKey)
      REQUIRES(security_mtx);
  // Copies every named cluster-key entry over the server-key entry of the
  // same cluster.
  void UseClusterTicketAsServerTicket() REQUIRES(security_mtx);

  // Reads a ticket file (ticket_files.cc), storing an entry per line; with
  // `newClusterAdded` only entries of clusters not yet stored. Stops at the
  // first bad line, keeping the entries before it: 22 a line without an
  // entry, 9 an entry that does not decode or parse, 7 a line too long,
  // ENOKEY without the key-file key, or the error of opening or reading
  // the file, which is read only when it may be trusted (trusted_file.h).
  int SetTicketAndKeyFile(const char* ticketAndKeyFile, bool newClusterAdded = false)
      REQUIRES(security_mtx);
  // The same over a file's contents; `fileName` names it in messages.
  int LoadTicketAndKeyText(std::string_view text, const char* fileName, bool newClusterAdded)
      REQUIRES(security_mtx);

 private:
  struct TicketAndKeyInfo {
    std::optional<std::string> clusterName;
    std::unique_ptr<TicketAndKey> ticketAndKey;
  };
  const TicketAndKeyInfo* Find(int keyType, const char* clusterName) const;
  // Replaces the ticket of an existing entry; false when there is none.
  bool Replace(int keyType, const char* clusterName, const TicketAndKey& ticketAndKey);
  void Add(int keyType, const char* clusterName, const TicketAndKey& ticketAndKey);

  // Newest first.
  std::vector<TicketAndKeyInfo> ticketAndKeyInfo_[kNumServerKeyTypes];
};

}  // namespace tyrn::fs
