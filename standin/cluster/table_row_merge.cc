#include "standin/cluster/table_row_merge.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <map>

#include "fs/common/rowfmt/cell_reducer.h"
#include "standin/cluster/table_json.h"

namespace tyrn::fs::standin {

namespace {

constexpr char kLastFamilyDelete = '\x81';

// The families the constraint reads, each with the columns it names
// (empty: every column).
std::map<int32_t, std::vector<std::string>> FamiliesRead(const RowConstraint& rc,
                                                         const ReadTarget& t) {
  std::map<int32_t, std::vector<std::string>> out;
  const bool all = rc.qualifiers_size() == 0 || (t.json && rc.readallcfs());
  if (all) {
    for (const ColumnFamilyAttr& f : t.families) out[f.schfamily().id()];
    if (t.json) return out;
  }
  for (const Qualifier& q : rc.qualifiers()) {
    std::vector<std::string>& cols = out[q.family()];
    cols.insert(cols.end(), q.qualifiers().begin(), q.qualifiers().end());
  }
  for (auto& [id, cols] : out) {
    std::sort(cols.begin(), cols.end());
    cols.erase(std::unique(cols.begin(), cols.end()), cols.end());
  }
  return out;
}

const SchemaFamily* FamilyOf(const ReadTarget& t, int32_t id) {
  for (const ColumnFamilyAttr& f : t.families) {
    if (f.schfamily().id() == id) return &f.schfamily();
  }
  return nullptr;
}

std::string WholeRowDelete(int64_t ts) {
  std::string b(1, kLastFamilyDelete);
  for (size_t i = 0; i < sizeof ts; i++) {
    b.push_back(static_cast<char>(static_cast<uint64_t>(ts) >> (8 * i)));
  }
  return b;
}

void Append(void* arg, const char* bytes, size_t len) {
  static_cast<std::string*>(arg)->append(bytes, len);
}

// The family's cells over every version, newest first.
int32_t MergeCells(const std::vector<StoredVersion>& versions, const RowConstraint& rc,
                   const SchemaFamily& family, std::vector<std::string> columns, std::string* out) {
  std::vector<std::string> rowDeletes;  // kept alive for the inputs below
  rowDeletes.reserve(versions.size());
  std::vector<const char*> bufs;
  std::vector<size_t> lens;
  std::vector<rowfmt::RowColTime> times;
  for (auto v = versions.rbegin(); v != versions.rend(); ++v) {
    rowfmt::RowColTime def(v->entryMillis, v->entryMillis, static_cast<uint32_t>(v->seq), 0);
    for (const StoredFamily& f : v->families) {
      if (f.id != family.id()) continue;
      bufs.push_back(f.bytes.data());
      lens.push_back(f.bytes.size());
      times.push_back(def);
    }
    if (v->rowDelete) {
      rowDeletes.push_back(WholeRowDelete(v->rowDeleteTs));
      bufs.push_back(rowDeletes.back().data());
      lens.push_back(rowDeletes.back().size());
      times.push_back(def);
    }
  }
  if (bufs.empty()) return 0;
  int maxVersions = rc.maxversions();
  if (family.maxversions() > 0) maxVersions = std::min(maxVersions, family.maxversions());
  std::vector<const char*> names;
  std::vector<size_t> nameLens;
  for (const std::string& c : columns) {
    names.push_back(c.data());
    nameLens.push_back(c.size());
  }
  rowfmt::RowColReducer r;
  r.Init(family.id(), rowfmt::ReducerMinVersion,
         rc.has_maxtimestamp() ? rc.maxtimestamp() : std::numeric_limits<int64_t>::max(),
         rc.has_mintimestamp() ? rc.mintimestamp() : rowfmt::ReducerMinVersion, 0, 0, maxVersions,
         static_cast<int>(names.size()), names.data(), nameLens.data(), rc.getdeletes(), false, 0,
         false, true, rc.getdeletes(), false, false);
  if (r.Reduce(static_cast<int>(bufs.size()), bufs.data(), lens.data(), times.data(), nullptr,
               Append, out) != 0) {
    return EIO;
  }
  return 0;
}

}  // namespace

int32_t CheckConstraint(const RowConstraint& rc, const ReadTarget& t) {
  if (rc.maxversions() < 1) return EINVAL;
  if (rc.has_mintimestamp() && rc.has_maxtimestamp() && rc.mintimestamp() > rc.maxtimestamp()) {
    return EINVAL;
  }
  for (const Qualifier& q : rc.qualifiers()) {
    if (!FamilyOf(t, q.family())) return EINVAL;
    for (const std::string& c : q.qualifiers()) {
      if (c.size() > std::numeric_limits<uint16_t>::max()) return EINVAL;
    }
  }
  return 0;
}

int32_t MergeRow(const std::vector<StoredVersion>& versions, const RowConstraint& rc,
                 const ReadTarget& t, ReadRow* out) {
  out->clear();
  if (t.json && rc.idonlyprojection()) return 0;
  for (auto& [id, columns] : FamiliesRead(rc, t)) {
    FamilyBytes f{id, {}};
    if (t.json) {
      if (int32_t err = MergeJsonFamily(versions, id, columns, &f.bytes)) return err;
    } else if (int32_t err = MergeCells(versions, rc, *FamilyOf(t, id), columns, &f.bytes)) {
      return err;
    }
    if (!f.bytes.empty()) out->push_back(std::move(f));
  }
  return 0;
}

int32_t MergeRowReady(const std::vector<StoredVersion>& versions, const RowConstraint& rc,
                      const std::string& rcKey, const ReadTarget& t, const ReadRow** out) {
  static const ReadRow kNone;
  *out = &kNone;
  if (versions.empty()) return 0;
  const StoredVersion& newest = versions.back();
  const ReadyRow* r = newest.ready.get();
  if (r == nullptr || r->constraint != rcKey || r->schemaVersion != t.schemaVersion ||
      r->versions != versions.size() || r->newestSeq != newest.seq) {
    auto made = std::make_shared<ReadyRow>();
    if (int32_t err = MergeRow(versions, rc, t, &made->row)) return err;
    made->constraint = rcKey;
    made->schemaVersion = t.schemaVersion;
    made->versions = versions.size();
    made->newestSeq = newest.seq;
    newest.ready = std::move(made);
    r = newest.ready.get();
  }
  *out = &r->row;
  return 0;
}

uint64_t SizeOf(const ReadRow& row) {
  uint64_t n = 0;
  for (const FamilyBytes& f : row) n += f.bytes.size();
  return n;
}

}  // namespace tyrn::fs::standin
