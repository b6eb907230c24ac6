// Opening a table by path, and the table's schema cache: the column
// families of the last listing, by name and id, and for JSON tables the
// shared records of family paths and sorted ids.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fs/client/fileclient/cc/cache/name_hash.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/namespace/walk_pieces.h"
#include "fs/client/fileclient/cc/table/table_client_ext.h"
#include "fs/client/fileclient/cc/table/table_schema_cache.h"
#include "fs/client/fileclient/cc/table/table_state.h"
#include "fs/common/error_text.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/table_admin.pb.h"
#include "fs/proto/table_rows.pb.h"
#include "fs/proto/table_schema.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_TABLE_CC);

namespace tyrn::fs {

namespace {

using ll = long long;
using ull = unsigned long long;

// The compression of a family id that no family has.
constexpr uint32_t kNoFamilyCompression = 31;

size_t IntHash(int id) { return static_cast<uint32_t>(id); }
bool eqint(int a, int b) { return a == b; }

const char* ActionWord(int action) {
  switch (action) {
    case 2:
      return "WRITE";
    case 3:
      return "APPEND";
    default:
      return "READ";
  }
}

// A shared record with one more reference, or null. Caller holds the table
// lock.
template <class R>
R* Shared(R* r) {
  if (r != nullptr) r->ref();
  return r;
}

char* NewCopy(const std::string& s) {
  auto* out = new char[s.size() + 1];
  memcpy(out, s.data(), s.size());
  out[s.size()] = '\0';
  return out;
}

// The table's attributes, fresh from the server, cached on the inode and
// copied into *attr: 0, the request's error or status, or EIO for a good
// reply without them.
int FetchTableAttr(FenClient* client, Inode* inode, TableAttr* attr) {
  GetTableSchemaResponse resp;
  int err = client->GetTableAttr(&inode->primaryFid(), false, &resp);
  if (err == 0) err = resp.status();
  if (err == 0 && !resp.has_attr()) err = EIO;
  if (err != 0) {
    const FidMsg& fid = inode->primaryFid();
    TRACE(Client, Err, "Get Table Attr failed with err=%lld or %lld for %llu.%llu.%llu",
          static_cast<ll>(err), static_cast<ll>(resp.status()), static_cast<ull>(fid.cid()),
          static_cast<ull>(fid.cinum()), static_cast<ull>(fid.uniq()));
    return err;
  }
  inode->setTableAttr(resp.attr());
  *attr = resp.attr();
  return 0;
}

}  // namespace

IdToJsonPathRC::IdToJsonPathRC(uint32_t buckets) : cfIdToJsonPath_(buckets, IntHash, eqint) {}

IdToJsonPathRC::~IdToJsonPathRC() {
  for (IdToJsonPath::Iterator it(&cfIdToJsonPath_); it.IsValid(); it.Next()) delete it.Value();
}

JsonPathToIdRC::JsonPathToIdRC(uint32_t buckets) : jsonPathToId_(buckets, NameHash, eqstr) {}

JsonPathToIdRC::~JsonPathToIdRC() {
  for (JsonPathToId::Iterator it(&jsonPathToId_); it.IsValid(); it.Next()) delete[] it.Key();
}

TableState::Schema::~Schema() { Clear(); }

void TableState::Schema::Clear() {
  schemaLoaded_.store(false, std::memory_order_release);
  schemaVersion_.store(0, std::memory_order_release);
  serializedSchema_.clear();
  serializedSchema_.shrink_to_fit();
  cfNameToSchema_.reset();
  cfIdToSchema_.reset();
  schemaFamily_.reset();
  schemaFamilySize_ = 0;
  if (cfIdToJsonPath_ != nullptr) cfIdToJsonPath_->unref();
  if (jsonPathToId_ != nullptr) jsonPathToId_->unref();
  if (sortedCFIdsAndCompTypes_ != nullptr) sortedCFIdsAndCompTypes_->unref();
  cfIdToJsonPath_ = nullptr;
  jsonPathToId_ = nullptr;
  sortedCFIdsAndCompTypes_ = nullptr;
}

Inode* FenClient::OpenTable(const char* file, char** trailpath, int* ret) {
  if (file == nullptr) {
    *ret = EINVAL;
    return nullptr;
  }
  TRACE(Client, Debug, "-- Enter OpenTable -- path %s", file);
  // The flusher finds the client's table extension in place when it starts.
  InstallTableClientExt(this);
  StartPeriodicFlusher();
  FidMsg fid;
  FenClntFileAttr fattr;
  Inode* inode = nullptr;
  int err = 0;
  for (int walk = 0;; walk++) {
    fattr = FenClntFileAttr();
    err = LookupFid(file, nullptr, trailpath, &fid, true, nullptr, &fattr, nullptr);
    if (err != 0) {
      // A missing table is an ordinary answer to an open: not an error here.
      TRACE(Client, Debug,
            "OpenTable failed for path %s, LookupFid error %s(%lld) for fid %llu.%llu.%llu", file,
            STRERROR(std::abs(err)), static_cast<ll>(err), static_cast<ull>(fid.cid()),
            static_cast<ull>(fid.cinum()), static_cast<ull>(fid.uniq()));
      *ret = err;
      return nullptr;
    }
    if (!fattr.valid) {
      err = GetAttr(&fid, &fattr, nullptr);
      if ((err == ENOENT || err == ESTALE) && walk == 0) {
        // A stale path-cache entry: walk once more from the server.
        DeletePathFromCache(file);
        continue;
      }
      if (err != 0) {
        TRACE(Client, Err,
              "OpenTable failed for path %s, Gettatr failed error %s(%lld) for fid %llu.%llu.%llu",
              file, STRERROR(std::abs(err)), static_cast<ll>(err), static_cast<ull>(fid.cid()),
              static_cast<ull>(fid.cinum()), static_cast<ull>(fid.uniq()));
        *ret = err;
        return nullptr;
      }
    }
    if (fattr.fileType != FTKvstore || fattr.filesubType != FSTKvTable) {
      TRACE(Client, Err,
            "OpenTable failed for file %s, attempt to open a %s for fid %llu.%llu.%llu", file,
            FileKindName(fattr.fileType), static_cast<ull>(fid.cid()),
            static_cast<ull>(fid.cinum()), static_cast<ull>(fid.uniq()));
      *ret = EINVAL;
      return nullptr;
    }
    InodeRef ref = itab().CreateOrUpdate(fid, &fattr, nullptr, true, false, true);
    if (!ref) {
      // Opened the most times a reference count holds.
      *ret = ENFILE;
      return nullptr;
    }
    inode = ref.release();
    inode->set_name(file);
    TableState* state = TableStateOf(inode);
    state->set_name(file);
    err = state->UpdateSchema(this);
    if (err == 0) break;
    TRACE(Client, Err,
          "Failed to retrieve columnfamily information for table name=%s,            fid = "
          "%llu.%llu.%llu, error = %lld",
          file, static_cast<ull>(fid.cid()), static_cast<ull>(fid.cinum()),
          static_cast<ull>(fid.uniq()), static_cast<ll>(err));
    Close(inode, true);
    inode = nullptr;
    // Cached attributes of a table that was removed, and another made at
    // its path meanwhile: walk once more from the server.
    if ((err != ESTALE && err != -ESTALE) || walk != 0) break;
    DeletePathFromCache(file);
  }
  TRACE(Client, Debug, "-- Exit OpenTable -- %s, allocated inode %p", file, inode);
  *ret = err;
  return inode;
}

int TableState::UpdateSchema(FenClient* client) {
  std::string tname = traceName();
  auto loaded = [this] { return SchemaHint()->schemaVersion_.load(std::memory_order_acquire); };
  TRACE(Client, Debug, "UpdateSchema: table %s, schema version from rpc = %llu, on inode = %llu",
        tname, 0ull, static_cast<ull>(loaded()));
  auto failed = [&](int err) {
    TRACE(Client, Err,
          "Failed to get recent schema for table %s, fid = %llu.%llu.%llu, schemaVersion = %lld, "
          "error = %lld",
          tname, static_cast<ull>(fid_.cid()), static_cast<ull>(fid_.cinum()),
          static_cast<ull>(fid_.uniq()), static_cast<ll>(loaded()), static_cast<ll>(err));
    return err;
  };
  ColumnFamilyScanResponse resp;
  int err = client->ListColumnFamily(fid_, false, &resp);
  if (err == 0) err = resp.status();
  if (err != 0) return failed(err);
  // A hint: two refreshes at once both get here, and the second to take
  // the lock finds the version loaded.
  auto current = [this, &resp] {
    return SchemaHint()->schemaLoaded_.load(std::memory_order_acquire) &&
           SchemaHint()->schemaVersion_.load(std::memory_order_acquire) >= resp.version();
  };
  if (current()) return 0;
  // The table's kind, asked before the lock: no request runs under a lock
  // that other tables share. Without it the schema cannot be built right,
  // so the loaded one stays.
  TableAttr attr;
  err = FetchTableAttr(client, inode_, &attr);
  if (err != 0) return failed(err);
  MutexLock l(tableLock_);
  if (current()) return 0;
  LoadSchemaLocked(resp, attr.json(), attr.clientcompression());
  return 0;
}

void TableState::LoadSchemaLocked(const ColumnFamilyScanResponse& resp, bool json,
                                  bool clientCompression) {
  Schema& s = *schema_;
  s.Clear();
  const int n = resp.cfattrlist_size();
  TRACE(Client, Debug, "UpdateSchema: table %s, numCfs = %lld", name_, static_cast<ll>(n));
  s.serializedSchema_ = resp.SerializeAsString();
  if (n > 0) {
    const auto buckets = static_cast<uint32_t>(n);
    s.cfNameToSchema_ = std::make_unique<Schema::NameToIndex>(buckets, NameHash, eqstr);
    s.cfIdToSchema_ = std::make_unique<Schema::IdToIndex>(buckets, IntHash, eqint);
    s.schemaFamily_ = std::make_unique<SchemaFamily[]>(buckets);
    s.schemaFamilySize_ = buckets;
    IdToJsonPathRC* idToPath = json ? new IdToJsonPathRC(buckets) : nullptr;
    JsonPathToIdRC* pathToId = json ? new JsonPathToIdRC(buckets) : nullptr;
    for (int i = 0; i < n; i++) {
      const ColumnFamilyAttr& cf = resp.cfattrlist(i);
      SchemaFamily& family = s.schemaFamily_[i];
      if (cf.has_schfamily()) family = cf.schfamily();
      TRACE(Client, Debug, "UpdateSchema: Table %s, adding cf = %s and id = %lld", name_,
            family.name(), static_cast<ll>(family.id()));
      s.cfNameToSchema_->Insert(family.name().c_str(), &family);
      s.cfIdToSchema_->Insert(family.id(), &family);
      if (json) {
        idToPath->cfIdToJsonPath_.Insert(family.id(), new std::string(cf.jsonfamilypath()));
        pathToId->jsonPathToId_.Insert(NewCopy(cf.jsonfamilypath()), family.id());
      }
    }
    if (json) {
      auto* sorted = new sortedCFIdsAndCompRC;
      for (IdToJsonPath::Iterator it(&idToPath->cfIdToJsonPath_); it.IsValid(); it.Next()) {
        sorted->sortedCFIds_.push_back(static_cast<uint32_t>(it.Key()));
      }
      std::sort(sorted->sortedCFIds_.begin(), sorted->sortedCFIds_.end());
      if (clientCompression) {
        for (uint32_t id : sorted->sortedCFIds_) {
          uint32_t comp = kNoFamilyCompression;
          for (uint32_t i = 0; i < s.schemaFamilySize_; i++) {
            if (static_cast<uint32_t>(s.schemaFamily_[i].id()) == id) {
              comp = static_cast<uint32_t>(s.schemaFamily_[i].compression());
              break;
            }
          }
          sorted->clientCompressionTypes_.push_back(comp);
        }
      }
      s.cfIdToJsonPath_ = idToPath;
      s.jsonPathToId_ = pathToId;
      s.sortedCFIdsAndCompTypes_ = sorted;
    }
  }
  s.schemaVersion_.store(resp.version(), std::memory_order_release);
  s.schemaLoaded_.store(true, std::memory_order_release);
}

const SchemaFamily* TableState::FamilyByIdLocked(int id) {
  const Schema& s = *schema_;
  return s.cfIdToSchema_ != nullptr ? s.cfIdToSchema_->Lookup(id) : nullptr;
}

const SchemaFamily* TableState::FamilyByNameLocked(const char* name) {
  const Schema& s = *schema_;
  return s.cfNameToSchema_ != nullptr ? s.cfNameToSchema_->Lookup(name) : nullptr;
}

char* TableState::GetFamilyName(FenClient* client, int id) {
  for (int pass = 0;; pass++) {
    {
      MutexLock l(tableLock_);
      if (const SchemaFamily* f = FamilyByIdLocked(id)) return NewCopy(f->name());
    }
    if (pass == 1) return nullptr;
    UpdateSchema(client);
  }
}

int TableState::GetFamilyId(FenClient* client, const char* fname, int* id) {
  if (fname == nullptr) return ENOENT;
  *id = 0;
  for (int pass = 0;; pass++) {
    {
      MutexLock l(tableLock_);
      if (const SchemaFamily* f = FamilyByNameLocked(fname)) {
        *id = f->id();
        return 0;
      }
    }
    if (pass == 1) return ENOENT;
    UpdateSchema(client);
  }
}

int TableState::GetFamilyId(FenClient* client, const char* fname, size_t len, int* id) {
  if (fname == nullptr) return ENOENT;
  std::string name(fname, len);
  return GetFamilyId(client, name.c_str(), id);
}

int TableState::GetSchemaFamily(int id, SchemaFamily* family) {
  MutexLock l(tableLock_);
  const SchemaFamily* f = FamilyByIdLocked(id);
  if (f == nullptr) return ENOENT;
  *family = *f;
  return 0;
}

void TableState::GetSchemaFamilyIds(std::vector<int>* ids) {
  MutexLock l(tableLock_);
  ids->clear();
  for (uint32_t i = 0; i < schema_->schemaFamilySize_; i++) {
    ids->push_back(schema_->schemaFamily_[i].id());
  }
}

uint32_t TableState::getNumCF() {
  MutexLock l(tableLock_);
  return schema_->schemaFamilySize_;
}

uint64_t TableState::schemaVersion() {
  return SchemaHint()->schemaVersion_.load(std::memory_order_acquire);
}

int TableState::GetSortedCFIds(sortedCFIdsAndCompRC** cfIdsAndCompr) {
  MutexLock l(tableLock_);
  *cfIdsAndCompr = Shared(schema_->sortedCFIdsAndCompTypes_);
  return *cfIdsAndCompr != nullptr ? 0 : ENOENT;
}

int TableState::GetJsonPathToIdMap(JsonPathToIdRC** pathToId) {
  MutexLock l(tableLock_);
  JsonPathToIdRC* r = Shared(schema_->jsonPathToId_);
  if (r == nullptr) return ENOENT;
  *pathToId = r;
  return 0;
}

int TableState::GetIdtoJsonPathMap(IdToJsonPathRC** idToPath) {
  MutexLock l(tableLock_);
  IdToJsonPathRC* r = Shared(schema_->cfIdToJsonPath_);
  if (r == nullptr) return ENOENT;
  *idToPath = r;
  return 0;
}

int TableState::Unshare(ReferenceCount* r) {
  MutexLock l(tableLock_);
  if (r != nullptr) r->unref();
  return 0;
}

int TableState::ReleaseSortedCFIds(sortedCFIdsAndCompRC* r) { return Unshare(r); }
int TableState::ReleaseJsonPathToIdMap(JsonPathToIdRC* r) { return Unshare(r); }
int TableState::ReleaseIdtoJsonPathMap(IdToJsonPathRC* r) { return Unshare(r); }

int TableState::GetSerializedSchemaBytes(FenClient* client, size_t* len, char** out) {
  int err = UpdateSchema(client);
  MutexLock l(tableLock_);
  // A failed refresh falls back on the cached copy; with none (the table
  // was reset while open) an empty schema would hide the failure.
  if (err != 0 && !schema_->schemaLoaded_.load(std::memory_order_relaxed)) {
    *len = 0;
    return err;
  }
  const std::string& bytes = schema_->serializedSchema_;
  *len = bytes.size();
  if (!bytes.empty()) {
    *out = new char[bytes.size()];
    memcpy(*out, bytes.data(), bytes.size());
  }
  return 0;
}

int TableState::GetSerializedSchemaBytes(uint64_t version, size_t* len, char** out) {
  MutexLock l(tableLock_);
  *len = 0;
  const Schema& s = *schema_;
  if (!s.schemaLoaded_.load(std::memory_order_relaxed) ||
      s.schemaVersion_.load(std::memory_order_relaxed) <= version) {
    return 0;
  }
  *len = s.serializedSchema_.size();
  if (*len != 0) {
    *out = new char[*len];
    memcpy(*out, s.serializedSchema_.data(), *len);
  }
  return 0;
}

void TableState::ResetTable() {
  ClearTabletCache();
  MutexLock l(tableLock_);
  schema_->Clear();
}

char* ErrorString(Inode* inode, const char* user, int err, const AccessResponse* accessResponse) {
  std::string text;
  if (accessResponse != nullptr) {
    std::string family;
    TableState* state = inode != nullptr ? FindTableState(inode) : nullptr;
    SchemaFamily f;
    if (state != nullptr && state->GetSchemaFamily(accessResponse->family(), &f) == 0) {
      family = f.name();
    }
    text = std::string("Permission denied(13), action=") + ActionWord(accessResponse->action()) +
           ", user=" + (user != nullptr ? user : "") + ", family=" + family + ":" +
           accessResponse->qualifier();
  } else {
    text = std::string(STRERROR(std::abs(err))) + "(" + std::to_string(err) + ")";
  }
  return NewCopy(text);
}

}  // namespace tyrn::fs
