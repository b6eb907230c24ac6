// The user blacklist of a serving process: users whose external tickets,
// issued at or before the time they were listed, are refused, so that the
// embedding program can revoke a user without waiting for the tickets to
// expire.
//
// There is one table per dispatch instance and RPC server index, owned by
// that server's RPC thread: only that thread reads or changes it, and no
// lock is taken. A thread on no RPC queue has no table; its checks find
// nothing and its changes change nothing. Work from other threads reaches
// the tables through the posting operations of RpcBinding
// (BlacklistUsersAndCloseConnections, RemoveFromBlacklist).
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "fs/rpc/dispatch_wa.h"

namespace tyrn::fs {

class Ticket;

// User id -> the time (ms since the epoch) at which the user was listed.
class AeHashTable {
 public:
  static constexpr uint32_t NumOfBuckets = 1023;

  struct BlacklistedAeEntry {
    uint32_t id = 0;
    uint64_t blacklistTime = 0;
    std::unique_ptr<BlacklistedAeEntry> next;
  };

  AeHashTable() = default;
  AeHashTable(const AeHashTable&) = delete;
  AeHashTable& operator=(const AeHashTable&) = delete;
  ~AeHashTable() { Clear(); }

  static uint32_t BucketOf(uint32_t id) { return id % NumOfBuckets; }
  // The entry of `id` in `bucket`, or null.
  BlacklistedAeEntry* AeLookup(uint32_t id, uint32_t bucket) const;
  // The time at which `id` was listed, or 0.
  uint64_t GetBlacklistTime(uint32_t id) const;
  // Lists `id`, or raises its time to `blacklistTime` when that is later; an
  // earlier time never lowers it.
  void AddOrModify(uint32_t id, uint64_t blacklistTime);
  void Remove(uint32_t id);
  void Clear();

 private:
  std::unique_ptr<BlacklistedAeEntry> table_[NumOfBuckets];
};

// One change of a blacklist, carried to the RPC thread of its server.
struct BlacklistWA {
  GlobalDispatchWA globalWA;
  CallbackFunc cb = nullptr;
  void* cbarg = nullptr;
  uint16_t srcCpuQid = 0;  // the caller's queue, where cb runs
  uint8_t iid = 0;         // the caller's instance
  uint32_t serverId = 0;
  uint32_t* uids = nullptr;
  uint64_t* blacklistTimes = nullptr;  // parallel to uids
  int numUids = 0;
  bool reinitBlacklist = false;
  // Set when the arrays are copies that the work area owns.
  std::unique_ptr<uint32_t[]> ownedUids;
  std::unique_ptr<uint64_t[]> ownedTimes;
};

// Whether `table` refuses `ticket`: an external ticket of a listed user
// created (in seconds) no later than the listing (in milliseconds).
bool IsBlacklistedIn(const AeHashTable& table, const Ticket& ticket);

// The calling thread's table, by the RPC queue it runs on.
class UserBlacklist {
 public:
  // The table of the calling thread, or null when it runs on no RPC queue.
  static AeHashTable* Mine();
  static bool IsTicketBlacklisted(const Ticket& ticket);
  // With `reinitBlacklist`, empties the table first; then lists each pair.
  static void UpdateBlacklistedAe(std::span<const uint32_t> ids,
                                  std::span<const uint64_t> blacklistTimes, bool reinitBlacklist);
  static void RemoveBlacklistedAe(std::span<const uint32_t> uids);
};

}  // namespace tyrn::fs
