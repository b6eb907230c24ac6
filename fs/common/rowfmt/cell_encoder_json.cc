// The JSON mode of the row cell encoder: the document layer writes the
// document through the encoder's callback.
#include <cerrno>
#include <cinttypes>

#include "fs/common/rowfmt/cell_encoder.h"
#include "fs/common/rowfmt/doc.h"
#include "fs/common/rowfmt/doc_flags.h"
#include "fs/common/rowfmt/row_index.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/table_spill.pb.h"

namespace tyrn::fs::rowfmt {

TYRN_TRACE_FILE(FileId::FS_COMMON_ROWFMT_DOCUMENT_CC);

namespace {

void TraceTimes(const RowIndexNodeInfo& n) {
  TRACE(FSCommon, Debug, " [c %" PRIu64 ".%u u %" PRIu64 ".%u d %" PRIu64 ".%u%s]",
        n.createtime().time(), n.createtime().uniq(), n.updatetime().time(), n.updatetime().uniq(),
        n.deletetime().time(), n.deletetime().uniq(), n.hasdeletes() ? " deletes" : "");
}

// One line per index entry and one per ancestor's times, then the root's
// times and the header's size.
void TraceRowIndex(const RowIndexInfo& info) {
  for (size_t i = 0; i < info.rowIdx_.size() && i < info.rowIdxKeys_.size(); i++) {
    const StringRef& key = info.rowIdxKeys_[i];
    TRACE(FSCommon, Debug, "rowindex len %zu offset %" PRIu64 " key %s", key.size(),
          info.rowIdx_[i]->offset(), std::string_view(key.data(), key.size()));
    for (const RowIndexNodeInfo& n : info.rowIdx_[i]->ancestorsinfo()) TraceTimes(n);
  }
  if (info.rowIdxHeader != nullptr) {
    TRACE(FSCommon, Debug, "rowindex root header size %zu", info.rowIdxHeader->ByteSizeLong());
    TraceTimes(info.rowIdxHeader->rootinfo());
  }
}

}  // namespace

int RowColEncoder::SerializeJsonDoc(RowIndexInfo* rowIndexInfo) {
  if (jsonDoc_ == nullptr) return EINVAL;
  ByteWriter writer(printCB_, printCBArg_);
  int rc = jsonDoc_->RowColSerialize(&writer, storeFullTs_, rowIndexInfo);
  if (traceRowIndex && rowIndexInfo != nullptr) TraceRowIndex(*rowIndexInfo);
  return rc;
}

int RowColEncoder::SerializeJsonDoc(SerFamInfo* const* serFamInfos, uint32_t count) {
  if (jsonDoc_ == nullptr) return EINVAL;
  ByteWriter writer(printCB_, printCBArg_);
  return jsonDoc_->RowColSerializeWithMultiCF(&writer, serFamInfos, count);
}

uint64_t RowColEncoder::JsonDocGetSerializedSize() {
  return jsonDoc_ == nullptr ? 0 : jsonDoc_->GetRowColSerializedSize(storeFullTs_);
}

}  // namespace tyrn::fs::rowfmt
