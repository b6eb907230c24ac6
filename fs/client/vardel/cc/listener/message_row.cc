// The direct decoder of a message row. The document's binary form is read
// in order, as the document reader reads it, with the same descriptor
// readers and the same checks, but every field becomes one small entry of
// a per-thread list instead of a node of a document: the list is kept from
// row to row, so that a steady stream of rows allocates nothing but the
// row's two arrays. The fields are then looked up as a parsed document
// looks them up: by binary search among a map's fields in stored order.
#include "fs/client/vardel/cc/listener/message_row.h"

#include <cerrno>
#include <cstdint>
#include <vector>

#include "fs/client/fileclient/cc/table/scanned_row.h"
#include "fs/client/vardel/cc/vardelclient.h"
#include "fs/common/arena.h"
#include "fs/common/decimal/decimal.h"
#include "fs/common/error_text.h"
#include "fs/common/printable.h"
#include "fs/common/rowfmt/compressed_row.h"
#include "fs/common/rowfmt/doc_context.h"
#include "fs/common/rowfmt/doc_descriptors.h"
#include "fs/common/rowfmt/doc_value.h"
#include "fs/common/rowfmt/row_byte_stream.h"
#include "fs/common/rowfmt/time_desc.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/stream_server.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_VARDEL_MESSAGEFETCHER_CC);

namespace tyrn::fs {

namespace {

using rowfmt::ByteReader;
using rowfmt::DocumentSerializeContext;

// The document reader's limit on a compressed body.
constexpr uint64_t kMaxCompressedBody = 268435456;
constexpr uint32_t kNone = UINT32_MAX;

// One field of the document; children and siblings by index.
struct Field {
  const char* key = nullptr;
  uint32_t keyLen = 0;
  uint8_t type = 0;
  const char* bytes = nullptr;  // of a string or binary value
  uint32_t len = 0;
  uint32_t firstChild = kNone;
  uint32_t numChildren = 0;
  uint32_t next = kNone;
};

// The fields of one row; kept by the thread for its next row.
struct Scratch {
  std::vector<Field> fields;
  std::vector<uint32_t> lookup;
};

thread_local Scratch t_Scratch;

int Failed(int err) {
  TRACE(StreamsListener, Err, "Decoder failed with err %s(%d)", STRERROR(err), err);
  return EINVAL;
}

class Reader {
 public:
  Reader(Arena* arena, std::vector<Field>* fields) : arena_(arena), fields_(fields) {}

  // The root: its header, then its body, inflated when compressed. The
  // root's fields are the children of entry 0.
  int Root(ByteReader* r, rowfmt::TimeAndUniq* updateTime) {
    fields_->clear();
    fields_->emplace_back();
    ctx_.parentTs = &ctx_.rowTs;
    ctx_.isRoot_ = true;
    if (r->Left() == 0) return r->ShortReadCode();
    rowfmt::RootTimeDescriptor rootTime;
    (void)rootTime.ParseFromRowCol(r, &ctx_);
    ctx_.rowTs = rootTime.GetRowTime();
    ctx_.parentTs = &ctx_.rowTs;
    rowfmt::TimeDescriptor time;
    if (int err = time.ParseFromRowCol(r, &ctx_)) return err;
    *updateTime = time.GetUpdateTime();
    ctx_.isRoot_ = false;
    if (!rootTime.HasCompression()) return Fields(r, false, 0);
    ByteReader peek(r->Current(), r->Left(), r->IsPartial());
    rowfmt::RowColCompressionDesc desc(0, rowfmt::RowColCompressionDesc::kChunkUnit);
    if (int err = desc.Deserialize(&peek)) return err;
    if (desc.TotalUncompressedSize() > kMaxCompressedBody) return EINVAL;
    if (desc.TotalCompressedSize() > peek.Left()) return r->ShortReadCode();
    const uint64_t cap =
        desc.TotalUncompressedSize() + rowfmt::RowColCompressionDesc::kMaxChunkSize;
    char* out = arena_->Allocate(cap);
    uint64_t used = 0;
    if (int err = rowfmt::RowColCompressor::Decompress(r, out, cap, &used)) return err;
    ByteReader inflated(out, used);
    return Fields(&inflated, false, 0);
  }

 private:
  // The fields of a map or an array up to its end byte, as children of
  // entry `parent`.
  int Fields(ByteReader* r, bool isArray, uint32_t parent) {
    if (r->Left() == 0) return r->ShortReadCode();
    uint32_t last = kNone;
    while (r->PeekByte() != 0) {
      const auto index = static_cast<uint32_t>(fields_->size());
      fields_->emplace_back();
      if (last == kNone) {
        (*fields_)[parent].firstChild = index;
      } else {
        (*fields_)[last].next = index;
      }
      (*fields_)[parent].numChildren++;
      last = index;
      if (int err = OneField(r, isArray, index)) return err;
      if (r->Left() == 0) return r->ShortReadCode();
    }
    r->Skip(1);
    return 0;
  }

  int OneField(ByteReader* r, bool isArrayElement, uint32_t index) {
    uint8_t typeByte = 0;
    r->ReadBytes(&typeByte, 1);
    const uint8_t type = typeByte & 0x1F;
    rowfmt::KeyValueSizeDescriptor sizes;
    sizes.Init(type, isArrayElement ? 8 : -1);
    uint32_t keyLen = 0, valueLen = 0;
    rowfmt::TimeDescriptor time;
    int err = sizes.Deserialize(&keyLen, &valueLen, r);
    if (err == 0) err = time.ParseFromRowCol(r, &ctx_);
    if (err != 0) return err;
    const char* key = nullptr;
    if (isArrayElement) {
      rowfmt::ArrayIndexDescriptor position;
      err = position.ParseFromRowCol(r, &ctx_);
    } else {
      rowfmt::KeyValueSizeDescriptor order;
      order.Init(0, 0);
      uint32_t unused = 0, fieldOrder = 0;
      err = order.Deserialize(&fieldOrder, &unused, r);
      if (err == 0 && keyLen > r->Left()) err = r->ShortReadCode();
      if (err == 0) {
        key = r->Current();
        r->Skip(keyLen);
      }
    }
    if (err != 0) return err;
    Field& f = (*fields_)[index];
    f.key = key;
    f.keyLen = isArrayElement ? 0 : keyLen;
    f.type = type;
    return Value(r, type, valueLen, time, index);
  }

  int Value(ByteReader* r, uint8_t type, uint32_t valueLen, const rowfmt::TimeDescriptor& time,
            uint32_t index) {
    switch (type) {
      case rowfmt::FIELD_TYPE_NULL:
      case rowfmt::FIELD_TYPE_BOOL:
        return 0;
      case rowfmt::FIELD_TYPE_UTF8:
      case rowfmt::FIELD_TYPE_BINARY: {
        if (valueLen > r->Left()) return EINVAL;
        Field& f = (*fields_)[index];
        f.bytes = r->Current();
        f.len = valueLen;
        r->Skip(valueLen);
        return 0;
      }
      case rowfmt::FIELD_TYPE_INT8:
      case rowfmt::FIELD_TYPE_INT16:
      case rowfmt::FIELD_TYPE_INT32:
      case rowfmt::FIELD_TYPE_INT64:
      case rowfmt::FIELD_TYPE_FLOAT:
      case rowfmt::FIELD_TYPE_DOUBLE: {
        static constexpr uint32_t kWidth[] = {1, 2, 4, 8, 4, 8};
        int64_t raw = 0;
        return r->ReadInt64Bytes(&raw, kWidth[type - rowfmt::FIELD_TYPE_INT8]);
      }
      case rowfmt::FIELD_TYPE_DATE:
      case rowfmt::FIELD_TYPE_TIME:
      case rowfmt::FIELD_TYPE_TIMESTAMP:
      case rowfmt::FIELD_TYPE_INTERVAL: {
        if (valueLen > 8) return EINVAL;
        int64_t raw = 0;
        return r->ReadInt64Bytes(&raw, valueLen);
      }
      case rowfmt::FIELD_TYPE_DECIMAL: {
        DecimalValue d{};
        return rowfmt::DecimalSizeDescriptor::Deserialize(r, &d, arena_);
      }
      case rowfmt::FIELD_TYPE_DOCUMENT:
      case rowfmt::FIELD_TYPE_ARRAY: {
        if (valueLen > r->Left()) return r->ShortReadCode();
        if (ctx_.depth >= rowfmt::kMaxDocDepth) return EINVAL;
        const rowfmt::TimeAndUniq* saved = ctx_.parentTs;
        ctx_.parentTs = &time.GetUpdateTime();
        ctx_.depth++;
        const int err = ctx_.depth > rowfmt::kMaxDocDepth
                            ? EINVAL
                            : Fields(r, type == rowfmt::FIELD_TYPE_ARRAY, index);
        ctx_.depth--;
        ctx_.parentTs = saved;
        return err;
      }
      default:
        return EINVAL;
    }
  }

  Arena* arena_;
  std::vector<Field>* fields_;
  DocumentSerializeContext ctx_;
};

int CompareKeys(const Field& f, const std::string& name) {
  const size_t n = f.keyLen < name.size() ? f.keyLen : name.size();
  const int c = n == 0 ? 0 : std::memcmp(f.key, name.data(), n);
  if (c != 0) return c < 0 ? -1 : 1;
  return f.keyLen < name.size() ? -1 : (f.keyLen > name.size() ? 1 : 0);
}

// The field `name` of map entry `map`, found as a parsed document finds it;
// null when absent or when the name is empty.
const Field* Find(const Scratch& s, const Field& map, const std::string& name,
                  std::vector<uint32_t>* positions) {
  if (name.empty() || map.type == rowfmt::FIELD_TYPE_ARRAY) return nullptr;
  positions->clear();
  for (uint32_t i = map.firstChild; i != kNone; i = s.fields[i].next) positions->push_back(i);
  size_t lo = 0, hi = positions->size();
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    const Field& f = s.fields[(*positions)[mid]];
    const int cmp = CompareKeys(f, name);
    if (cmp == 0) return &f;
    if (cmp > 0) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return nullptr;
}

// A message's key, value or producer: bytes, or absent when null. A field
// of any other kind is a damaged row.
bool BytesOf(const Field* f, rowfmt::BinaryValue* out) {
  *out = {};
  if (f == nullptr || f->type == rowfmt::FIELD_TYPE_NULL) return true;
  if (f->type != rowfmt::FIELD_TYPE_BINARY && f->type != rowfmt::FIELD_TYPE_UTF8) return false;
  *out = {reinterpret_cast<const unsigned char*>(f->bytes), f->len};
  return true;
}

}  // namespace

int DecodeMessageKey(StringRef key, ScannedRow* row) {
  const VardelKeyFormat* kf = VardelProcessKeyFormat();
  int topicUniq = 0;
  if (kf->DecodeMsgKey(key, &row->topic, &row->feedId, &topicUniq, nullptr, &row->seq) ==
      VARDEL_MSG_KEY_SEQNUM) {
    return 0;
  }
  char shown[64];
  TRACE(StreamsListener, Err, "RowKey:[%s] of incorrect format",
        DumpPrintableString(key.data(), key.size(), shown, sizeof(shown)));
  return EINVAL;
}

int DecodeMessageRow(StringRef key, StringRef document, Arena* arena, ScannedRow* row) {
  // Documents count their bytes in 32 bits.
  if (document.size() == 0 || document.data() == nullptr || document.size() > UINT32_MAX) {
    return Failed(EINVAL);
  }
  Scratch& s = t_Scratch;
  Reader reader(arena, &s.fields);
  ByteReader bytes(document.data(), document.size(), false);
  rowfmt::TimeAndUniq updated;
  if (int err = reader.Root(&bytes, &updated)) return Failed(err);

  if (int err = DecodeMessageKey(key, row)) return err;
  const VardelInternalDefaults* d = VardelDefaults();
  row->timestamp = static_cast<int64_t>(updated.time_);
  const Field& root = s.fields[0];
  const Field* list = Find(s, root, d->fmsgslist(), &s.lookup);
  if (list == nullptr) return Failed(EINVAL);
  rowfmt::BinaryValue producer;
  if (!BytesOf(Find(s, root, d->fmsgsprod(), &s.lookup), &producer)) return Failed(EINVAL);
  row->producer = StringRef(reinterpret_cast<const char*>(producer.data), producer.len);
  const int n = list->type == rowfmt::FIELD_TYPE_ARRAY ? static_cast<int>(list->numChildren) : 0;
  row->numMsgs = n;
  if (n == 0) return 0;
  row->keyBinaryValues = reinterpret_cast<rowfmt::BinaryValue*>(
      arena->AllocateAligned(sizeof(rowfmt::BinaryValue) * static_cast<size_t>(n)));
  row->valueBinaryValues = reinterpret_cast<rowfmt::BinaryValue*>(
      arena->AllocateAligned(sizeof(rowfmt::BinaryValue) * static_cast<size_t>(n)));
  int i = 0;
  for (uint32_t m = list->firstChild; m != kNone; m = s.fields[m].next, i++) {
    row->keyBinaryValues[i] = {};
    row->valueBinaryValues[i] = {};
    const Field& message = s.fields[m];
    if (message.type != rowfmt::FIELD_TYPE_DOCUMENT) return Failed(EINVAL);
    if (!BytesOf(Find(s, message, d->fmsgskey(), &s.lookup), &row->keyBinaryValues[i])) {
      return Failed(EINVAL);
    }
    const Field* v = Find(s, message, d->fmsgsvalue(), &s.lookup);
    if (v == nullptr || !BytesOf(v, &row->valueBinaryValues[i])) return Failed(EINVAL);
  }
  return 0;
}

}  // namespace tyrn::fs
