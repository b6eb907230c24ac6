#include "fs/client/fileclient/cc/tableapi/jsoncodec.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>

#include "fs/client/fileclient/cc/table/table_state.h"
#include "fs/common/arena.h"
#include "fs/common/rowfmt/doc.h"
#include "fs/common/trace/trace.h"

namespace tyrn::fs {

TYRN_TRACE_FILE(FileId::FS_CLIENT_FILECLIENT_CC_JSON_OPS_CC);

using rowfmt::ByteReader;
using rowfmt::Document;
using rowfmt::JsonFieldNameParser;
using rowfmt::JsonFieldNameParserFieldType;
using rowfmt::JsonRecord;

namespace {

// A part with the path of its family.
struct Placed {
  int index = 0;
  int32_t cfid = 0;
  StringRef path;
};

int CheckArguments(PerCFRowCol** parts, int numParts, JsonRecord* record) {
  if (record == nullptr || parts == nullptr) {
    TRACE(ApiCommon, Err,
          "ERROR: Caller needs to provide a rowcol to decode and non-null empty record.");
    return EINVAL;
  }
  if (record->jsonDoc_ != nullptr) {
    TRACE(ApiCommon, Err, "ERROR: Caller should provide a record without a document set.");
    return EINVAL;
  }
  for (int i = 0; i < numParts; i++) {
    const PerCFRowCol* p = parts[i];
    if (p == nullptr) {
      TRACE(ApiCommon, Err, "ERROR: Caller needs to provide a valid rowcol elem @ %d to decode.",
            i);
      return EINVAL;
    }
    const StringRef& rc = p->cfRowCol;
    if (rc.size() == 0 || rc.data() == nullptr) {
      TRACE(ApiCommon, Err,
            "ERROR: Caller needs to provide a valid rowcol (%p/%d) to decode @ idx %d.",
            static_cast<const void*>(rc.data()), static_cast<int>(rc.size()), i);
      return EINVAL;
    }
    // Documents count their bytes in 32 bits.
    if (rc.size() > UINT32_MAX) {
      TRACE(ApiCommon, Err, "ERROR: rowcol of %zu bytes @ idx %d is too large to decode.",
            rc.size(), i);
      return EINVAL;
    }
  }
  return 0;
}

// Whether the path parses to its end: an insertion at a malformed path
// would drop the family's subtree without an error.
bool PathParses(const StringRef& path) {
  JsonFieldNameParser parser(path.data(), static_cast<uint32_t>(path.size()));
  while (parser.HasMoreFields()) {
    const char* name = nullptr;
    uint32_t len = 0;
    JsonFieldNameParserFieldType type;
    if (parser.GetNextField(&name, &len, &type) != 0) return false;
  }
  return true;
}

// Finds each part's family path and orders the parts: the default family
// first, then by path length, so that a family comes before every family
// nested in it (its path is a proper prefix of theirs). `order` has room
// for numParts entries.
template <class PathOf>
int PlaceParts(const PathOf& pathOf, PerCFRowCol** parts, int numParts, Placed* order) {
  for (int i = 0; i < numParts; i++) {
    Placed& p = order[i];
    p.index = i;
    p.cfid = parts[i]->cfid;
    if (!pathOf(p.cfid, &p.path)) {
      TRACE(ApiCommon, Err, "ERROR: Unknown column family id=%d @ idx %d.", p.cfid, i);
      return EINVAL;
    }
    if (!PathParses(p.path)) {
      TRACE(ApiCommon, Err, "ERROR: Bad JSON path %s of column family id=%d @ idx %d.",
            std::string_view(p.path.data(), p.path.size()), p.cfid, i);
      return EINVAL;
    }
  }
  std::sort(order, order + numParts, [](const Placed& a, const Placed& b) {
    if (a.path.size() != b.path.size()) return a.path.size() < b.path.size();
    return a.cfid != b.cfid ? a.cfid < b.cfid : a.index < b.index;
  });
  for (int k = 1; k < numParts; k++) {
    const Placed& a = order[k - 1];
    const Placed& b = order[k];
    if (a.cfid == b.cfid) {
      TRACE(ApiCommon, Err, "ERROR: Column family id=%d given twice @ idx %d and %d.", b.cfid,
            a.index, b.index);
      return EINVAL;
    }
    if (b.path.size() == 0) {
      TRACE(ApiCommon, Err, "ERROR: Two default column families, ids %d and %d.", a.cfid, b.cfid);
      return EINVAL;
    }
  }
  return 0;
}

void TraceMissingValue(const Placed& p, PerCFRowCol** parts, int numParts) {
  TRACE(ApiCommon, Err, "cf %d/%d doc did not find 'v'", p.index, p.cfid);
  TRACE(ApiCommon, Err, " -> got doc sz=%d, path length %d, path:%s",
        static_cast<int>(parts[p.index]->cfRowCol.size()), static_cast<int>(p.path.size()),
        std::string_view(p.path.data() != nullptr ? p.path.data() : "", p.path.size()));
  for (int j = 0; j < numParts; j++) {
    TRACE(ApiCommon, Err, " rowcol (%p/%d) @ idx %d.",
          static_cast<const void*>(parts[j]->cfRowCol.data()),
          static_cast<int>(parts[j]->cfRowCol.size()), j);
  }
}

// Parses one part into `into`, an empty root.
int ParsePart(const Placed& p, const PerCFRowCol* part, Document* into) {
  ByteReader reader(part->cfRowCol.data(), part->cfRowCol.size(), false);
  int err = into->ParseFromRowCol(&reader, nullptr, true);
  if (err != 0)
    TRACE(ApiCommon, Err, "cf %d doc parse failed for id=%d with %d.", p.index, p.cfid, err);
  return err;
}

// Parses and inserts one family's part into `root`.
int InsertFamily(Arena* arena, const Placed& p, PerCFRowCol** parts, int numParts, Document* root) {
  Document* doc = Document::Alloc(arena, true, false);
  int err = ParsePart(p, parts[p.index], doc);
  if (err != 0) return err;
  int pos = doc->FindElement(rowfmt::kdummyKeyName, rowfmt::kdummyKeyLen);
  rowfmt::DocKeyValue* v = pos >= 0 ? doc->GetKeyValueAtIndex(static_cast<uint32_t>(pos)) : nullptr;
  if (v == nullptr) {
    TraceMissingValue(p, parts, numParts);
    return EINVAL;
  }
  JsonFieldNameParser parser(p.path.data(), static_cast<uint32_t>(p.path.size()));
  root->createOrInsertElement(&parser, v->value_);
  return 0;
}

template <class PathOf>
int Merge(Arena* arena, const PathOf& pathOf, PerCFRowCol** parts, int numParts,
          JsonRecord* record) {
  Document* root = Document::Alloc(arena, true, false);
  if (numParts > 0) {
    auto* order = reinterpret_cast<Placed*>(
        arena->AllocateAligned(sizeof(Placed) * static_cast<size_t>(numParts)));
    std::uninitialized_default_construct_n(order, numParts);
    int err = PlaceParts(pathOf, parts, numParts, order);
    if (err != 0) return err;
    for (int k = 0; k < numParts; k++) {
      const Placed& p = order[k];
      err = rowfmt::isDefaultPath(p.path.data(), static_cast<uint32_t>(p.path.size()))
                ? ParsePart(p, parts[p.index], root)
                : InsertFamily(arena, p, parts, numParts, root);
      if (err != 0) return err;
    }
  }
  record->jsonDoc_ = root;
  return 0;
}

}  // namespace

int JsonCoDec::decode(Arena* arena, Inode* inode, PerCFRowCol** parts, int numParts,
                      JsonRecord* record) {
  int err = CheckArguments(parts, numParts, record);
  if (err != 0) return err;
  // A table with no state yet has no schema loaded.
  TableState* table = inode != nullptr ? FindTableState(inode) : nullptr;
  IdToJsonPathRC* map = nullptr;
  if (table != nullptr) {
    err = table->GetIdtoJsonPathMap(&map);
  } else if (inode != nullptr) {
    err = ENOENT;
  }
  if (err != 0 || map == nullptr) {
    TRACE(ApiCommon, Err, "ERROR: Failed to get CF map, err %d", err);
    return err != 0 ? err : EINVAL;
  }
  auto pathOf = [map](int32_t cfid, StringRef* path) {
    const std::string* s = map->cfIdToJsonPath_.Lookup(cfid);
    if (s == nullptr) return false;
    *path = StringRef(s->data(), s->size());
    return true;
  };
  err = Merge(arena, pathOf, parts, numParts, record);
  table->ReleaseIdtoJsonPathMap(map);
  return err;
}

int JsonCoDec::decode(Arena* arena, const rowfmt::FamilyPathMap& paths, PerCFRowCol** parts,
                      int numParts, JsonRecord* record) {
  int err = CheckArguments(parts, numParts, record);
  if (err != 0) return err;
  auto pathOf = [&paths](int32_t cfid, StringRef* path) {
    if (cfid < 0) return false;
    auto it = paths.find(static_cast<uint32_t>(cfid));
    if (it == paths.end()) return false;
    *path = it->second;
    return true;
  };
  return Merge(arena, pathOf, parts, numParts, record);
}

}  // namespace tyrn::fs
