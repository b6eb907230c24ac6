// The tables of a stand-in cluster, kept in memory beside the namespace.
//
// A table is a namespace inode of type FTKvstore, sub-type FSTKvTable, in
// its directory's container; the namespace keeps its owner, group and
// mode. This store keeps the rest: attributes, access-control expressions,
// uuid, audit flag, a schema version that every change raises, at most
// kMaxFamilies column families, its tablets, at most kMaxReplicas replicas
// and upstream sources, and the replication records that each container
// reports. Tablets cover [start, end) of the key space (an empty end is
// its end), each a fid of one of the volume's data containers (the table's
// own container when the volume has none), with partition start keys, the
// schema version it loaded last, statistics and rows. Gateways are kept per
// destination cluster.
//
// Operations that procedures call take the caller and check it: a change
// needs the table's owner or root, a read the read permission of the
// table's inode. A fid of no table or tablet (one that was merged away,
// moved or recreated among them) is ESTALE, that of a file that is no
// table EINVAL. Results are 0 or an errno value. Thread-safe.
//
// Lock order: this store's lock, then the namespace's, then the location
// state's.
#pragma once

#include <compare>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "fs/common/mutex.h"
#include "fs/proto/common.pb.h"
#include "fs/proto/table_admin.pb.h"
#include "fs/proto/table_schema.pb.h"
#include "standin/cluster/fs_namespace.h"
#include "standin/cluster/location_state.h"
#include "standin/cluster/spill_reader.h"
#include "standin/cluster/stream_rows.h"
#include "standin/cluster/table_cells.h"

namespace tyrn::fs {
class ImportBucketRequest;
class ImportBucketResponse;
class ImportSegmentRequest;
class ImportSegmentResponse;
}  // namespace tyrn::fs

namespace tyrn::fs::standin {

// One row of a put as the table keeps it: a version of its key.
struct ReadyRow;

struct StoredVersion {
  uint64_t seq = 0;         // arrival order in the store
  int64_t entryMillis = 0;  // when the server took it
  bool rowDelete = false;   // a whole-row delete marker
  int64_t rowDeleteTs = 0;  // its time (kDefaultVersion: the entry time)
  // Of a JSON table: the parts merge into their families' documents (a
  // mutation record) instead of replacing them.
  bool jsonMerge = false;
  std::vector<StoredFamily> families;
  // On a row's newest version: the row as the last read merged it, kept
  // under the store's lock (table_row_merge.h).
  mutable std::shared_ptr<const ReadyRow> ready;
};

// A row's live cells after every version and delete marker is applied.
struct MergedRow {
  struct Cell {
    int64_t version = 0;
    std::string value;
    bool externalFile = false;
    bool operator==(const Cell&) const = default;
  };
  // Family id, then qualifier, then its versions newest first.
  std::map<int32_t, std::map<std::string, std::vector<Cell>>> cells;
  // Of a JSON table: each family's newest document bytes.
  std::map<int32_t, std::string> documents;
};

// What the server made of one row of a put request.
struct PutRowIn {
  std::string key;
  bool isDelete = false;
  std::optional<int64_t> timestamp;
  std::vector<StoredFamily> families;  // read, unless the table is JSON
  int32_t status = 0;                  // 0: to be stored; else the answer
  // Of a JSON row of one part: the count "c" of its document, as a
  // stream's message row holds it; 0 when it has none.
  int64_t messageCount = 0;
};

// One put request, as the table server's log keeps it.
struct PutRecord {
  FidMsg tablet;
  size_t rows = 0;
  uint32_t uid = 0;
  bool hasCreds = false;
  bool encrypted = false;
  int32_t status = 0;  // of the request
  std::vector<int32_t> rowStatus;
  std::string reason;  // why rows were refused, empty when none were
};

// What a put needs to know of its tablet before it reads the rows.
struct PutTarget {
  FidMsg table;
  bool wireSecure = false;
  bool json = false;
  // The store keeps the rows (else it only answers them, and their cells
  // need not be read).
  bool keepRows = true;
};

// What a read sees of its tablet and table, taken under the store's lock.
struct ReadTarget {
  std::string start;
  std::string end;  // empty: the end of the key space
  bool json = false;
  bool wireSecure = false;
  bool oldSchema = false;  // the request's schema version is below the table's
  std::vector<ColumnFamilyAttr> families;
  uint64_t replyLimit = 0;     // bytes of row data one get reply holds at most
  uint64_t schemaVersion = 0;  // the table's
};

// A tablet's stored rows, by key.
using StoredRows = std::map<std::string, std::vector<StoredVersion>>;

// A tablet's rows merged once under one constraint and schema, laid out as
// a scan reply carries them, so that a scan copies a run of rows at once.
// Rows that merge to nothing are left out.
struct ScanImage {
  struct Family {
    int32_t id;
    uint32_t length;
  };
  struct Row {
    uint64_t at;     // of its key in `bytes`; its families' bytes follow
    uint64_t keyAt;  // of its key in `keys`
    uint32_t keyLength;
    uint32_t firstFamily;  // in `families`
    uint32_t familyCount;
    uint64_t size;     // key and families
    uint64_t indexAt;  // of its record in `index`; the next row's follows
  };
  std::string constraint;  // serialised
  uint64_t schemaVersion = 0;
  std::string bytes;
  // The keys again, together, so that finding a row reads no row bytes.
  std::string keys;
  // Each row's `rows` entry of a scan reply, serialised, in key order: the
  // entries of a run of rows are a run of these bytes.
  std::string index;
  std::vector<Row> rows;  // in key order
  std::vector<Family> families;
  std::string_view Key(const Row& r) const { return {keys.data() + r.keyAt, r.keyLength}; }
  // Where row i's record ends in `index`.
  uint64_t IndexEnd(size_t i) const {
    return i + 1 < rows.size() ? rows[i + 1].indexAt : index.size();
  }
};

// A tablet's rows, and the scan image kept of them: every change goes
// through Change, which drops the image. The image and the note of the
// last scan are kept under the store's lock, as a row's ready form is.
class TabletRows {
 public:
  const StoredRows& rows() const { return rows_; }
  StoredRows& Change() {
    image_.reset();
    lastScan_.clear();
    directRows_ = 0;
    unmade_ = false;
    return rows_;
  }
  // The image for scans under `constraint` and `schemaVersion`, or null.
  // One is made (by `make`) only once scans of that kind in a row have
  // read half the tablet's rows without it (NoteDirectRows), so that
  // scans pay for an image of every row only when they read about as
  // many; `make` may give none.
  // The image outlives a change for whoever still holds it.
  std::shared_ptr<const ScanImage> ImageFor(
      const std::string& constraint, uint64_t schemaVersion,
      const std::function<std::shared_ptr<const ScanImage>()>& make) const;
  // A scan that ImageFor gave no image went over `n` rows itself.
  void NoteDirectRows(uint64_t n) const { directRows_ += n; }

 private:
  StoredRows rows_;
  mutable std::shared_ptr<const ScanImage> image_;
  mutable std::string lastScan_;  // the constraint of the last scan
  mutable uint64_t lastScanVersion_ = 0;
  mutable uint64_t directRows_ = 0;  // read by scans of the last scan's kind without an image
  mutable bool unmade_ = false;      // the image of the last scan's kind could not be made
};

// How a test makes a table directly (TableStore::MakeTable).
struct TableShape {
  TableAttr attr;
  TableAces aces;
  uint32_t mode = 0644;
  Caller owner;                        // uid and first group own the table
  std::vector<std::string> families;   // names; ids from 1 in this order
  std::vector<std::string> jsonPaths;  // of a JSON table's families, parallel
  std::vector<std::string> splitKeys;  // ascending: one tablet more per key
  bool audit = false;
};

// A tablet as tests see it.
struct TabletView {
  FidMsg fid;
  std::string start;
  std::string end;  // empty: the end of the key space
  std::vector<std::string> partitionKeys;
  uint64_t loadedVersion = 0;  // of the last schema refresh, 0 before one
  size_t rows = 0;
};

// A row's versions (oldest first) merged as a reader sees them: cells after
// delete markers, or of a JSON table each family's newest document.
MergedRow MergeVersions(const std::vector<StoredVersion>& versions, bool json);

class TableStore {
 public:
  static constexpr size_t kMaxFamilies = 64;
  static constexpr size_t kMaxReplicas = 64;
  static constexpr size_t kMaxUpstreams = 64;
  static constexpr size_t kMaxName = 255;
  static constexpr size_t kMaxPath = 4095;
  static constexpr size_t kMaxKey = 65535;
  // Tablets in one lookup reply at most, whatever `numfids` asks.
  static constexpr uint32_t kMaxTabletsPerReply = 1024;

  // `files` and `locations` must outlive the store.
  TableStore(FileNamespace* files, LocationState* locations);
  TableStore(const TableStore&) = delete;
  TableStore& operator=(const TableStore&) = delete;

  // ---- Tables and their schemas (table_store.cc) ----
  // Procedure 20: a table in `parent` under `name`, or without a name
  // when `name` is null (linked later by a directory connect); its first
  // tablet ends at `firstEnd` (empty: covers every key).
  int CreateTable(const Caller& c, const FidMsg& parent, const std::string* name,
                  const SetattrMsg& sattr, const TableAttr* attr, const TableAces* aces,
                  const std::string& firstEnd, FidMsg* table, FidMsg* firstTablet) EXCLUDES(mu_);
  int GetSchema(const Caller& c, const GetTableSchemaRequest& in, GetTableSchemaResponse* out)
      EXCLUDES(mu_);
  // A change of `json` or `isvardeltable` is EOPNOTSUPP.
  int ModifyAttr(const Caller& c, const AttrModifyRequest& in, uint64_t* version) EXCLUDES(mu_);
  int CreateFamily(const Caller& c, const FidMsg& table, const SchemaFamily& family,
                   const ColumnFamilyAttr* cfattr) EXCLUDES(mu_);
  int ModifyFamily(const Caller& c, const FidMsg& table, const std::string& name,
                   const SchemaFamily* family, const ColumnFamilyAttr* cfattr) EXCLUDES(mu_);
  int DeleteFamily(const Caller& c, const FidMsg& table, const std::string& name) EXCLUDES(mu_);
  int ListFamilies(const Caller& c, const FidMsg& table, bool wantAces,
                   ColumnFamilyScanResponse* out) EXCLUDES(mu_);

  // ---- Tablets (table_tablets.cc) ----
  // Up to `count` tablets from the one that holds `key`; ENOENT for a key
  // that no tablet holds.
  int Lookup(const Caller& c, const FidMsg& table, const std::string& key, uint32_t count,
             TabletLookupResponse* out) EXCLUDES(mu_);
  // Procedure 102: a tablet [start, end) (no end: to the end of the key
  // space); EEXIST when it overlaps one, EINVAL when `prevCid` is not the
  // container of the tablet ending at `start`.
  int Craft(const Caller& c, const FidMsg& table, const std::string& start, const std::string* end,
            uint32_t prevCid, FidMsg* tablet) EXCLUDES(mu_);
  int PartitionKeys(const Caller& c, const FidMsg& tablet, std::vector<std::string>* keys)
      EXCLUDES(mu_);
  int Stat(const Caller& c, const FidMsg& tablet, SpaceUsage* usage) EXCLUDES(mu_);
  // Procedure 17: EINVAL for a version the table has not reached.
  int RefreshSchema(const Caller& c, const FidMsg& tablet, uint64_t version) EXCLUDES(mu_);
  // Procedure 101: at `key`, else at the key a test set, else at the
  // middle row; EINVAL with `*tooSmall` for a tablet of fewer than two
  // rows, EINVAL for a key outside the tablet.
  int Split(const Caller& c, const FidMsg& tablet, const std::string* key, bool* tooSmall)
      EXCLUDES(mu_);
  // Procedure 104: the tablet takes in its successor (the last one: its
  // predecessor takes it in), whose fid is then stale.
  int Merge(const Caller& c, const FidMsg& tablet) EXCLUDES(mu_);
  // Procedure 103: a change the caller may make on the tablet, answered
  // with a status only.
  int CheckTabletChange(const Caller& c, const FidMsg& tablet) EXCLUDES(mu_);

  // ---- Bulk-load imports (table_import.cc) ----
  // Procedure 106: each segment's spill file is read and checked, and one
  // that reads becomes a sorted run of the tablet. Per segment: ERANGE for
  // keys of another tablet, EBADFD with a split key for a spill past the
  // tablet's end, EBADFD without one for a file outside the tablet's
  // container, EINVAL for a file that does not read (the check in *why).
  // The overall status: ESTALE for a tablet that is gone, EOPNOTSUPP for a
  // table not in bulk-load mode.
  int ImportSegments(const Caller& c, const ImportSegmentRequest& in, ImportSegmentResponse* out,
                     std::string* why) EXCLUDES(mu_);
  // Procedure 108: the same for one sorted bucket, bounded by its
  // partition.
  int ImportBucket(const Caller& c, const ImportBucketRequest& in, ImportBucketResponse* out,
                   std::string* why) EXCLUDES(mu_);

  // ---- Rows (table_rows.cc) ----
  // The table of a put's tablet; ESTALE for a tablet of no table,
  // EOPNOTSUPP for a table in bulk-load mode.
  int PutTargetOf(const FidMsg& tablet, PutTarget* out) EXCLUDES(mu_);
  // Procedure 1, once the rows are read: the caller (null when the request
  // had no credentials) needs write permission, else every row is EACCES;
  // a key outside the tablet's range is ERANGE, a family the table does not
  // have EINVAL (with `*why`); rows still at 0 are stored, their families
  // moved into the store. Sets `*oldSchema` when `schemaVersion` is below
  // the table's.
  int Put(const Caller* c, const FidMsg& tablet, uint64_t schemaVersion,
          std::vector<PutRowIn>* rows, bool* oldSchema, std::string* why) EXCLUDES(mu_);
  void LogPut(PutRecord record) EXCLUDES(mu_);

  // Every put request served, oldest first.
  std::vector<PutRecord> PutLog() EXCLUDES(mu_);
  // Forgets the put requests served so far.
  void ForgetPutLog() EXCLUDES(mu_);
  // The key's versions as stored, oldest first.
  std::vector<StoredVersion> Versions(const FidMsg& table, const std::string& key) EXCLUDES(mu_);
  // The key's row with its versions merged; nothing for a key never put.
  std::optional<MergedRow> Row(const FidMsg& table, const std::string& key) EXCLUDES(mu_);
  // The arrival number of the row's newest version and the row's count of
  // versions, which every change of the row moves on; none for a row (or
  // table) without versions, which Row gives nothing for.
  std::optional<std::pair<uint64_t, size_t>> RowStamp(const FidMsg& table, const std::string& key)
      EXCLUDES(mu_);
  // Off: puts are checked and answered, and nothing is stored.
  void KeepRows(bool on) EXCLUDES(mu_);
  // The rows of `table` are stored even while KeepRows is off.
  void AlwaysKeepRows(const FidMsg& table) EXCLUDES(mu_);
  // The message rows of the stream `table` are checked and numbered, and
  // not stored; its other rows (topic meta rows) are kept as before.
  void DropMessageRows(const FidMsg& table) EXCLUDES(mu_);
  // The partitions' next offsets of the streams among the tables.
  StreamOffsets& streamOffsets() { return streamOffsets_; }

  // Procedures 2 and 3 (table_row_reads.cc): the caller needs the table's
  // read permission (else EACCES); a table in bulk-load mode is
  // EOPNOTSUPP. Fills *target and runs `read` on the tablet's rows under
  // the store's lock; `read` must not call the store.
  int ReadTablet(const Caller& c, const FidMsg& tablet, uint64_t schemaVersion, ReadTarget* target,
                 const std::function<void(const TabletRows&)>& read) EXCLUDES(mu_);
  // The bytes of row data one get reply holds at most; rows past it are
  // answered EFBIG.
  void SetGetReplyLimit(uint64_t bytes) EXCLUDES(mu_);
  static constexpr uint64_t kDefaultGetReplyLimit = 64 << 20;

  // ---- Single-row mutations (table_row_mutate.cc) ----
  // Procedures 4, 5, 6, 8 and 9: the caller (null when the request had no
  // credentials) needs write permission (else EACCES); a table in bulk-load
  // mode is EOPNOTSUPP, a key outside the tablet ERANGE. Fills *target and
  // runs `change` on the key's stored versions (oldest first) under the
  // store's lock; the versions it adds to `*add` are stored after them,
  // each with the next sequence number and, unless it has one, the entry
  // time `nowMillis`. `change` must not call the store; its result is the
  // call's.
  using RowChange = std::function<int32_t(const std::vector<StoredVersion>& versions,
                                          int64_t nowMillis, std::vector<StoredVersion>* add)>;
  int MutateRow(const Caller* c, const FidMsg& tablet, uint64_t schemaVersion,
                const std::string& key, ReadTarget* target, const RowChange& change) EXCLUDES(mu_);

  // ---- Replication (table_replicas.cc) ----
  int AddReplica(const Caller& c, const FidMsg& table, const TableReplicaDesc& d, uint64_t* version)
      EXCLUDES(mu_);
  int EditReplica(const Caller& c, const TableReplicaEditRequest& in, uint64_t* version)
      EXCLUDES(mu_);
  int RemoveReplica(const Caller& c, const FidMsg& table, const TableReplicaDesc& d) EXCLUDES(mu_);
  int ListReplicas(const Caller& c, const FidMsg& table, bool wantStats,
                   TableReplicaListResponse* out) EXCLUDES(mu_);
  // The records container `cid` holds for the table.
  int ReplicaStats(const Caller& c, const FidMsg& table, uint32_t cid, TableActivity* out)
      EXCLUDES(mu_);
  int AddUpstream(const Caller& c, const FidMsg& table, const TableUpstreamDesc& d,
                  uint64_t* version) EXCLUDES(mu_);
  int RemoveUpstream(const Caller& c, const FidMsg& table, const TableUpstreamDesc& d)
      EXCLUDES(mu_);
  int ListUpstreams(const Caller& c, const FidMsg& table, TableUpstreamListResponse* out)
      EXCLUDES(mu_);
  // ENOENT for a cluster without gateways.
  int Gateways(const std::string& cluster, GatewayLookupResponse* out) EXCLUDES(mu_);

  // ---- Test controls ----
  // A table at `path` made as root would make it, owned as the shape says.
  std::optional<FidMsg> MakeTable(const std::string& path, const TableShape& shape) EXCLUDES(mu_);
  // Removes the table at `path` and makes one in its place with the same
  // attributes, families and tablet boundaries: every old fid goes stale.
  std::optional<FidMsg> RecreateTable(const std::string& path) EXCLUDES(mu_);
  std::vector<TabletView> Tablets(const FidMsg& table) EXCLUDES(mu_);
  // The table's families in listing order, with their attributes.
  std::vector<ColumnFamilyAttr> Families(const FidMsg& table) EXCLUDES(mu_);
  std::optional<TableAttr> Attr(const FidMsg& table) EXCLUDES(mu_);
  uint64_t SchemaVersion(const FidMsg& table) EXCLUDES(mu_);
  std::vector<TableReplicaDesc> Replicas(const FidMsg& table) EXCLUDES(mu_);
  std::vector<TableUpstreamDesc> Upstreams(const FidMsg& table) EXCLUDES(mu_);
  // Splits the tablet at `key` (which it must hold, past its start); the
  // new tablet [key, end) gets a fid in the next data container.
  std::optional<FidMsg> SplitTablet(const FidMsg& tablet, const std::string& key) EXCLUDES(mu_);
  // As procedure 104 does; the fid that holds the merged range.
  std::optional<FidMsg> MergeTablet(const FidMsg& tablet) EXCLUDES(mu_);
  // Gives the tablet a new fid in container `cid` (0: the first container
  // of the volume whose master is another node, else any other one); the
  // old fid goes stale.
  std::optional<FidMsg> MoveTablet(const FidMsg& tablet, uint32_t cid = 0) EXCLUDES(mu_);
  // The key procedure 101 splits at when the request names none.
  bool SetSplitKey(const FidMsg& tablet, const std::string& key) EXCLUDES(mu_);
  bool SetPartitionKeys(const FidMsg& tablet, std::vector<std::string> keys) EXCLUDES(mu_);
  bool SetUsage(const FidMsg& tablet, const SpaceUsage& usage) EXCLUDES(mu_);
  // Rows by key, each into the tablet that holds it.
  bool AddRows(const FidMsg& table, const std::vector<std::string>& keys) EXCLUDES(mu_);
  // One version of `key` holding `families` (their id and cell bytes) in
  // the tablet that holds it, whether or not puts keep rows; false for
  // cell bytes that do not follow the format.
  bool AddRow(const FidMsg& table, const std::string& key, std::vector<StoredFamily> families)
      EXCLUDES(mu_);
  // What container `cid` reports for the table's replicas.
  bool SetReplicaRecords(const FidMsg& table, uint32_t cid, std::vector<TableReplicaStatus> records)
      EXCLUDES(mu_);
  void SetGateways(const std::string& cluster, std::vector<IPPort> gateways,
                   GatewayLookupSource source) EXCLUDES(mu_);
  // The family listing (procedure 33) answers with `sflist` alone, as an
  // older server does; off at first.
  void ListFamiliesAsSchemaFamiliesOnly(bool on) EXCLUDES(mu_);

 private:
  struct FidKey {
    uint32_t cid;
    uint32_t cinum;
    uint32_t uniq;
    auto operator<=>(const FidKey&) const = default;
  };
  static FidKey KeyOf(const FidMsg& f) { return {f.cid(), f.cinum(), f.uniq()}; }

  struct Tablet {
    FidMsg fid;
    std::string end;  // empty: the end of the key space
    std::vector<std::string> partitionKeys;
    uint64_t loadedVersion = 0;
    std::optional<SpaceUsage> usage;  // a test's; else counted from the rows
    std::optional<std::string> splitKey;
    TabletRows rows;
  };
  struct Table {
    FidMsg fid;
    TableAttr attr;
    TableAces aces;
    std::string uuid;
    bool audit = false;
    uint64_t version = 1;
    std::vector<ColumnFamilyAttr> families;
    int32_t nextFamilyId = 1;
    std::map<std::string, Tablet> tablets;  // by start key
    std::vector<TableReplicaDesc> replicas;
    uint32_t nextReplicaIdx = 1;
    std::vector<TableUpstreamDesc> upstreams;
    uint32_t nextUpstreamIdx = 1;
    std::map<uint32_t, std::vector<TableReplicaStatus>> records;  // by container
  };
  enum class Need { kRead, kChange };
  using TabletIt = std::map<std::string, Tablet>::iterator;

  // The table of `fid` when the caller may do `need` on it, else null with
  // the reason in *err; its inode's attributes go to `attr`.
  Table* FindTable(const Caller& c, const FidMsg& fid, Need need, int* err, AttrMsg* attr = nullptr)
      REQUIRES(mu_);
  // The same for the table of a tablet, with the tablet in *it.
  Table* FindTablet(const Caller& c, const FidMsg& fid, Need need, TabletIt* it, int* err)
      REQUIRES(mu_);
  Table* TableOfTablet(const FidMsg& fid, TabletIt* it) REQUIRES(mu_);
  // Runs `op` under the lock on the table of `fid` when the caller may do
  // `need` on it; else the reason.
  int OnTable(const Caller& c, const FidMsg& fid, Need need, const std::function<int(Table&)>& op)
      EXCLUDES(mu_);
  // The same for a change of the table's schema: one that succeeds raises
  // the version, which then goes to `version` (may be null).
  int ChangeSchema(const Caller& c, const FidMsg& fid, const std::function<int(Table&)>& op,
                   uint64_t* version = nullptr) EXCLUDES(mu_);
  // The same on the tablet `fid` and its table.
  int OnTablet(const Caller& c, const FidMsg& fid, Need need,
               const std::function<int(Table&, TabletIt)>& op) EXCLUDES(mu_);
  // The tablet that holds `key`, or end().
  static TabletIt Holding(Table& t, const std::string& key);
  // The containers that take the table's tablets, ascending.
  std::vector<uint32_t> DataContainers(const FidMsg& table);
  // A new tablet fid in the data container after `afterCid` (the first
  // for 0), round the list.
  FidMsg NewTablet(const FidMsg& table, uint32_t afterCid);
  // Tablet fid `fid` goes stale.
  void Retire(const FidMsg& fid) REQUIRES(mu_) { tabletOwners_.erase(KeyOf(fid)); }
  void Place(const Table& t, const std::string& start, const FidMsg& fid) REQUIRES(mu_) {
    tabletOwners_[KeyOf(fid)] = {KeyOf(t.fid), start};
  }
  // Tablets [start, ends...) in the table, after its first one.
  void AddTablets(Table& t, const std::vector<std::string>& starts) REQUIRES(mu_);
  Table& AddTable(const FidMsg& fid, const TableAttr& attr, const TableAces& aces, bool audit,
                  const std::string& firstEnd) REQUIRES(mu_);
  void DropTable(const FidKey& key) REQUIRES(mu_);
  std::string NewUuid() REQUIRES(mu_);
  int SplitLocked(Table& t, TabletIt it, const std::string& key, FidMsg* made) REQUIRES(mu_);
  // Joins the tablet with its successor, or its predecessor when it is
  // the last; the fid that holds both in *kept.
  int MergeLocked(Table& t, TabletIt it, FidMsg* kept) REQUIRES(mu_);
  static ColumnFamilyAttr* FamilyNamed(Table& t, const std::string& name);
  // The table of a tablet that a request changes, with its inode's
  // attributes in *a; else null with ESTALE (no such tablet) or EOPNOTSUPP
  // (bulk-load mode) in *err.
  Table* ChangedTablet(const FidMsg& tablet, TabletIt* it, std::optional<AttrMsg>* a, int* err)
      REQUIRES(mu_);
  // Whether the caller (null: the request named none) may write the table
  // whose inode has `a`.
  static bool MayWrite(const Caller* c, const AttrMsg& a);
  // What a read or a change sees of tablet `it` of `t`, whose inode has `a`.
  void Describe(const Table& t, TabletIt it, const AttrMsg& a, uint64_t schemaVersion,
                ReadTarget* target) REQUIRES(mu_);
  // Reads and checks the spill file `file` for the tablet `it` of `t`: 0,
  // EBADFD for a file outside the tablet's container, or EINVAL with the
  // failed check in *why.
  int ReadImportedSpill(const Caller& c, const Table& t, TabletIt it, const FidMsg& file,
                        FileSubType subtype, const SpillExpect& expect, SpillContents* out,
                        std::string* why) REQUIRES(mu_);
  // What reading one imported spill takes from the table, so that the read
  // itself needs nothing guarded.
  struct SpillRead {
    FidMsg file;
    FileSubType subtype = FSTInval;
    uint32_t uid = 0;
    SpillExpect expect;
  };
  // Fills *read for ReadSpill; 0, or EBADFD for a file outside the tablet's
  // container.
  int PrepareSpillRead(const Caller& c, const Table& t, TabletIt it, const FidMsg& file,
                       FileSubType subtype, const SpillExpect& expect, SpillRead* read)
      REQUIRES(mu_);
  // The file's checks and contents, as ReadImportedSpill gives them. Any
  // thread; many at once.
  static int ReadSpill(FileNamespace* files, const SpillRead& read, SpillContents* out,
                       std::string* why);
  // Reads `n` spills, several threads at a time when there are several.
  static void ReadSpills(FileNamespace* files, const SpillRead* reads, size_t n,
                         SpillContents* outs, int* statuses, std::string* whys);
  // Where a spill of [first, last] lies for the tablet [start, end) whose
  // key bound is `bound` (empty: none): 0 inside it, ERANGE for keys of
  // another tablet, EBADFD with the split key in *split past the bound.
  static int PlaceSpill(const std::string& start, const std::string& end, const std::string& bound,
                        const std::string& first, const std::string& last, std::string* split);
  // The hook of the row store for imports: the rows of a checked spill,
  // ascending, become one sorted run of the tablet's rows.
  void AddImportedRun(Tablet& tablet, std::vector<SpillRow>* rows) REQUIRES(mu_);

  FileNamespace* const files_;
  LocationState* const locations_;

  Mutex mu_;
  std::map<FidKey, Table> tables_ GUARDED_BY(mu_);
  // Where each live tablet fid is: its table and its start key, which a
  // tablet keeps for life.
  std::map<FidKey, std::pair<FidKey, std::string>> tabletOwners_ GUARDED_BY(mu_);
  std::map<std::string, std::pair<std::vector<IPPort>, GatewayLookupSource>> gateways_
      GUARDED_BY(mu_);
  bool sflistOnly_ GUARDED_BY(mu_) = false;
  bool keepRows_ GUARDED_BY(mu_) = true;
  std::set<FidKey> alwaysKept_ GUARDED_BY(mu_);
  std::set<FidKey> messagesDropped_ GUARDED_BY(mu_);
  StreamOffsets streamOffsets_;
  uint64_t getReplyLimit_ GUARDED_BY(mu_) = kDefaultGetReplyLimit;
  uint64_t nextPutSeq_ GUARDED_BY(mu_) = 1;
  std::vector<PutRecord> putLog_ GUARDED_BY(mu_);
  uint64_t nextUuid_ GUARDED_BY(mu_) = 1;
};

}  // namespace tyrn::fs::standin
