#include "fs/rpc/user_blacklist.h"

#include <atomic>

#include "fs/proto/security.pb.h"
#include "fs/rpc/dispatch_wa.h"
#include "fs/rpc/global_dispatch.h"

namespace tyrn::fs {

namespace {

// Made by the owning RPC thread on first use, never destroyed: other
// threads of the process may still run while it exits.
std::atomic<AeHashTable*> gTables[kMaxDispatchInstances][kMaxRpcServers];

int ServerIndexOfQueue(int qid) {
  switch (qid) {
    case CpuQ_Rpc:
      return 0;
    case CpuQ_Rpc1:
      return 1;
    case CpuQ_Rpc2:
      return 2;
    case CpuQ_Rpc3:
      return 3;
    default:
      return -1;
  }
}

}  // namespace

AeHashTable::BlacklistedAeEntry* AeHashTable::AeLookup(uint32_t id, uint32_t bucket) const {
  for (BlacklistedAeEntry* e = table_[bucket].get(); e != nullptr; e = e->next.get()) {
    if (e->id == id) return e;
  }
  return nullptr;
}

uint64_t AeHashTable::GetBlacklistTime(uint32_t id) const {
  const BlacklistedAeEntry* e = AeLookup(id, BucketOf(id));
  return e != nullptr ? e->blacklistTime : 0;
}

void AeHashTable::AddOrModify(uint32_t id, uint64_t blacklistTime) {
  uint32_t bucket = BucketOf(id);
  if (BlacklistedAeEntry* e = AeLookup(id, bucket); e != nullptr) {
    if (blacklistTime > e->blacklistTime) e->blacklistTime = blacklistTime;
    return;
  }
  auto e = std::make_unique<BlacklistedAeEntry>();
  e->id = id;
  e->blacklistTime = blacklistTime;
  e->next = std::move(table_[bucket]);
  table_[bucket] = std::move(e);
}

void AeHashTable::Remove(uint32_t id) {
  std::unique_ptr<BlacklistedAeEntry>* link = &table_[BucketOf(id)];
  while (*link != nullptr && (*link)->id != id) link = &(*link)->next;
  if (*link == nullptr) return;
  std::unique_ptr<BlacklistedAeEntry> gone = std::move(*link);
  *link = std::move(gone->next);
}

void AeHashTable::Clear() {
  // Unlinked one by one: a long chain must not recurse in the destructors.
  for (auto& head : table_) {
    while (head != nullptr) head = std::move(head->next);
  }
}

bool IsBlacklistedIn(const AeHashTable& table, const Ticket& ticket) {
  if (!ticket.has_isexternal() || !ticket.isexternal()) return false;
  uint64_t listed = table.GetBlacklistTime(ticket.usercreds().uid());
  if (listed == 0) return false;
  return ticket.creationtimesec() * 1000 <= listed;
}

AeHashTable* UserBlacklist::Mine() {
  int server = ServerIndexOfQueue(g_Dispatch.GetMyCpuQid());
  if (server < 0) return nullptr;
  std::atomic<AeHashTable*>& slot = gTables[g_Dispatch.GetMyInstanceId()][server];
  AeHashTable* t = slot.load(std::memory_order_acquire);
  if (t == nullptr) {
    t = new AeHashTable;
    slot.store(t, std::memory_order_release);
  }
  return t;
}

bool UserBlacklist::IsTicketBlacklisted(const Ticket& ticket) {
  if (!ticket.has_isexternal() || !ticket.isexternal()) return false;
  AeHashTable* t = Mine();
  return t != nullptr && IsBlacklistedIn(*t, ticket);
}

void UserBlacklist::UpdateBlacklistedAe(std::span<const uint32_t> ids,
                                        std::span<const uint64_t> blacklistTimes,
                                        bool reinitBlacklist) {
  AeHashTable* t = Mine();
  if (t == nullptr) return;
  if (reinitBlacklist) t->Clear();
  for (size_t i = 0; i < ids.size() && i < blacklistTimes.size(); i++) {
    t->AddOrModify(ids[i], blacklistTimes[i]);
  }
}

void UserBlacklist::RemoveBlacklistedAe(std::span<const uint32_t> uids) {
  AeHashTable* t = Mine();
  if (t == nullptr) return;
  for (uint32_t id : uids) t->Remove(id);
}

}  // namespace tyrn::fs
