// Rows in the stand-in's table store: what procedure 1 stores, the log of
// put requests, and the merged view of a row that tests read.
#include <algorithm>
#include <cerrno>

#include "fs/common/clock.h"
#include "standin/cluster/fs_perms.h"
#include "standin/cluster/stream_rows.h"
#include "standin/cluster/table_store.h"

namespace tyrn::fs::standin {

namespace {

constexpr int64_t kMicrosPerMilli = 1000;

// A stream's message rows: the string key type, then 'p'.
bool IsMessageKey(const std::string& key) {
  return key.size() >= 2 && key[0] == '\x03' && key[1] == 'p';
}

int64_t TimeOf(int64_t version, int64_t entryMillis) {
  return version == kDefaultVersion ? entryMillis : version;
}

bool HasFamily(const std::vector<ColumnFamilyAttr>& families, int32_t id) {
  return std::any_of(families.begin(), families.end(),
                     [id](const ColumnFamilyAttr& f) { return f.schfamily().id() == id; });
}

// The delete markers that reach one column of one family.
struct Marks {
  int64_t upTo = INT64_MIN;  // every version at or below is deleted
  std::vector<int64_t> exact;
  bool Hides(int64_t t) const {
    return t <= upTo || std::find(exact.begin(), exact.end(), t) != exact.end();
  }
};

void MergeCells(const std::vector<StoredVersion>& versions, MergedRow* out) {
  std::map<int32_t, int64_t> familyUpTo;
  std::map<std::pair<int32_t, std::string>, Marks> columns;
  int64_t rowUpTo = INT64_MIN;
  for (const StoredVersion& v : versions) {
    if (v.rowDelete) rowUpTo = std::max(rowUpTo, TimeOf(v.rowDeleteTs, v.entryMillis));
    for (const StoredFamily& f : v.families) {
      auto [at, fresh] = familyUpTo.try_emplace(f.id, INT64_MIN);
      for (int64_t d : f.deletes) at->second = std::max(at->second, TimeOf(d, v.entryMillis));
      for (const StoredCell& c : f.cells) {
        Marks& m = columns[{f.id, c.qualifier}];
        int64_t t = TimeOf(c.version, v.entryMillis);
        if (c.kind == StoredCell::Kind::kDeleteColumn) m.upTo = std::max(m.upTo, t);
        if (c.kind == StoredCell::Kind::kDeleteExact) m.exact.push_back(t);
      }
    }
  }
  // Later versions win over earlier ones of the same time: walk newest first.
  for (auto v = versions.rbegin(); v != versions.rend(); ++v) {
    for (const StoredFamily& f : v->families) {
      for (const StoredCell& c : f.cells) {
        if (c.kind != StoredCell::Kind::kValue && c.kind != StoredCell::Kind::kExternalFile) {
          continue;
        }
        int64_t t = TimeOf(c.version, v->entryMillis);
        if (t <= rowUpTo || t <= familyUpTo[f.id] || columns[{f.id, c.qualifier}].Hides(t)) {
          continue;
        }
        std::vector<MergedRow::Cell>& cells = out->cells[f.id][c.qualifier];
        auto same = std::find_if(cells.begin(), cells.end(),
                                 [t](const MergedRow::Cell& x) { return x.version == t; });
        if (same != cells.end()) continue;
        cells.push_back({t, c.value, c.kind == StoredCell::Kind::kExternalFile});
      }
    }
  }
  for (auto& [id, qualifiers] : out->cells) {
    for (auto& [q, cells] : qualifiers) {
      std::sort(cells.begin(), cells.end(), [](const MergedRow::Cell& a, const MergedRow::Cell& b) {
        return a.version > b.version;
      });
    }
  }
}

void MergeDocuments(const std::vector<StoredVersion>& versions, MergedRow* out) {
  for (auto v = versions.rbegin(); v != versions.rend(); ++v) {
    if (v->rowDelete) break;
    for (const StoredFamily& f : v->families) out->documents.try_emplace(f.id, f.bytes);
  }
}

}  // namespace

bool TableStore::MayWrite(const Caller* c, const AttrMsg& a) {
  struct PermView {
    FileType type;
    uint32_t mode;
    uint32_t uid;
    uint32_t gid;
  } view{FTKvstore, a.mode(), a.uid(), a.gid()};
  return c && Allowed(*c, view, kPermWrite);
}

TableStore::Table* TableStore::ChangedTablet(const FidMsg& tablet, TabletIt* it,
                                             std::optional<AttrMsg>* a, int* err) {
  Table* t = TableOfTablet(tablet, it);
  if (t && t->attr.bulkload()) {
    *err = EOPNOTSUPP;
    return nullptr;
  }
  if (t) *a = files_->Attr(t->fid);
  if (!t || !*a) {
    *err = ESTALE;
    return nullptr;
  }
  return t;
}

int TableStore::PutTargetOf(const FidMsg& tablet, PutTarget* out) {
  MutexLock l(&mu_);
  TabletIt it;
  std::optional<AttrMsg> a;
  int err = 0;
  Table* t = ChangedTablet(tablet, &it, &a, &err);
  if (!t) return err;
  out->table = t->fid;
  out->wireSecure = a->wiresecurityenabled();
  out->json = t->attr.json();
  out->keepRows = keepRows_ || alwaysKept_.count(KeyOf(t->fid)) != 0;
  return 0;
}

int TableStore::Put(const Caller* c, const FidMsg& tablet, uint64_t schemaVersion,
                    std::vector<PutRowIn>* rows, bool* oldSchema, std::string* why) {
  MutexLock l(&mu_);
  TabletIt it;
  Table* t = TableOfTablet(tablet, &it);
  if (!t) return ESTALE;  // split, merged or moved since the target was found
  if (t->attr.bulkload()) return EOPNOTSUPP;
  std::optional<AttrMsg> a = files_->Attr(t->fid);
  if (!a) return ESTALE;
  const bool mayWrite = MayWrite(c, *a);
  *oldSchema = schemaVersion < t->version;
  const std::string& start = it->first;
  const std::string& end = it->second.end;
  const int64_t now = Clock::Get()->WallMicros() / kMicrosPerMilli;
  const bool keep = keepRows_ || alwaysKept_.count(KeyOf(t->fid)) != 0;
  const bool dropMessages = messagesDropped_.count(KeyOf(t->fid)) != 0;
  for (PutRowIn& r : *rows) {
    if (r.status != 0) continue;
    if (!mayWrite) {
      r.status = EACCES;
      continue;
    }
    if (r.key < start || (!end.empty() && r.key >= end)) {
      r.status = ERANGE;
      continue;
    }
    for (const StoredFamily& f : r.families) {
      if (!HasFamily(t->families, f.id)) {
        r.status = EINVAL;
        *why = "family " + std::to_string(f.id) + " is not in the table";
      }
    }
    if (r.status != 0 || !keep || (dropMessages && IsMessageKey(r.key))) continue;
    StoredVersion v;
    v.seq = nextPutSeq_++;
    v.entryMillis = now;
    v.rowDelete = r.isDelete;
    v.rowDeleteTs = r.timestamp.value_or(kDefaultVersion);
    v.families = std::move(r.families);
    if (t->attr.isvardeltable() && IsMessageKey(r.key) && v.families.size() == 1) {
      StampRowTime(&v.families[0].bytes, static_cast<uint64_t>(now), static_cast<uint32_t>(v.seq));
    }
    it->second.rows.Change()[r.key].push_back(std::move(v));
  }
  return 0;
}

void TableStore::LogPut(PutRecord record) {
  MutexLock l(&mu_);
  putLog_.push_back(std::move(record));
}

std::vector<PutRecord> TableStore::PutLog() {
  MutexLock l(&mu_);
  return putLog_;
}

void TableStore::ForgetPutLog() {
  MutexLock l(&mu_);
  putLog_ = {};
}

std::vector<StoredVersion> TableStore::Versions(const FidMsg& table, const std::string& key) {
  MutexLock l(&mu_);
  auto t = tables_.find(KeyOf(table));
  if (t == tables_.end()) return {};
  auto it = Holding(t->second, key);
  if (it == t->second.tablets.end()) return {};
  const StoredRows& rows = it->second.rows.rows();
  auto row = rows.find(key);
  return row == rows.end() ? std::vector<StoredVersion>() : row->second;
}

std::optional<std::pair<uint64_t, size_t>> TableStore::RowStamp(const FidMsg& table,
                                                                const std::string& key) {
  MutexLock l(&mu_);
  auto t = tables_.find(KeyOf(table));
  if (t == tables_.end()) return std::nullopt;
  auto it = Holding(t->second, key);
  if (it == t->second.tablets.end()) return std::nullopt;
  const StoredRows& rows = it->second.rows.rows();
  auto row = rows.find(key);
  if (row == rows.end() || row->second.empty()) return std::nullopt;
  return std::pair(row->second.back().seq, row->second.size());
}

std::optional<MergedRow> TableStore::Row(const FidMsg& table, const std::string& key) {
  std::optional<TableAttr> attr = Attr(table);
  std::vector<StoredVersion> versions = Versions(table, key);
  if (!attr || versions.empty()) return std::nullopt;
  return MergeVersions(versions, attr->json());
}

MergedRow MergeVersions(const std::vector<StoredVersion>& versions, bool json) {
  MergedRow out;
  if (json) {
    MergeDocuments(versions, &out);
  } else {
    MergeCells(versions, &out);
  }
  return out;
}

void TableStore::KeepRows(bool on) {
  MutexLock l(&mu_);
  keepRows_ = on;
}

void TableStore::AlwaysKeepRows(const FidMsg& table) {
  MutexLock l(&mu_);
  alwaysKept_.insert(KeyOf(table));
}

void TableStore::DropMessageRows(const FidMsg& table) {
  MutexLock l(&mu_);
  messagesDropped_.insert(KeyOf(table));
}

}  // namespace tyrn::fs::standin
