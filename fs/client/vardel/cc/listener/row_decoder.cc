// The row decoder of the consumer's scanners, and the reference decoder
// that parses a message row's document whole before it looks the fields up.
#include <unordered_map>

#include "fs/client/fileclient/cc/table/scanned_row.h"
#include "fs/client/fileclient/cc/table/table_state.h"
#include "fs/client/fileclient/cc/tableapi/jsoncodec.h"
#include "fs/client/vardel/cc/listener/fetcher.h"
#include "fs/client/vardel/cc/listener/message_row.h"
#include "fs/client/vardel/cc/vardelclient.h"
#include "fs/common/arena.h"
#include "fs/common/error_text.h"
#include "fs/common/rowfmt/doc.h"
#include "fs/common/rowfmt/jsonrecord.h"
#include "fs/common/rowfmt/row_index.h"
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

// Whether the stream table keeps family `cfid` at the document's root, as
// it keeps its messages family: EINVAL when it has no such family, the
// table's schema is not known, or the family lies elsewhere.
int CheckRootFamily(Inode* streamTable, int32_t cfid) {
  TableState* table = streamTable != nullptr ? FindTableState(streamTable) : nullptr;
  if (table == nullptr) return EINVAL;
  IdToJsonPathRC* map = nullptr;
  if (table->GetIdtoJsonPathMap(&map) != 0 || map == nullptr) return EINVAL;
  const std::string* path = map->cfIdToJsonPath_.Lookup(cfid);
  const bool atRoot =
      path != nullptr && rowfmt::isDefaultPath(path->data(), static_cast<uint32_t>(path->size()));
  table->ReleaseIdtoJsonPathMap(map);
  return atRoot ? 0 : EINVAL;
}

// A message's key, value or producer: bytes, or absent when null. A field
// of any other kind is a damaged row (its value is no pointer to bytes).
bool BytesOf(const rowfmt::JsonValue* v, rowfmt::BinaryValue* out) {
  *out = {};
  if (v == nullptr || v->type == rowfmt::FIELD_TYPE_NULL) return true;
  if (v->type != rowfmt::FIELD_TYPE_BINARY && v->type != rowfmt::FIELD_TYPE_UTF8) return false;
  v->GetBinaryValue(*out);
  return true;
}

}  // namespace

int MessageFetcher::DecodeScannedRow(Inode* streamTable, Arena* arena, ScannedRow* row) {
  if (row->families < 1 || row->fLengths[0] <= 0 || row->data == nullptr) {
    TRACE(StreamsListener, Err,
          "ERROR: Caller needs to provide a valid rowcol (%p/%d) to decode @ idx %d.",
          static_cast<const void*>(row->data), row->families > 0 ? row->fLengths[0] : 0, 0);
    return Failed(EINVAL);
  }
  if (CheckRootFamily(streamTable, row->fIds[0]) != 0) return Failed(EINVAL);
  return DecodeMessageRow(
      StringRef(row->data, row->keyLength),
      StringRef(row->data + row->keyLength, static_cast<size_t>(row->fLengths[0])), arena, row);
}

int DecodeMessageRowAsDocument(StringRef key, StringRef document, Arena* arena, ScannedRow* row) {
  constexpr uint32_t kFamily = 1;
  PerCFRowCol part{kFamily, document};
  PerCFRowCol* parts[1] = {&part};
  const rowfmt::FamilyPathMap paths{{kFamily, StringRef()}};
  auto* rec = new (arena->AllocateAligned(sizeof(rowfmt::JsonRecord)))
      rowfmt::JsonRecord(key.data(), static_cast<uint32_t>(key.size()), arena, true, false, false);
  int err = JsonCoDec::decode(arena, paths, parts, 1, rec);
  if (err != 0) return Failed(err);

  if (int e = DecodeMessageKey(key, row)) return e;
  const VardelInternalDefaults* d = VardelDefaults();
  row->timestamp = static_cast<int64_t>(rec->getDocument()->timeDescriptor_.GetUpdateTime().time_);
  int n = 0;
  rowfmt::JsonValue** msgs = rec->getArrayAndSize(AsRef(d->fmsgslist()), n);
  if (rec->getValue(AsRef(d->fmsgslist())) == nullptr) return Failed(EINVAL);
  rowfmt::BinaryValue producer;
  if (!BytesOf(rec->getValue(AsRef(d->fmsgsprod())), &producer)) return Failed(EINVAL);
  row->producer = StringRef(reinterpret_cast<const char*>(producer.data), producer.len);
  row->numMsgs = msgs != nullptr ? n : 0;
  if (row->numMsgs == 0) return 0;
  row->keyBinaryValues = reinterpret_cast<rowfmt::BinaryValue*>(
      arena->AllocateAligned(sizeof(rowfmt::BinaryValue) * static_cast<size_t>(n)));
  row->valueBinaryValues = reinterpret_cast<rowfmt::BinaryValue*>(
      arena->AllocateAligned(sizeof(rowfmt::BinaryValue) * static_cast<size_t>(n)));
  for (int i = 0; i < n; i++) {
    row->keyBinaryValues[i] = {};
    row->valueBinaryValues[i] = {};
    // A message is a map; an array in its place is a damaged row.
    rowfmt::JsonRecordBase* m = msgs[i] != nullptr && msgs[i]->type == rowfmt::FIELD_TYPE_DOCUMENT
                                    ? msgs[i]->GetDocument()
                                    : nullptr;
    if (m == nullptr) return Failed(EINVAL);
    if (!BytesOf(m->getValue(AsRef(d->fmsgskey())), &row->keyBinaryValues[i])) {
      return Failed(EINVAL);
    }
    rowfmt::JsonValue* v = m->getValue(AsRef(d->fmsgsvalue()));
    if (v == nullptr || !BytesOf(v, &row->valueBinaryValues[i])) return Failed(EINVAL);
  }
  return 0;
}

}  // namespace tyrn::fs
