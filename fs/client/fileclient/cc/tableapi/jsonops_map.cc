// Field paths to families: which family's part holds a field, and the
// projection of a scan.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "fs/client/fileclient/cc/table/api_common.h"
#include "fs/client/fileclient/cc/table/table_state.h"
#include "fs/client/fileclient/cc/tableapi/jsonops.h"
#include "fs/client/fileclient/cc/tableapi/jsonops_encode.h"
#include "fs/common/arena.h"
#include "fs/common/rowfmt/row_index.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/table_rows.pb.h"

namespace tyrn::fs {

TYRN_TRACE_FILE(FileId::FS_CLIENT_FILECLIENT_CC_JSON_OPS_CC);

namespace {

constexpr char kDefaultLabel[] = "default";

// Whether the family at `family` holds the field: its path is the field's,
// or a whole leading part of it.
bool Holds(std::string_view family, std::string_view field) {
  if (family.empty() || field.compare(0, family.size(), family) != 0) return false;
  return field.size() == family.size() || field[family.size()] == '.' ||
         field[family.size()] == '[';
}

const char* Copy(Arena* arena, std::string_view s) {
  char* out = arena->Allocate(s.size() + 1);
  std::memcpy(out, s.data(), s.size());
  out[s.size()] = '\0';
  return out;
}

}  // namespace

int GetFamilyNameAndId(Inode* inode, Arena* arena, FenClient* client, const char* path,
                       uint32_t pathLen, const char** field, uint32_t* fieldLen, const char** label,
                       uint32_t* labelLen, int* familyId) {
  TableState* table = JsonTableOf(inode, client);
  JsonPathToIdRC* map = nullptr;
  int err = table != nullptr ? table->GetJsonPathToIdMap(&map) : EINVAL;
  if (err != 0 || map == nullptr) {
    TRACE(ApiCommon, Err, "ERROR: Failed to get path to CF id map, err %d", err);
    return err != 0 ? err : EINVAL;
  }
  const std::string_view fieldPath(path, pathLen);
  std::string_view best;
  int bestId = 0;
  for (JsonPathToId::Iterator it(&map->jsonPathToId_); it.IsValid(); it.Next()) {
    std::string_view family(it.Key());
    if (family.size() > best.size() && Holds(family, fieldPath)) {
      best = family;
      bestId = it.Value();
    }
  }
  const char* bestLabel = best.empty() ? nullptr : Copy(arena, best);
  table->ReleaseJsonPathToIdMap(map);
  if (bestLabel != nullptr) {
    *familyId = bestId;
    *label = bestLabel;
    *labelLen = static_cast<uint32_t>(best.size());
    std::string inside = std::string(rowfmt::kdummyKeyName, rowfmt::kdummyKeyLen);
    inside.append(fieldPath.substr(best.size()));
    *field = Copy(arena, inside);
    *fieldLen = static_cast<uint32_t>(inside.size());
    return 0;
  }
  err = apiCommonGetFamilyId(client, inode, kDefaultLabel, familyId);
  if (err != 0) {
    TRACE(ApiCommon, Err, "ERROR: %d - cannot get default family id", err);
    return err;
  }
  *field = path;
  *fieldLen = pathLen;
  *label = kDefaultLabel;
  *labelLen = sizeof kDefaultLabel - 1;
  return 0;
}

int getJsonRowConstraint(Inode* inode, RowConstraint* rc, Arena* arena, FenClient* client,
                         const StringRef* fields, uint32_t nFields) {
  struct Mapped {
    int id;
    std::string_view path;
  };
  std::vector<Mapped> mapped;
  for (uint32_t i = 0; i < nFields; i++) {
    const char* field = nullptr;
    uint32_t fieldLen = 0;
    const char* label = nullptr;
    uint32_t labelLen = 0;
    int id = 0;
    int err = GetFamilyNameAndId(inode, arena, client, fields[i].data(),
                                 static_cast<uint32_t>(fields[i].size()), &field, &fieldLen, &label,
                                 &labelLen, &id);
    if (err != 0) return err;
    mapped.push_back({id, std::string_view(field, fieldLen)});
  }
  rc->set_maxversions(1);
  std::vector<int> ids;
  ids.reserve(mapped.size());
  for (const Mapped& m : mapped) ids.push_back(m.id);
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  for (int id : ids) {
    Qualifier* q = rc->add_qualifiers();
    q->set_family(id);
    for (const Mapped& m : mapped) {
      if (m.id == id) q->add_qualifiers(m.path.data(), m.path.size());
    }
  }
  return 0;
}

}  // namespace tyrn::fs
