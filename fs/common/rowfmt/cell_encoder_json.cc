// The JSON mode of the row cell encoder: the document layer writes the
// document through the encoder's callback.
#include <cerrno>
#include <cinttypes>
#include <cstdio>

#include "fs/common/rowfmt/cell_encoder.h"
#include "fs/common/rowfmt/doc.h"
#include "fs/common/rowfmt/doc_flags.h"
#include "fs/common/rowfmt/row_index.h"
#include "fs/proto/table_spill.pb.h"

namespace tyrn::fs::rowfmt {
namespace {

void PrintTimes(const RowIndexNodeInfo& n) {
  std::printf(" [c %" PRIu64 ".%u u %" PRIu64 ".%u d %" PRIu64 ".%u%s]", n.createtime().time(),
              n.createtime().uniq(), n.updatetime().time(), n.updatetime().uniq(),
              n.deletetime().time(), n.deletetime().uniq(), n.hasdeletes() ? " deletes" : "");
}

// One line per index entry, then the root's times and the header's size.
void PrintRowIndex(const RowIndexInfo& info) {
  for (size_t i = 0; i < info.rowIdx_.size() && i < info.rowIdxKeys_.size(); i++) {
    const StringRef& key = info.rowIdxKeys_[i];
    std::printf("rowindex key %.*s len %zu offset %" PRIu64, static_cast<int>(key.size()),
                key.data(), key.size(), info.rowIdx_[i]->offset());
    for (const RowIndexNodeInfo& n : info.rowIdx_[i]->ancestorsinfo()) PrintTimes(n);
    std::printf("\n");
  }
  if (info.rowIdxHeader != nullptr) {
    std::printf("rowindex root");
    PrintTimes(info.rowIdxHeader->rootinfo());
    std::printf(" header size %zu\n", info.rowIdxHeader->ByteSizeLong());
  }
}

}  // namespace

int RowColEncoder::SerializeJsonDoc(RowIndexInfo* rowIndexInfo) {
  if (jsonDoc_ == nullptr) return EINVAL;
  ByteWriter writer(printCB_, printCBArg_);
  int rc = jsonDoc_->RowColSerialize(&writer, storeFullTs_, rowIndexInfo);
  if (traceRowIndex && rowIndexInfo != nullptr) PrintRowIndex(*rowIndexInfo);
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
