// The row decoder of the consumer's scanners: a message row's key gives
// its partition and the offset of its first message, its document the
// messages' keys, values and producer and the row's time.
#include <vector>

#include "fs/client/fileclient/cc/table/scanned_row.h"
#include "fs/client/fileclient/cc/tableapi/jsoncodec.h"
#include "fs/client/vardel/cc/listener/fetcher.h"
#include "fs/client/vardel/cc/vardelclient.h"
#include "fs/common/arena.h"
#include "fs/common/error_text.h"
#include "fs/common/printable.h"
#include "fs/common/rowfmt/jsonrecord.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/stream_server.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_VARDEL_MESSAGEFETCHER_CC);

namespace tyrn::fs {

namespace {

StringRef AsRef(const std::string& s) { return StringRef(s.data(), s.size()); }

int Failed(int err) {
  TRACE(StreamsListener, Err, "Decoder failed with err %s(%d)", STRERROR(err), err);
  return EINVAL;
}

}  // namespace

int MessageFetcher::DecodeScannedRow(Inode* streamTable, Arena* arena, ScannedRow* row) {
  if (row->families < 1 || row->fLengths[0] <= 0 || row->data == nullptr) {
    TRACE(StreamsListener, Err,
          "ERROR: Caller needs to provide a valid rowcol (%p/%d) to decode @ idx %d.",
          static_cast<const void*>(row->data), row->families > 0 ? row->fLengths[0] : 0, 0);
    return Failed(EINVAL);
  }
  PerCFRowCol part{row->fIds[0],
                   StringRef(row->data + row->keyLength, static_cast<size_t>(row->fLengths[0]))};
  PerCFRowCol* parts[1] = {&part};
  auto* rec = new (arena->AllocateAligned(sizeof(rowfmt::JsonRecord))) rowfmt::JsonRecord(
      row->data, static_cast<uint32_t>(row->keyLength), arena, true, false, false);
  int err = JsonCoDec::decode(arena, streamTable, parts, 1, rec);
  if (err != 0) return Failed(err);

  const VardelKeyFormat* kf = VardelProcessKeyFormat();
  int topicUniq = 0;
  if (kf->DecodeMsgKey(StringRef(row->data, row->keyLength), &row->topic, &row->feedId, &topicUniq,
                       nullptr, &row->seq) != VARDEL_MSG_KEY_SEQNUM) {
    char shown[64];
    TRACE(StreamsListener, Err, "RowKey:[%s] of incorrect format",
          DumpPrintableString(row->data, row->keyLength, shown, sizeof(shown)));
    return EINVAL;
  }
  const VardelInternalDefaults* d = VardelDefaults();
  row->timestamp = static_cast<int64_t>(rec->getDocument()->timeDescriptor_.GetUpdateTime().time_);
  int n = 0;
  rowfmt::JsonValue** msgs = rec->getArrayAndSize(AsRef(d->fmsgslist()), n);
  if (rec->getValue(AsRef(d->fmsgslist())) == nullptr) return Failed(EINVAL);
  row->producerJson = rec->getValue(AsRef(d->fmsgsprod()));
  row->numMsgs = msgs != nullptr ? n : 0;
  if (row->numMsgs == 0) return 0;
  row->keyBinaryValues = reinterpret_cast<rowfmt::BinaryValue*>(
      arena->AllocateAligned(sizeof(rowfmt::BinaryValue) * static_cast<size_t>(n)));
  row->valueBinaryValues = reinterpret_cast<rowfmt::BinaryValue*>(
      arena->AllocateAligned(sizeof(rowfmt::BinaryValue) * static_cast<size_t>(n)));
  for (int i = 0; i < n; i++) {
    row->keyBinaryValues[i] = {};
    row->valueBinaryValues[i] = {};
    rowfmt::JsonRecordBase* m = msgs[i]->IsDocument() ? msgs[i]->GetDocument() : nullptr;
    if (m == nullptr) return Failed(EINVAL);
    if (rowfmt::JsonValue* k = m->getValue(AsRef(d->fmsgskey()))) {
      k->GetBinaryValue(row->keyBinaryValues[i]);
    }
    rowfmt::JsonValue* v = m->getValue(AsRef(d->fmsgsvalue()));
    if (v == nullptr) return Failed(EINVAL);
    v->GetBinaryValue(row->valueBinaryValues[i]);
  }
  return 0;
}

}  // namespace tyrn::fs
