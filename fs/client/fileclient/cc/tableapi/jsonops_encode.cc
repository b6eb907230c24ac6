#include "fs/client/fileclient/cc/tableapi/jsonops_encode.h"

#include <algorithm>
#include <cerrno>

#include "fs/client/fileclient/cc/table/table_state.h"
#include "fs/common/arena.h"
#include "fs/common/rowfmt/row_index.h"
#include "fs/common/trace/trace.h"

namespace tyrn::fs {

TYRN_TRACE_FILE(FileId::FS_CLIENT_FILECLIENT_CC_JSON_OPS_CC);

namespace {

constexpr uint32_t kNoCompression = 31;

// The family maps of a schema, with the references to release.
class FamilyMaps {
 public:
  explicit FamilyMaps(TableState* table) : table_(table) {}
  ~FamilyMaps() {
    if (paths_) table_->ReleaseIdtoJsonPathMap(paths_);
    if (ids_) table_->ReleaseSortedCFIds(ids_);
  }
  FamilyMaps(const FamilyMaps&) = delete;
  FamilyMaps& operator=(const FamilyMaps&) = delete;

  int Take() {
    int err = table_->GetIdtoJsonPathMap(&paths_);
    if (err != 0 || paths_ == nullptr) {
      TRACE(ApiCommon, Err, "ERROR: Failed to get CF map, err %d", err);
      return err != 0 ? err : EINVAL;
    }
    err = table_->GetSortedCFIds(&ids_);
    if (err != 0 || ids_ == nullptr) {
      TRACE(ApiCommon, Err, "ERROR: Failed to get sorted CFid vector, err %d", err);
      return err != 0 ? err : EINVAL;
    }
    return 0;
  }
  // The first `n` families in ascending id with their paths, or false for a
  // family without a path.
  bool Families(uint32_t n, rowfmt::FamilyPathMap* paths, std::vector<uint32_t>* ids) const {
    ids->assign(ids_->sortedCFIds_.begin(), ids_->sortedCFIds_.begin() + n);
    for (uint32_t id : *ids) {
      const std::string* p = paths_->cfIdToJsonPath_.Lookup(static_cast<int>(id));
      if (p == nullptr) return false;
      (*paths)[id] = StringRef(p->data(), p->size());
    }
    return true;
  }
  uint32_t Count(uint32_t numCF) const {
    return std::min(
        {numCF, paths_->cfIdToJsonPath_.size(), static_cast<uint32_t>(ids_->sortedCFIds_.size())});
  }
  const std::vector<uint32_t>* Compression() const {
    return ids_->clientCompressionTypes_.empty() ? nullptr : &ids_->clientCompressionTypes_;
  }

 private:
  TableState* table_;
  IdToJsonPathRC* paths_ = nullptr;
  sortedCFIdsAndCompRC* ids_ = nullptr;
};

// Takes the maps of the table (null: none) and reads the families a
// document splits into.
int LoadFamilies(TableState* table, FamilyMaps* maps, rowfmt::FamilyPathMap* paths,
                 std::vector<uint32_t>* ids) {
  if (table == nullptr) return EINVAL;
  if (int err = maps->Take()) return err;
  return maps->Families(maps->Count(table->getNumCF()), paths, ids) ? 0 : EINVAL;
}

}  // namespace

TableState* JsonTableOf(Inode* inode, FenClient* client) {
  if (inode == nullptr) return nullptr;
  TableState* table = TableStateOf(inode);
  if (table->getNumCF() == 0) table->UpdateSchema(client);
  return table;
}

int EncodeJsonRecord(Inode* inode, FenClient* client, Arena* arena, rowfmt::JsonRecord* rec,
                     std::vector<PerCFRowCol>* parts) {
  return EncodeJsonDocument(inode, client, arena, rec == nullptr ? nullptr : rec->getDocument(),
                            parts);
}

int EncodeJsonDocument(Inode* inode, FenClient* client, Arena* arena, rowfmt::Document* doc,
                       std::vector<PerCFRowCol>* parts) {
  parts->clear();
  if (doc == nullptr) {
    TRACE(ApiCommon, Err, "ERROR: Caller needs to provide a valid json record to encode.");
    return EINVAL;
  }
  TableState* table = JsonTableOf(inode, client);
  FamilyMaps maps(table);
  rowfmt::FamilyPathMap paths;
  std::vector<uint32_t> ids;
  if (int err = LoadFamilies(table, &maps, &paths, &ids)) return err;
  const auto n = static_cast<uint32_t>(ids.size());
  rowfmt::SerFamInfo** split =
      rowfmt::getPerFamilySerBuffers(arena, doc, paths, ids, maps.Compression());
  if (split == nullptr) return EINVAL;
  for (uint32_t i = 0; i < n; i++) {
    const rowfmt::SerFamInfo* f = split[i];
    if (f->serBuf == nullptr) continue;
    StringRef part(f->serBuf, f->serBufSize);
    if (f->clientCompressionType != kNoCompression) {
      part = rowfmt::Document::CompressSerializedDoc(part, false, f->clientCompressionType, arena);
    }
    parts->push_back({static_cast<int32_t>(f->famId), part});
  }
  return 0;
}

int JsonFamiliesOf(Inode* inode, FenClient* client, std::vector<JsonFamily>* families) {
  families->clear();
  rowfmt::FamilyPathMap paths;
  std::vector<uint32_t> ids;
  TableState* table = JsonTableOf(inode, client);
  FamilyMaps maps(table);
  if (int err = LoadFamilies(table, &maps, &paths, &ids)) return err;
  const auto n = static_cast<uint32_t>(ids.size());
  const std::vector<uint32_t>* compression = maps.Compression();
  for (uint32_t i = 0; i < n; i++) {
    const StringRef& path = paths[ids[i]];
    families->push_back(
        {ids[i], std::string(path.data(), path.size()),
         compression != nullptr && i < compression->size() ? (*compression)[i] : kNoCompression});
  }
  return 0;
}

}  // namespace tyrn::fs
