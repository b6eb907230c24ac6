// What the table layer keeps for one open table: its schema cache, its
// tablet cache and its background-flush error (later also its put buffers).
// It is the table inode's extension: made by the first OpenTable of the
// inode and destroyed at the inode's last release, invalidation or
// recycling, outside the inode table's lock.
//
// A TableState copies what it needs of its inode when it is made (primary
// fid, lock indexes, traced name): its destructor may run after the inode
// was set up for another file, and after the client's extension is gone.
//
// Locks, outermost first: the inode table's itabMtx_, the table lock
// (TableLock(), one of kNumTableLocks shared by tables whose fids hash
// alike), gTabletMtx_ (the tablets' LRU list and pool). No InodeRef is made,
// copied or dropped and no Close runs under a table lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/inode/extension.h"
#include "fs/common/hash_table.h"
#include "fs/common/mutex.h"
#include "fs/common/string_ref.h"
#include "fs/proto/common.pb.h"

namespace tyrn::fs {

class AccessResponse;
class ColumnFamilyScanResponse;
class FenClient;
class Inode;
class SchemaFamily;
class TablePuts;
class TabletEntry;
template <class T>
class RangeMap;

// A record shared between the schema cache and its readers: a reader that
// took a reference keeps the record, unchanged, across refreshes. Counted
// under the table lock.
struct ReferenceCount {
  virtual ~ReferenceCount() = default;
  void ref() { numref++; }
  // Destroys the record at the last reference.
  void unref() {
    if (--numref == 0) delete this;
  }
  int numref = 1;
};

using IdToJsonPath = HashTable<int, std::string*>;
using JsonPathToId = HashTable<const char*, int>;

// Family id to the family's JSON path (owns the strings).
struct IdToJsonPathRC : ReferenceCount {
  explicit IdToJsonPathRC(uint32_t buckets);
  ~IdToJsonPathRC() override;
  IdToJsonPath cfIdToJsonPath_;
};

// JSON path (a zero-terminated copy owned by the record) to family id.
struct JsonPathToIdRC : ReferenceCount {
  explicit JsonPathToIdRC(uint32_t buckets);
  ~JsonPathToIdRC() override;
  JsonPathToId jsonPathToId_;
};

// Every family id, ascending, and, with client compression, each one's
// compression type in the same order.
struct sortedCFIdsAndCompRC : ReferenceCount {
  std::vector<uint32_t> sortedCFIds_;
  std::vector<uint32_t> clientCompressionTypes_;
};

class TableState final : public InodeExtension {
 public:
  // `inode` must be held by the caller; its fid and name are copied.
  explicit TableState(Inode* inode);
  ~TableState() override;

  // ---- InodeExtension ----
  // Flushes the table's put buffers and waits for them, then returns and
  // clears the background-flush error.
  int Flush(FenClient* client) override;
  // Drops the cached tablets and schema; the put buffers stay. Runs under
  // itabMtx_.
  void Reset() override;

  const FidMsg& primaryFid() const { return fid_; }
  // The table's name in traces: the path it was last opened with (254
  // bytes at most). name() is for holders of the table lock; traceName()
  // takes it.
  const std::string& name() const REQUIRES(tableLock_) { return name_; }
  std::string traceName() EXCLUDES(tableLock_);
  void set_name(const char* path) EXCLUDES(tableLock_);
  // The table lock of this table.
  Mutex* TableLock() const { return tableLock_; }
  // The inode the state was made for; valid only while the caller holds a
  // reference to that inode.
  Inode* inode() const { return inode_; }

  // ---- Schema cache ----
  // Refreshes the schema from the table server: 0, or the listing's error or
  // status; on failure the cached schema stays.
  int UpdateSchema(FenClient* client);
  // A new zero-terminated copy of the family's name (delete[]), or null.
  char* GetFamilyName(FenClient* client, int id);
  // 0 with *id set, or ENOENT with *id 0.
  int GetFamilyId(FenClient* client, const char* fname, int* id);
  // The same for a name of `len` bytes, not necessarily terminated.
  int GetFamilyId(FenClient* client, const char* fname, size_t len, int* id);
  // 0 with the family copied, or ENOENT; no refresh.
  int GetSchemaFamily(int id, SchemaFamily* family);
  void GetSchemaFamilyIds(std::vector<int>* ids);
  uint32_t getNumCF();
  uint64_t schemaVersion();
  // Shared records, each with a reference for the caller: 0, or ENOENT
  // (GetSortedCFIds then sets *out null; the others leave it).
  int GetSortedCFIds(sortedCFIdsAndCompRC** cfIdsAndCompr);
  int GetJsonPathToIdMap(JsonPathToIdRC** pathToId);
  int GetIdtoJsonPathMap(IdToJsonPathRC** idToPath);
  int ReleaseSortedCFIds(sortedCFIdsAndCompRC* r);
  int ReleaseJsonPathToIdMap(JsonPathToIdRC* r);
  int ReleaseIdtoJsonPathMap(IdToJsonPathRC* r);
  // Refreshes, then *len and a new copy (delete[]) of the serialized
  // listing; *out untouched when the size is 0. A failed refresh serves the
  // cached copy with 0; with nothing cached it returns the refresh's error
  // and *len 0.
  int GetSerializedSchemaBytes(FenClient* client, size_t* len, char** out);
  // *len 0 unless a schema newer than `version` is loaded.
  int GetSerializedSchemaBytes(uint64_t version, size_t* len, char** out);
  // Drops the cached tablets and schema.
  void ResetTable();

  // ---- Tablet cache ----
  // 0 with the tablet that holds `key` copied into *output, or the
  // lookup's error.
  int GetTabletEntry(FenClient* client, StringRef key, TabletEntry* output, bool isIncrBL);
  // Caches `te`, an entry from AllocateTabletEntry (ownership passes).
  void AddTabletEntry(TabletEntry* te);
  // Marks the cached tablet that `lte` (usually a copy) describes invalid.
  void InvalidateTabletEntry(const TabletEntry& lte);
  // Removes a cached entry of this table and returns it to the pool; an
  // entry no longer in this table's map is left alone.
  void RemoveTabletEntry(TabletEntry* te);
  void ClearTabletCache();
  // Number of cached tablets (tests and traces).
  int TabletCount();

  // ---- Put buffers (putbuffer*.cc) ----
  // The table's put-buffer map, buckets, in-flight list and counters.
  TablePuts* puts() const { return puts_.get(); }

  // ---- Background-flush error (one atomic word) ----
  // The error, cleared; 0 when none.
  int check_and_clear_periodic_flush();
  // The error without clearing it.
  int periodic_flush_error() const { return periodicFlushError_.load(); }
  void set_periodic_flush_failed(int err);

  // ---- The process-wide tablet pool and LRU list ----
  static TabletEntry* AllocateTabletEntry();
  // Takes the entry off the LRU list and returns it to the pool.
  static void RecycleTabletEntry(TabletEntry* te);
  // Evicts the least recently used tablet when the list is full.
  static void UpdateLRU();
  // The number of tablets on the LRU list (tests).
  static int LruItems();

 private:
  struct Schema;
  // Under the table lock: the valid cached tablet holding `key` copied into
  // *output (and moved to the head of the LRU list); an invalid one found
  // is dropped. False on a miss, and for an entry cached without the
  // partition start keys when they are needed.
  bool LookUpCached(StringRef key, TabletEntry* output, bool needPartitionKeys)
      EXCLUDES(tableLock_);
  // Takes a cached entry out of the map and returns it to the pool.
  void RemoveCachedLocked(TabletEntry* te) REQUIRES(tableLock_);
  // Removes every cached range that starts in [startKey, endKey) or holds
  // startKey.
  void RemoveStretchLocked(StringRef startKey, StringRef endKey) REQUIRES(tableLock_);
  // Drops a reference that a reader took; 0.
  int Unshare(ReferenceCount* r) EXCLUDES(tableLock_);
  // The schema record, made with the state and never replaced, for reading
  // its loaded flag and version without the lock (hints only).
  const Schema* SchemaHint() const NO_THREAD_SAFETY_ANALYSIS { return schema_.get(); }
  // Traces the removal of a cached entry, then removes it.
  void DropCachedLocked(TabletEntry* te) REQUIRES(tableLock_);
  // The family of `id` in the loaded schema, or null.
  const SchemaFamily* FamilyByIdLocked(int id) REQUIRES(tableLock_);
  const SchemaFamily* FamilyByNameLocked(const char* name) REQUIRES(tableLock_);
  // Builds the schema of `resp` in place of the loaded one.
  void LoadSchemaLocked(const ColumnFamilyScanResponse& resp, bool json, bool clientCompression)
      REQUIRES(tableLock_);

  Inode* const inode_;
  const FidMsg fid_;
  Mutex* const tableLock_;
  std::string name_ GUARDED_BY(tableLock_);

  // Schema cache, guarded by the table lock.
  std::unique_ptr<Schema> schema_ GUARDED_BY(tableLock_);
  // Cached tablets, guarded by the table lock.
  std::unique_ptr<RangeMap<TabletEntry*>> tabletmap_ GUARDED_BY(tableLock_);
  std::atomic<int> periodicFlushError_{0};
  // Made with the state; its buffers hold the inode, so it outlives them.
  std::unique_ptr<TablePuts> puts_;
};

// The table state of a table inode, made and installed on first use; the
// caller holds a reference to the inode.
TableState* TableStateOf(Inode* inode);
// The state if one is installed, else null.
TableState* FindTableState(Inode* inode);

// The text of a table error (a new zero-terminated array, delete[]): with an
// access response "Permission denied(13), action=..., user=..., family=...",
// else "<error text>(<err>)". A null user prints an empty name.
char* ErrorString(Inode* inode, const char* user, int err, const AccessResponse* accessResponse);

// The table lock of a primary fid: entry (cid * 16 + uniq + cinum) mod 7.
Mutex* GetTBLock(const FidMsg& fid);

}  // namespace tyrn::fs
