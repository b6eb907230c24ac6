#include "fs/client/fileclient/cc/identity/id_name_cache.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "fs/common/clock.h"
#include "fs/common/hash_table.h"
#include "fs/common/mutex.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_API_COMMON_CC);

namespace tyrn::fs {

namespace {

constexpr uint32_t kIdBuckets = 521;

struct IdEntry {
  std::string name_;
  int64_t lastTouched_;  // seconds of the insertion
};

// The key's signed remainder by 16411, widened with its sign.
size_t IntHash(int key) { return static_cast<size_t>(static_cast<int64_t>(key % 16411)); }
bool eqint(int a, int b) { return a == b; }

using IdTable = HashTable<int, IdEntry*>;

struct IdCaches {
  Mutex IdCacheMutex;
  IdTable* uidToNameTable GUARDED_BY(IdCacheMutex) = nullptr;
  IdTable* gidToNameTable GUARDED_BY(IdCacheMutex) = nullptr;

  IdTable*& Table(bool user) REQUIRES(IdCacheMutex) {
    return user ? uidToNameTable : gidToNameTable;
  }
};

// Never destroyed: threads may look names up during exit.
IdCaches& Caches() {
  static auto* caches = new IdCaches;
  return *caches;
}

// The fresh entry of `id`, dropping an expired one on the way.
IdEntry* FreshEntry(IdTable* table, int id, int64_t now) {
  IdEntry* e = table->Lookup(id);
  if (e == nullptr) return nullptr;
  if (now < e->lastTouched_ + kIdEntryLifetimeSeconds && !e->name_.empty()) return e;
  table->Remove(id);
  delete e;
  return nullptr;
}

}  // namespace

bool IdTableExists(bool user) {
  IdCaches& c = Caches();
  MutexLock lock(&c.IdCacheMutex);
  return c.Table(user) != nullptr;
}

void CreateIdTable(bool user) {
  IdCaches& c = Caches();
  MutexLock lock(&c.IdCacheMutex);
  if (c.Table(user) == nullptr) c.Table(user) = new IdTable(kIdBuckets, IntHash, eqint);
}

char* IdLookup(int id, bool user) {
  IdCaches& c = Caches();
  int64_t now = Clock::Get()->NowSeconds();
  MutexLock lock(&c.IdCacheMutex);
  IdTable* table = c.Table(user);
  if (table == nullptr) return nullptr;
  IdEntry* e = FreshEntry(table, id, now);
  if (e == nullptr) return nullptr;
  TRACE(ApiCommon, Debug, "IdLookup: Found %s: %s, id: %lld", user ? "user" : "group",
        e->name_.c_str(), static_cast<long long>(id));
  return strdup(e->name_.c_str());
}

void IdInsert(int id, const char* name, bool user) {
  IdCaches& c = Caches();
  auto* entry = new IdEntry{name, Clock::Get()->NowSeconds()};
  {
    MutexLock lock(&c.IdCacheMutex);
    IdTable* table = c.Table(user);
    if (table != nullptr && FreshEntry(table, id, entry->lastTouched_) == nullptr) {
      table->Insert(id, entry);
      entry = nullptr;
    }
  }
  delete entry;
  TRACE(ApiCommon, Debug, "IdInsert: Inserted %s, %lld", name, static_cast<long long>(id));
}

}  // namespace tyrn::fs
