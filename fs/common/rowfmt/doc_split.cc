// The split of a document across the column families of a table.
#include <new>

#include "fs/common/rowfmt/doc.h"
#include "fs/common/rowfmt/row_family_delete.h"
#include "fs/common/rowfmt/row_index.h"
#include "fs/common/trace/trace.h"

namespace tyrn::fs::rowfmt {

TYRN_TRACE_FILE(FileId::FS_COMMON_ROWFMT_DOCUMENT_CC);

bool isDefaultPath(const char*, uint32_t pathSz) { return pathSz == 0; }

bool isFamilyRoot(SerFamInfo* const* serInfo, uint32_t numSer, const DocKeyValue* kv,
                  uint32_t* startHint) {
  if (numSer == 0) return false;
  for (uint32_t k = 0; k < numSer; k++) {
    uint32_t i = (*startHint + k) % numSer;
    if (serInfo[i]->cfRootKeyValue == kv && kv != nullptr) {
      *startHint = i;
      return true;
    }
  }
  return false;
}

namespace {

// Finds the family's field without detaching it. The slot of the found
// field is returned in *parent and *slot.
int ResolveFamily(SerFamInfo* si, const StringRef& path, Document* doc, Document** parent,
                  int* slot) {
  *parent = nullptr;
  *slot = -1;
  if (doc == nullptr) return EINVAL;
  si->action = NoAction;
  si->cfRootKeyValue = nullptr;
  si->jsonPath = path.data();
  si->jsonPathSz = static_cast<uint32_t>(path.size());
  if (isDefaultPath(path.data(), si->jsonPathSz)) {
    si->cfRootDoc = doc;
    si->action = SetBuffer;
    return 0;
  }
  JsonFieldNameParser parser(path.data(), si->jsonPathSz);
  Document* node = doc;
  for (;;) {
    const char* name = nullptr;
    uint32_t len = 0;
    JsonFieldNameParserFieldType type = JsonFieldTypeScalar;
    int err = parser.GetNextField(&name, &len, &type);
    if (err != 0) {
      TRACE(FSCommon, Err, "Parse failed for path=%s with err=%d",
            std::string_view(path.data(), path.size()), err);
      return err;
    }
    int pos = node->FindElement(name, len);
    if (pos < 0) return 0;
    DocKeyValue* kv = node->GetKeyValueAtIndex(static_cast<uint32_t>(pos));
    if (parser.HasMoreFields()) {
      Document* next = kv->value_ != nullptr ? kv->value_->Doc() : nullptr;
      if (next == nullptr) {
        si->action = DeleteCF;
        return 0;
      }
      node = next;
      continue;
    }
    si->cfRootKeyValue = kv;
    si->action = SetBuffer;
    *parent = node;
    *slot = pos;
    return 0;
  }
}

// The part of a non-default family: a root without a row time holding the
// field v.
Document* WrapFamilyPart(Arena* arena, SerFamInfo* si) {
  Document* wrap = Document::Alloc(arena, true, false);
  wrap->timeDescriptor_.SetUpdateTime(kPlaceholderTime);
  wrap->timeDescriptor_.SetDeleteTime(kPlaceholderTime);
  wrap->timeDescriptor_.SetCreateTime(kPlaceholderTime);
  DocKeyValue* v = DocKeyValue::Alloc(arena, false);
  v->timeDescriptor_.SetCreateTime(kPlaceholderTime);
  v->timeDescriptor_.SetUpdateTime(kPlaceholderTime);
  v->SetKeyValue(kdummyKeyName, kdummyKeyLen, si->cfRootKeyValue->value_);
  wrap->AppendElement(v, true);
  return wrap;
}

}  // namespace

int setUpFamilyInfo(SerFamInfo* si, const StringRef& path, Document* doc) {
  Document* parent = nullptr;
  int slot = -1;
  int err = ResolveFamily(si, path, doc, &parent, &slot);
  if (err == 0 && parent != nullptr)
    parent->SetKeyValueAtIndex(static_cast<uint32_t>(slot), nullptr);
  return err;
}

SerFamInfo** getPerFamilySerBuffers(Arena* arena, Document* doc, const FamilyPathMap& cfIdToPath,
                                    const std::vector<uint32_t>& cfIds,
                                    const std::vector<uint32_t>* clientCompressionTypes) {
  size_t n = cfIds.size();
  auto** out = reinterpret_cast<SerFamInfo**>(arena->AllocateAligned(sizeof(void*) * (n + 1)));
  std::vector<Document*> parents(n, nullptr);
  std::vector<int> slots(n, -1);
  // Every path is resolved before anything is detached, so that a family
  // nested in another one keeps its own data.
  for (size_t i = 0; i < n; i++) {
    auto* si = new (arena->AllocateAligned(sizeof(SerFamInfo))) SerFamInfo();
    out[i] = si;
    si->famId = cfIds[i];
    if (clientCompressionTypes != nullptr && i < clientCompressionTypes->size()) {
      si->clientCompressionType = (*clientCompressionTypes)[i];
    }
    auto it = cfIdToPath.find(cfIds[i]);
    if (it == cfIdToPath.end()) return nullptr;
    if (ResolveFamily(si, it->second, doc, &parents[i], &slots[i]) != 0) return nullptr;
  }
  for (size_t i = 0; i < n; i++) {
    if (parents[i] != nullptr)
      parents[i]->SetKeyValueAtIndex(static_cast<uint32_t>(slots[i]), nullptr);
  }
  for (size_t i = 0; i < n; i++) {
    SerFamInfo* si = out[i];
    if (si->action != SetBuffer && si->action != DeleteCF) continue;
    if (si->action == DeleteCF) {
      // A deleted family carries the family-delete value: the root's update
      // and delete times and no field.
      initJsonCFDeleteBuf();
      if (jsondeleteCFBuf == nullptr) return nullptr;
      si->serBufSize = static_cast<uint32_t>(jsondeleteCFBufSize);
      si->serBuf = AllocAndCopy(arena, jsondeleteCFBuf, si->serBufSize);
      continue;
    }
    Document* part = nullptr;
    if (si->cfRootDoc != nullptr) {
      if (!doc->HasFields()) continue;
      part = doc;
    } else {
      part = WrapFamilyPart(arena, si);
    }
    uint32_t size = part->GetRowColSerializedSize(false);
    if (size == 0) return nullptr;
    char* buf = arena->Allocate(size);
    WriteContext wc;
    wc.out = buf;
    wc.capacity = size;
    ByteWriter writer(WriteContextPrinter, &wc);
    if (part->RowColSerializeWithMultiCF(&writer, out, static_cast<uint32_t>(n)) != 0 ||
        wc.overflow || wc.offset != size) {
      return nullptr;
    }
    si->serBuf = buf;
    si->serBufSize = size;
  }
  return out;
}

}  // namespace tyrn::fs::rowfmt
