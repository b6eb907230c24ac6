// JSON gets: rows read in batches, each decoded from its families' parts.
#include <cerrno>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "fs/client/fileclient/cc/table/api_common.h"
#include "fs/client/fileclient/cc/table/api_get.h"
#include "fs/client/fileclient/cc/tableapi/jsoncodec.h"
#include "fs/client/fileclient/cc/tableapi/jsonops.h"
#include "fs/client/fileclient/cc/tableapi/tyrn_c_ops.h"
#include "fs/common/arena.h"
#include "fs/common/trace/trace.h"

namespace tyrn::fs {

TYRN_TRACE_FILE(FileId::FS_CLIENT_FILECLIENT_CC_JSON_OPS_CC);

namespace {

// A field of the projection: its family, by label, and its path there.
struct ProjectedField {
  int id = 0;
  std::string_view label;
  std::string_view path;
};

int MapFields(Inode* inode, Arena* arena, FenClient* client, const StringRef* fields,
              uint32_t nFields, std::vector<ProjectedField>* out) {
  for (uint32_t i = 0; i < nFields; i++) {
    const char* field = nullptr;
    const char* label = nullptr;
    uint32_t fieldLen = 0, labelLen = 0;
    ProjectedField f;
    int err = GetFamilyNameAndId(inode, arena, client, fields[i].data(),
                                 static_cast<uint32_t>(fields[i].size()), &field, &fieldLen, &label,
                                 &labelLen, &f.id);
    if (err != 0) return err;
    f.label = std::string_view(label, labelLen);
    f.path = std::string_view(field, fieldLen);
    out->push_back(f);
  }
  return 0;
}

// The get of one key: one family per label, each with the distinct paths
// the projection names in it; a family named by an empty path is read
// whole.
std::unique_ptr<TyrnCGet> JsonGetOf(const StringRef& id,
                                    const std::vector<ProjectedField>& fields) {
  auto get = std::make_unique<TyrnCGet>(id.data(), id.size());
  get->rc.numVersions = 1;
  get->rc.setMaxVersions = true;
  for (const ProjectedField& f : fields) {
    TyrnCColumnFamily* cf = get->rc.findFamily(f.label.data(), f.label.size());
    if (cf == nullptr) {
      get->rc.columnFamilies.push_back(
          std::make_unique<TyrnCColumnFamily>(f.label.data(), f.label.size(), f.id, false));
      cf = get->rc.columnFamilies.back().get();
    }
    cf->id = f.id;
    if (f.path.empty()) continue;
    bool present = false;
    for (const auto& kv : cf->kvs) {
      present = present || std::string_view(kv->qualifier, kv->qualLength) == f.path;
    }
    if (!present) cf->addCell(f.path.data(), f.path.size(), nullptr, 0, INT64_MAX, false);
  }
  return get;
}

// Chains `next` after the last arena of the chain that starts at `head`.
void ChainAtTail(Arena* head, Arena* next) {
  if (next == nullptr || next == head) return;
  Arena* tail = head;
  while (tail->getNext() != nullptr) tail = tail->getNext();
  tail->setNext(next);
}

// The parts of a JSON result, family after family in its row buffer.
std::vector<PerCFRowCol> PartsOf(const TyrnCResult& r) {
  std::vector<PerCFRowCol> parts;
  const size_t n = r.columnFamilies.size();
  for (size_t k = 0; k < n; k++) {
    auto* cf = static_cast<const TyrnCColumnFamily*>(r.columnFamilies[k].get());
    const size_t start = static_cast<size_t>(cf->jsonOffset);
    const size_t end =
        k + 1 < n
            ? static_cast<size_t>(
                  static_cast<const TyrnCColumnFamily*>(r.columnFamilies[k + 1].get())->jsonOffset)
            : r.rowBufferLen;
    parts.push_back({cf->id, StringRef(r.rowBuffer + start, end - start)});
  }
  return parts;
}

}  // namespace

int jsonGet(Inode* inode, Arena* arena, FenClient* client, const StringRef* ids, uint32_t numIds,
            const StringRef* fields, uint32_t nFields, int32_t** errOut, JsonRecord** recsOut) {
  if (errOut == nullptr || ids == nullptr) {
    TRACE(ApiCommon, Err, "ERROR: Invalid arguments for get ids=%p errOut=%p",
          static_cast<const void*>(ids), static_cast<void*>(errOut));
    return EINVAL;
  }
  auto* errs = reinterpret_cast<int32_t*>(arena->AllocateAligned(sizeof(int32_t) * (numIds + 1)));
  for (uint32_t i = 0; i < numIds; i++) {
    if (recsOut[i] != nullptr) {
      TRACE(ApiCommon, Err, "ERROR: Record should be NULL for %d in list - it is %p",
            static_cast<int>(i), static_cast<void*>(recsOut[i]));
      return EINVAL;
    }
    errs[i] = 0;
  }
  auto failAll = [&](int err) {
    for (uint32_t i = 0; i < numIds; i++) errs[i] = err;
    *errOut = errs;
    return err;
  };
  std::vector<ProjectedField> projection;
  if (int err = MapFields(inode, arena, client, fields, nFields, &projection)) return failAll(err);

  std::vector<std::unique_ptr<TyrnCGet>> gets;
  std::vector<ApiCommonGet*> batch;
  for (uint32_t i = 0; i < numIds; i++) {
    gets.push_back(JsonGetOf(ids[i], projection));
    batch.push_back(gets.back().get());
  }
  const int err = apiCommonGet(batch, false, inode, client, arena);
  for (uint32_t i = 0; err == 0 && i < numIds; i++) {
    TyrnCResult* r = gets[i]->result;
    if (r != nullptr && !r->isJson && r->cellCount() > 0) {
      // The row is there, in cells: no document can be made of it.
      TRACE(ApiCommon, Err, "ERROR: %d during decoding @ %d.", EINVAL, static_cast<int>(i));
      errs[i] = EINVAL;
      continue;
    }
    if (r == nullptr || r->rowBufferLen == 0) continue;
    std::vector<PerCFRowCol> parts = PartsOf(*r);
    std::vector<PerCFRowCol*> ptrs;
    ptrs.reserve(parts.size());
    for (PerCFRowCol& p : parts) ptrs.push_back(&p);
    auto* rec = new (arena->AllocateAligned(sizeof(JsonRecord)))
        JsonRecord(ids[i].data(), static_cast<uint32_t>(ids[i].size()), arena, true, false, false);
    const int e = JsonCoDec::decode(arena, inode, ptrs.data(), static_cast<int>(ptrs.size()), rec);
    if (e != 0) {
      TRACE(ApiCommon, Err, "ERROR: %d during decoding @ %d.", e, static_cast<int>(i));
      errs[i] = e;
      continue;
    }
    recsOut[i] = rec;
  }
  // The results go; the rows' data stay in the gets' arenas, chained
  // behind the caller's.
  for (auto& g : gets) {
    if (g->result != nullptr) g->result->~TyrnCResult();
    g->result = nullptr;
    ChainAtTail(arena, g->arena);
  }
  if (err != 0) return failAll(err);
  *errOut = errs;
  return 0;
}

int jsonGet(Inode* inode, Arena* arena, FenClient* client, const StringRef* ids, uint32_t numIds,
            int32_t** errOut, JsonRecord** recsOut) {
  return jsonGet(inode, arena, client, ids, numIds, nullptr, 0, errOut, recsOut);
}

}  // namespace tyrn::fs
