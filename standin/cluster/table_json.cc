#include "standin/cluster/table_json.h"

#include <algorithm>
#include <cerrno>

#include "fs/common/arena.h"
#include "fs/common/rowfmt/cell_reducer.h"
#include "fs/common/rowfmt/doc.h"
#include "standin/cluster/table_filters.h"

namespace tyrn::fs::standin {

namespace {

using rowfmt::Document;
using rowfmt::TimeAndUniq;

// The first version after the row's last whole-row delete.
size_t FirstLive(const std::vector<StoredVersion>& versions) {
  for (size_t i = versions.size(); i > 0; i--) {
    if (versions[i - 1].rowDelete) return i;
  }
  return 0;
}

TimeAndUniq RowTimeOf(const StoredVersion& v) {
  return {static_cast<uint64_t>(v.entryMillis), static_cast<uint32_t>(v.seq)};
}

Document* ParseAt(Arena* arena, std::string_view bytes, const TimeAndUniq* rowTime,
                  std::string* why) {
  Document* d = Document::Alloc(arena, true, false);
  if (rowTime) d->rootTimeDescriptor_.SetRowTime(*rowTime);
  rowfmt::ByteReader reader(bytes.data(), bytes.size());
  int err = d->ParseFromRowCol(&reader, nullptr, true);
  if (err != 0) {
    *why = "document does not parse (" + std::to_string(err) + ")";
    return nullptr;
  }
  if (reader.Left() != 0) {
    *why = std::to_string(reader.Left()) + " bytes after the document";
    return nullptr;
  }
  return d;
}

// A replacing part is created, and deletes what came before, at its row
// time. A merging one only updates: the create and delete times that a
// client's root carries would make it replace the fields it does not name.
void StampPart(Document* d, const TimeAndUniq& t, bool merge) {
  rowfmt::TimeDescriptor& td = d->timeDescriptor_;
  if (!td.GetUpdateTime().IsValid()) td.SetUpdateTime(t);
  if (merge) {
    td.ResetCreateTime();
    td.ResetDeleteTime();
    return;
  }
  if (!td.GetCreateTime().IsValid()) td.SetCreateTime(t);
  if (t.Later(td.GetDeleteTime())) td.SetDeleteTime(t);
}

// The projection in path order, without paths that lie within another.
// False for a path that is not one.
bool SortPaths(std::vector<std::string> paths, std::vector<std::string>* out) {
  out->clear();
  if (std::any_of(paths.begin(), paths.end(), [](const std::string& p) { return p.empty(); })) {
    return true;  // the whole document
  }
  bool valid = true;
  auto len = [](const std::string& p) { return static_cast<uint32_t>(p.size()); };
  for (const std::string& p : paths) {
    int r = 0;
    valid = valid &&
            rowfmt::JsonFieldNameComparator::Compare(p.data(), len(p), p.data(), len(p), &r) == 0;
  }
  std::sort(paths.begin(), paths.end(), [&](const std::string& a, const std::string& b) {
    int r = 0;
    if (rowfmt::JsonFieldNameComparator::Compare(a.data(), len(a), b.data(), len(b), &r) != 0) {
      valid = false;
    }
    return r < 0;
  });
  for (const std::string& p : paths) {
    bool within = false;
    int r = 0;
    if (!out->empty() &&
        rowfmt::JsonFieldNameComparator::CanIncludeField(p.data(), len(p), out->back().data(),
                                                         len(out->back()), &within, &r) != 0) {
      return false;
    }
    if (!within) out->push_back(p);
  }
  return valid;
}

// The one part of the family since the row's last whole-row delete, when
// it replaces and is plain: read whole, it merges to itself. Its times are
// all its row's, which the server stamped or will give it at reading, it
// keeps no deletes, and it has a field, so the merge keeps it as it is.
const StoredFamily* LonePlainPart(const std::vector<StoredVersion>& versions, int32_t id) {
  if (versions.empty() || FirstLive(versions) != versions.size() - 1) return nullptr;
  const StoredVersion& v = versions.back();
  if (v.jsonMerge) return nullptr;
  const StoredFamily* lone = nullptr;
  for (const StoredFamily& f : v.families) {
    if (f.id != id) continue;
    if (lone != nullptr) return nullptr;
    lone = &f;
  }
  return lone != nullptr && lone->plainJson && !lone->bytes.empty() ? lone : nullptr;
}

void KeepMerged(void* arg, Document* merged) { *static_cast<Document**>(arg) = merged; }

}  // namespace

rowfmt::Document* ParseJsonPart(Arena* arena, std::string_view bytes, std::string* why) {
  return ParseAt(arena, bytes, nullptr, why);
}

int32_t MergeJsonFamily(const std::vector<StoredVersion>& versions, int32_t id,
                        const std::vector<std::string>& paths, std::string* out) {
  out->clear();
  std::vector<std::string> fields;
  if (!SortPaths(paths, &fields)) return EINVAL;
  if (fields.empty()) {
    if (const StoredFamily* lone = LonePlainPart(versions, id)) {
      *out = lone->bytes;
      return 0;
    }
  }
  Arena arena;
  std::vector<Document*> docs;  // newest first
  std::vector<const std::string*> stored;
  bool deleted = false;
  for (size_t i = versions.size(); i > FirstLive(versions) && !deleted; i--) {
    const StoredVersion& v = versions[i - 1];
    const TimeAndUniq t = RowTimeOf(v);
    for (const StoredFamily& f : v.families) {
      if (f.id != id) continue;
      // An empty part deletes the family: nothing before it counts.
      if (f.bytes.empty()) {
        deleted = true;
        break;
      }
      std::string why;
      Document* d = ParseAt(&arena, f.bytes, &t, &why);
      if (!d) return EIO;
      StampPart(d, t, v.jsonMerge);
      docs.push_back(d);
      stored.push_back(&f.bytes);
    }
  }
  if (docs.empty()) return 0;
  // A record merging into nothing creates the document.
  rowfmt::TimeDescriptor& first = docs.back()->timeDescriptor_;
  if (!first.GetCreateTime().IsValid()) first.SetCreateTime(first.GetUpdateTime());
  std::vector<const char*> names;
  std::vector<size_t> nameLens;
  for (const std::string& p : fields) {
    names.push_back(p.data());
    nameLens.push_back(p.size());
  }
  rowfmt::RowColReducer r;
  r.Init(id, 0, 0, 0, 0, 0, 0, static_cast<int>(names.size()), names.data(), nameLens.data(), false,
         false, 0, true, true, false, false, false);
  Document* merged = nullptr;
  if (r.Reduce(&arena, static_cast<int>(docs.size()), docs.data(), nullptr, nullptr, KeepMerged,
               &merged) != 0) {
    return EIO;
  }
  if (!merged || !merged->HasFields()) return 0;
  auto same = std::find(docs.begin(), docs.end(), merged);
  if (same != docs.end()) {
    *out = *stored[static_cast<size_t>(same - docs.begin())];
    return 0;
  }
  uint32_t size = merged->GetRowColSerializedSize(true);
  if (size == 0) return EIO;
  out->resize(size);
  uint32_t used = 0;
  if (merged->SerializeToBuffer(out->data(), size, true, nullptr, &used) != 0) return EIO;
  out->resize(used);
  return 0;
}

int32_t MergeJsonRow(const std::vector<StoredVersion>& versions, const ReadTarget& t,
                     ReadRow* out) {
  out->clear();
  std::vector<int32_t> ids;
  for (const ColumnFamilyAttr& f : t.families) ids.push_back(f.schfamily().id());
  std::sort(ids.begin(), ids.end());
  for (int32_t id : ids) {
    FamilyBytes f{id, {}};
    if (int32_t err = MergeJsonFamily(versions, id, {}, &f.bytes)) return err;
    if (!f.bytes.empty()) out->push_back(std::move(f));
  }
  return 0;
}

int32_t UpdateJsonRow(const std::string& key, const ReadTarget& t, ReadFilter* condition,
                      bool isDelete, bool isMutation, StoredVersion update,
                      std::vector<StoredVersion>* versions, bool* held) {
  *held = true;
  if (condition) {
    ReadRow row;
    if (int32_t err = MergeJsonRow(*versions, t, &row)) return err;
    *held = condition->Passes(key, row);
  }
  if (!*held) return 0;
  update.rowDelete = isDelete;
  update.rowDeleteTs = kDefaultVersion;
  update.jsonMerge = isMutation && !isDelete;
  if (isDelete) update.families.clear();
  versions->push_back(std::move(update));
  return 0;
}

}  // namespace tyrn::fs::standin
