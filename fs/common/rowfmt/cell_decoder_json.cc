// The document readers of the row cell decoder: whole documents, row index
// headers, and documents read in pieces through their row index.
#include <memory>
#include <vector>

#include "fs/common/rowfmt/cell_decoder.h"
#include "fs/common/rowfmt/cell_reducer.h"
#include "fs/common/rowfmt/doc.h"
#include "fs/common/rowfmt/doc_flags.h"
#include "fs/common/rowfmt/row_index.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/table_spill.pb.h"

namespace tyrn::fs::rowfmt {

TYRN_TRACE_FILE(FileId::FS_COMMON_ROWFMT_DOCUMENT_CC);

namespace {

void KeepMerged(void* cbarg, Document* merged) { *static_cast<Document**>(cbarg) = merged; }

std::string_view KeyText(const StringRef* key) {
  return key != nullptr ? std::string_view(key->data(), key->size()) : std::string_view();
}

}  // namespace

int RowColDecoder::DecodeRowIndexHeader(const char* buf, uint32_t len, RowIndexHeader* header) {
  ByteReader reader(buf, len);
  return Document::ParseRowIndexHeaderFromRowCol(&reader, header);
}

int RowColDecoder::DecodeJsonDocFromBuffer(Arena* arena, const char* buf, size_t len,
                                           bool fullDecode, const TimeAndUniq* rowTs,
                                           JsonParserCallbacks* parserCbs, Document** docp) {
  Document* doc = Document::Alloc(arena, true, false);
  *docp = doc;
  // The row time given stays unless the stored header carries its own.
  if (rowTs != nullptr) doc->rootTimeDescriptor_.SetRowTime(*rowTs);
  ByteReader reader(buf, len);
  return doc->ParseFromRowCol(&reader, parserCbs, fullDecode);
}

int RowColDecoder::DecodeJsonDocFromRowIndexHeader(Arena* arena, const RowIndexHeader& header,
                                                   Document** docp) {
  Document* doc = Document::Alloc(arena, true, false);
  *docp = doc;
  doc->ParseFromRowIndexHeader(header);
  doc->isParsedFromRowIndexHeader_ = true;
  return 0;
}

int RowColDecoder::DecodePartialJsonDocFromBuffer(Arena* arena, const FamilyConstraint& constraint,
                                                  const std::vector<PartialReadInfo*>& partialBufs,
                                                  bool /*fullDecode*/, const TimeAndUniq* rowTs,
                                                  bool insOrder, Document** docp) {
  const size_t n = partialBufs.size();
  std::vector<Document*> docs(n, nullptr);
  const char* buf = nullptr;
  uint32_t len = 0;
  for (size_t i = 0; i < n; i++) {
    const PartialReadInfo* piece = partialBufs[i];
    bool usePrev = piece->skipRead && i > 0;
    if (!usePrev) {
      buf = piece->buf;
      len = piece->readLen;
    }
    ByteReader reader(buf, len, true);
    StringRef key;
    if (i < static_cast<size_t>(constraint.nFields)) {
      convertToComparable(constraint.fields[i], static_cast<uint32_t>(constraint.fieldLens[i]),
                          &key);
    }
    std::unique_ptr<const char[]> keyOwner(key.data());
    if (traceRowIndex) {
      TRACE(FSCommon, Debug, " iter: %d %p %d %d - %s", static_cast<int>(i),
            static_cast<const void*>(piece), piece->skipRead ? 1 : 0,
            static_cast<int>(piece->readLen), KeyText(&key));
      TRACE(FSCommon, Debug, " iter: %d using prev: %d : %s %s", static_cast<int>(i),
            usePrev ? 1 : 0, KeyText(piece->startKey), KeyText(piece->endKey));
    }
    static const StringRef kNoKey;
    docs[i] = ParseDocFromPartialRowCol(&reader, arena, piece->startRIE,
                                        piece->startKey != nullptr ? *piece->startKey : kNoKey, key,
                                        piece->rowIdxHdr, piece->readOffset);
    if (traceRowIndex) {
      TRACE(FSCommon, Debug, " %d: doc %p numChild = %d", static_cast<int>(i),
            static_cast<const void*>(docs[i]),
            docs[i] != nullptr ? static_cast<int>(docs[i]->numChild_) : 0);
    }
  }
  RowColReducer reducer;
  reducer.Init(constraint.familyId, 0, 0, 0, 0, 0, 0, constraint.nFields, constraint.fields,
               constraint.fieldLens, false, false, 0, insOrder, true, false, true, true);
  reducer.SetMergeDelete(true);
  Document* merged = nullptr;
  int rc = reducer.Reduce(arena, static_cast<int>(n), docs.data(), nullptr, nullptr, KeepMerged,
                          &merged);
  if (rc != 0) {
    TRACE(FSCommon, Err, "Failed to reduce %d docs, err %u", static_cast<int>(n),
          static_cast<unsigned>(rc));
    return rc;
  }
  *docp = merged;
  if (rowTs != nullptr && merged != nullptr) merged->rootTimeDescriptor_.SetRowTime(*rowTs);
  return 0;
}

}  // namespace tyrn::fs::rowfmt
