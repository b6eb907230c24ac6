// The binary form of documents: the size pass, the write pass and the
// reader. Sizes are computed afresh for every serialisation; the write pass
// relies on the sizes, escapes and time codes of the size pass just run.
#include <cstring>
#include <new>

#include "fs/common/arena.h"
#include "fs/common/rowfmt/compressed_row.h"
#include "fs/common/rowfmt/doc.h"
#include "fs/common/rowfmt/row_index.h"
#include "fs/common/trace/trace.h"

namespace tyrn::fs::rowfmt {

TYRN_TRACE_FILE(FileId::FS_COMMON_ROWFMT_DOCUMENT_CC);

namespace {

// Bodies of compressed documents are never larger than what the
// compressor accepts.
constexpr uint64_t kMaxCompressedBody = 268435456;

uint32_t TimeValueBytes(int64_t v) {
  uint64_t u = static_cast<uint64_t>(v);
  return u <= 0xFF ? 1 : (u <= 0xFFFF ? 2 : (u <= 0xFFFFFFFF ? 4 : 8));
}

bool IsTimeType(uint8_t t) { return t >= FIELD_TYPE_DATE && t <= FIELD_TYPE_INTERVAL; }

// Runs `fn` one level deeper with the reference time of a nested node.
template <class Fn>
auto Nested(DocumentSerializeContext* ctx, const TimeAndUniq* ref, Fn fn) {
  const TimeAndUniq* saved = ctx->parentTs;
  ctx->parentTs = ref;
  ctx->depth++;
  auto r = fn();
  ctx->depth--;
  ctx->parentTs = saved;
  return r;
}

}  // namespace

void Document::InitContext(bool storeFullTs, DocumentSerializeContext* ctx) {
  ctx->rowTs = RowTime();
  ctx->parentTs = &ctx->rowTs;
  ctx->isRoot_ = true;
  ctx->storeFullTs_ = storeFullTs;
  ctx->hasDeletes_ = rootTimeDescriptor_.HasDeletes();
  ctx->hasDeletesInHeader_ = rootTimeDescriptor_.HasDeletes();
}

uint32_t Document::GetRowColSerializedSize(bool storeFullTs) {
  DocumentSerializeContext ctx;
  InitContext(storeFullTs, &ctx);
  uint32_t size = GetRowColSerializedSizeWithCtx(&ctx);
  return ctx.error != 0 ? 0 : size;
}

uint32_t Document::GetRowColSerializedSizeWithCtx(DocumentSerializeContext* ctx) {
  if (!isFullyDecoded_ && (!ctx->isRoot_ || ctx->depth > 0)) {
    // A lazily parsed root used as a nested value.
    int err = EnsureFullyDecoded();
    if (err != 0) {
      ctx->error = err;
      return 0;
    }
  }
  if (!isFullyDecoded_) {
    if (RootTimeDescriptor::HasValidTimeDescriptor(static_cast<uint8_t>(buf_[0]))) {
      size_ = bufLen_;
    } else {
      size_ = bufLen_ - bufOffset_ + rootTimeDescriptor_.GetRowColSerializedSize(ctx) +
              timeDescriptor_.GetRowColSerializedSize(ctx);
    }
    return size_;
  }
  if (ctx->depth > kMaxDocDepth) {
    ctx->error = EINVAL;
    return 0;
  }
  uint32_t size = 0;
  bool root = ctx->isRoot_;
  if (root) {
    rootTimeDescriptor_.SetVersion(JsonRowColVersion0);
    size += rootTimeDescriptor_.GetRowColSerializedSize(ctx);
    size += timeDescriptor_.GetRowColSerializedSize(ctx);
    ctx->parentTs = &ctx->rowTs;
    ctx->isRoot_ = false;
  }
  uint32_t savedCount = ctx->numElementsInArray;
  if (isArray_) ctx->numElementsInArray = numChild_;
  for (uint32_t i = 0; i < numChild_ && ctx->error == 0; i++) {
    DocKeyValue* c = child_[i];
    if (c == nullptr) continue;
    if (ctx->numMultiCFSerInfo > 0 &&
        isFamilyRoot(ctx->multiCFSerInfo, ctx->numMultiCFSerInfo, c, &ctx->multiCFSearchHint)) {
      continue;
    }
    size += c->GetRowColSerializedSize(ctx);
  }
  size += 1;
  ctx->numElementsInArray = savedCount;
  if (root) rootTimeDescriptor_.SetHasDeletes(ctx->hasDeletes_);
  size_ = size;
  return size;
}

uint32_t DocKeyValue::GetValueSize(DocumentSerializeContext* ctx) {
  numValueBytes_ = 0;
  switch (value_->type) {
    case FIELD_TYPE_NULL:
      if (IsDeleteMarker()) ctx->hasDeletes_ = true;
      return 0;
    case FIELD_TYPE_BOOL:
      return 0;
    case FIELD_TYPE_UTF8:
      return value_->value.v_utf8 != nullptr ? value_->value.v_utf8->len : 0;
    case FIELD_TYPE_BINARY:
      return value_->value.v_binary != nullptr ? value_->value.v_binary->len : 0;
    case FIELD_TYPE_INT8:
      return 1;
    case FIELD_TYPE_INT16:
      return 2;
    case FIELD_TYPE_INT32:
    case FIELD_TYPE_FLOAT:
      return 4;
    case FIELD_TYPE_INT64:
    case FIELD_TYPE_DOUBLE:
      return 8;
    case FIELD_TYPE_DECIMAL:
      return value_->value.v_decimal != nullptr
                 ? DecimalSizeDescriptor::GetSerializedSize(*value_->value.v_decimal)
                 : 0;
    case FIELD_TYPE_DATE:
    case FIELD_TYPE_TIME:
    case FIELD_TYPE_TIMESTAMP:
    case FIELD_TYPE_INTERVAL:
      numValueBytes_ = static_cast<uint8_t>(TimeValueBytes(value_->value.v_int64));
      return numValueBytes_;
    case FIELD_TYPE_DOCUMENT:
    case FIELD_TYPE_ARRAY: {
      Document* d = value_->Doc();
      if (d == nullptr) {
        ctx->error = EINVAL;
        return 0;
      }
      return Nested(ctx, &timeDescriptor_.GetUpdateTime(),
                    [&] { return d->GetRowColSerializedSizeWithCtx(ctx); });
    }
    default:
      TRACE(FSCommon, Err, "Invalid type (%u) in the json document", value_->type);
      return 0;
  }
}

uint32_t DocKeyValue::GetRowColSerializedSize(DocumentSerializeContext* ctx) {
  if (value_ == nullptr || (isArrayElement_ && arrayIndexDescriptor_ == nullptr)) {
    ctx->error = EINVAL;  // a field without a value cannot be written
    return 0;
  }
  valueSize_ = GetValueSize(ctx);
  sizeDescriptor_.Init(value_->type, keySize_, valueSize_, isArrayElement_ ? 8 : -1);
  uint32_t size = 1 + sizeDescriptor_.GetSerializedSize();
  size += timeDescriptor_.GetRowColSerializedSize(ctx);
  if (isArrayElement_) {
    size += arrayIndexDescriptor_->GetRowColSerializedSize(ctx);
  } else {
    KeyValueSizeDescriptor order;
    order.Init(0, orderOfField_, 0, 0);
    size += order.GetSerializedSize() + keySize_;
  }
  size_ = size + valueSize_;
  return size_;
}

int Document::WriteChildren(ByteWriter* writer, DocumentSerializeContext* ctx) {
  uint32_t savedCount = ctx->numElementsInArray;
  bool savedInArray = ctx->isArrayInDocPath_;
  if (isArray_) {
    ctx->numElementsInArray = numChild_;
    ctx->isArrayInDocPath_ = true;
  }
  int err = 0;
  for (uint32_t i = 0; i < numChild_ && err == 0; i++) {
    DocKeyValue* c = child_[i];
    if (c == nullptr) continue;
    if (ctx->numMultiCFSerInfo > 0 &&
        isFamilyRoot(ctx->multiCFSerInfo, ctx->numMultiCFSerInfo, c, &ctx->multiCFSearchHint)) {
      continue;
    }
    bool pushed = ctx->rowIndexInfo != nullptr && !isArray_;
    if (pushed) ctx->rowIndexInfo->PushAndSave(c, isRoot_, writer->offset(), ctx);
    err = c->RowColSerialize(writer, ctx);
    if (pushed) ctx->rowIndexInfo->qualifierChain.pop_back();
  }
  ctx->numElementsInArray = savedCount;
  ctx->isArrayInDocPath_ = savedInArray;
  if (err == 0) writer->WriteU8(0);
  return err;
}

int Document::RowColSerializeWithCtx(ByteWriter* writer, DocumentSerializeContext* ctx) {
  bool root = ctx->isRoot_;
  uint64_t start = writer->offset();
  uint32_t size = 0;
  if (root) {
    if (ctx->rowIndexInfo != nullptr && !isFullyDecoded_) {
      int err = EnsureFullyDecoded();
      if (err != 0) return err;
    }
    if (!isFullyDecoded_) {
      if (RootTimeDescriptor::HasValidTimeDescriptor(static_cast<uint8_t>(buf_[0]))) {
        writer->Write(buf_, bufLen_);
        return 0;
      }
      rootTimeDescriptor_.GetRowColSerializedSize(ctx);
      timeDescriptor_.GetRowColSerializedSize(ctx);
      rootTimeDescriptor_.RowColSerialize(writer, ctx);
      timeDescriptor_.RowColSerialize(writer, ctx);
      writer->Write(buf_ + bufOffset_, bufLen_ - bufOffset_);
      return 0;
    }
    size = GetRowColSerializedSizeWithCtx(ctx);
    if (ctx->error != 0) return ctx->error;
    ctx->isRoot_ = true;
    ctx->parentTs = &ctx->rowTs;
  }
  SortChildren();
  if (root) {
    bool compressed = rootTimeDescriptor_.HasCompression();
    rootTimeDescriptor_.SetHasCompression(false);
    rootTimeDescriptor_.RowColSerialize(writer, ctx);
    rootTimeDescriptor_.SetHasCompression(compressed);
    timeDescriptor_.RowColSerialize(writer, ctx);
    if (ctx->rowIndexInfo != nullptr) ctx->rowIndexInfo->FillHeader(this);
    ctx->isRoot_ = false;
  }
  int err = WriteChildren(writer, ctx);
  if (err == 0 && root && writer->offset() - start != size) err = EIO;
  return err;
}

int DocKeyValue::RowColSerialize(ByteWriter* writer, DocumentSerializeContext* ctx) {
  uint8_t type = value_->type;
  if (type == FIELD_TYPE_EOD || type > FIELD_TYPE_ARRAY) {
    TRACE(FSCommon, Err, "Invalid type (%u) in the json document", type);
    return EINVAL;
  }
  writer->WriteU8(type);
  // Servers expect a boolean in the value-length field of its size byte.
  uint32_t valueLen = type == FIELD_TYPE_BOOL ? (value_->value.v_bool ? 1 : 0) : valueSize_;
  sizeDescriptor_.Serialize(keySize_, valueLen, writer);
  timeDescriptor_.RowColSerialize(writer, ctx);
  if (isArrayElement_) {
    arrayIndexDescriptor_->RowColSerialize(writer, ctx);
  } else {
    KeyValueSizeDescriptor order;
    order.Init(0, orderOfField_, 0, 0);
    order.Serialize(orderOfField_, 0, writer);
    writer->Write(key_, keySize_);
  }
  const DocValue* v = value_;
  switch (type) {
    case FIELD_TYPE_UTF8:
      if (v->value.v_utf8 != nullptr) writer->Write(v->value.v_utf8->data, v->value.v_utf8->len);
      break;
    case FIELD_TYPE_BINARY:
      if (v->value.v_binary != nullptr) {
        writer->Write(v->value.v_binary->data, v->value.v_binary->len);
      }
      break;
    case FIELD_TYPE_INT8:
      writer->WriteLE(static_cast<uint8_t>(v->value.v_int8), 1);
      break;
    case FIELD_TYPE_INT16:
      writer->WriteLE(static_cast<uint16_t>(v->value.v_int16), 2);
      break;
    case FIELD_TYPE_INT32:
      writer->WriteLE(static_cast<uint32_t>(v->value.v_int32), 4);
      break;
    case FIELD_TYPE_INT64:
      writer->WriteLE(static_cast<uint64_t>(v->value.v_int64), 8);
      break;
    case FIELD_TYPE_FLOAT: {
      uint32_t bits;
      std::memcpy(&bits, &v->value.v_float, 4);
      writer->WriteLE(bits, 4);
      break;
    }
    case FIELD_TYPE_DOUBLE: {
      uint64_t bits;
      std::memcpy(&bits, &v->value.v_double, 8);
      writer->WriteLE(bits, 8);
      break;
    }
    case FIELD_TYPE_DECIMAL:
      if (v->value.v_decimal != nullptr) {
        DecimalSizeDescriptor::Serialize(*v->value.v_decimal, writer);
      }
      break;
    case FIELD_TYPE_DOCUMENT:
    case FIELD_TYPE_ARRAY: {
      Document* d = v->Doc();
      return Nested(ctx, &timeDescriptor_.GetUpdateTime(),
                    [&] { return d->RowColSerializeWithCtx(writer, ctx); });
    }
    default:
      if (IsTimeType(type))
        writer->WriteLE(static_cast<uint64_t>(v->value.v_int64), numValueBytes_);
      break;
  }
  return 0;
}

int Document::RowColSerialize(ByteWriter* writer, bool storeFullTs, RowIndexInfo* rowIndexInfo) {
  DocumentSerializeContext ctx;
  InitContext(storeFullTs, &ctx);
  ctx.rowIndexInfo = rowIndexInfo;
  return RowColSerializeWithCtx(writer, &ctx);
}

int Document::RowColSerializeWithMultiCF(ByteWriter* writer, SerFamInfo* const* serInfos,
                                         uint32_t count) {
  DocumentSerializeContext ctx;
  InitContext(false, &ctx);
  ctx.multiCFSerInfo = serInfos;
  ctx.numMultiCFSerInfo = count;
  return RowColSerializeWithCtx(writer, &ctx);
}

int Document::SerializeToBuffer(char* out, uint32_t capacity, bool storeFullTs,
                                RowIndexInfo* rowIndexInfo, uint32_t* used) {
  WriteContext wc;
  wc.out = out;
  wc.capacity = capacity;
  ByteWriter writer(WriteContextPrinter, &wc);
  int err = RowColSerialize(&writer, storeFullTs, rowIndexInfo);
  if (err == 0 && wc.overflow) err = ENOSPC;
  if (err == 0 && used != nullptr) *used = wc.offset;
  return err;
}

int Document::ParseFromRowCol(ByteReader* reader, const JsonParserCallbacks* callbacks,
                              bool fullDecode) {
  DocumentSerializeContext ctx;
  InitContext(false, &ctx);
  ctx.parserCbs = callbacks;
  ctx.fullDecode_ = fullDecode;
  return ParseFromRowColWithCtx(reader, &ctx);
}

int Document::ParseFromRowColWithCtx(ByteReader* reader, DocumentSerializeContext* ctx) {
  if (ctx->isRoot_) {
    int err = ParseDocHeader(reader, ctx);
    if (err != 0) return err;
    if (!ctx->fullDecode_) {
      buf_ = reader->buf();
      bufLen_ = static_cast<uint32_t>(reader->size());
      bufOffset_ = static_cast<uint32_t>(reader->offset());
      isFullyDecoded_ = false;
      return 0;
    }
  }
  return ParseDocBody(reader, ctx);
}

int Document::ParseDocHeader(ByteReader* reader, DocumentSerializeContext* ctx) {
  if (reader->Left() == 0) return reader->ShortReadCode();
  rootTimeDescriptor_.ParseFromRowCol(reader, ctx);
  ctx->rowTs = rootTimeDescriptor_.GetRowTime();
  ctx->parentTs = &ctx->rowTs;
  int err = timeDescriptor_.ParseFromRowCol(reader, ctx);
  if (err != 0) return err;
  ctx->isRoot_ = false;
  sorted_ = true;
  uncompressedDocBodySize_ = 0;
  if (rootTimeDescriptor_.HasCompression()) {
    ByteReader peek(reader->Current(), reader->Left(), reader->IsPartial());
    RowColCompressionDesc desc(0, RowColCompressionDesc::kChunkUnit);
    if ((err = desc.Deserialize(&peek)) != 0) return err;
    // The announced body must be within what a writer makes, and present.
    if (desc.TotalUncompressedSize() > kMaxCompressedBody) return EINVAL;
    if (desc.TotalCompressedSize() > peek.Left()) return reader->ShortReadCode();
    uncompressedDocBodySize_ = static_cast<uint32_t>(desc.TotalUncompressedSize());
  }
  return 0;
}

int Document::ParseDocBody(ByteReader* reader, DocumentSerializeContext* ctx) {
  if (ctx->depth > kMaxDocDepth) return EINVAL;
  if (isRoot_) ctx->hasDeletes_ = false;
  if (!isRoot_ || !rootTimeDescriptor_.HasCompression()) return ParseFields(reader, ctx);
  uint64_t cap = uint64_t{uncompressedDocBodySize_} + RowColCompressionDesc::kMaxChunkSize;
  char* out = arena_->Allocate(cap);
  uint64_t used = 0;
  int err = RowColCompressor::Decompress(reader, out, cap, &used);
  if (err != 0) {
    TRACE(FSCommon, Err, "decompression of doc failed %d", err);
    return err;
  }
  ByteReader inflated(out, used);
  return ParseFields(&inflated, ctx);
}

int Document::ParseFields(ByteReader* reader, DocumentSerializeContext* ctx) {
  if (reader->Left() == 0) {
    TRACE(FSCommon, Err, "Failed to parse the doc as read failed");
    return reader->ShortReadCode();
  }
  while (reader->PeekByte() != 0) {
    DocKeyValue* kv = DocKeyValue::Alloc(arena_, isArray_);
    uint8_t typeByte = reader->PeekByte();
    int err = kv->ParseFromRowCol(reader, ctx);
    AppendElement(kv, false);
    if (err != 0) {
      sorted_ = true;
      if (ctx->targetKey.empty())
        TRACE(FSCommon, Err, "Failed to parse the child type %d", typeByte);
      return err;
    }
    if (reader->Left() == 0) {
      sorted_ = true;
      if (ctx->targetKey.empty()) TRACE(FSCommon, Err, "Failed to parse the doc as peek failed");
      return reader->ShortReadCode();
    }
  }
  sorted_ = true;
  reader->Skip(1);
  if (isRoot_) rootTimeDescriptor_.SetHasDeletes(ctx->hasDeletes_);
  return 0;
}

int DocKeyValue::ParseFromRowCol(ByteReader* reader, DocumentSerializeContext* ctx) {
  int offset = static_cast<int>(reader->offset());
  value_ = DocValue::Alloc(arena_);
  uint8_t typeByte = 0;
  reader->ReadBytes(&typeByte, 1);
  value_->opType = static_cast<OPTYPE>(typeByte >> 5);
  value_->type = static_cast<FIELDTYPE>(typeByte & 0x1F);
  uint8_t type = value_->type;
  sizeDescriptor_.Init(type, isArrayElement_ ? 8 : -1);
  uint32_t keyLen = 0, valueLen = 0;
  int err = sizeDescriptor_.Deserialize(&keyLen, &valueLen, reader);
  if (err == 0) err = timeDescriptor_.ParseFromRowCol(reader, ctx);
  if (err != 0) return err;
  if (isArrayElement_) {
    arrayIndexDescriptor_ = ArrayIndexDescriptor::Alloc(arena_);
    err = arrayIndexDescriptor_->ParseFromRowCol(reader, ctx);
  } else {
    KeyValueSizeDescriptor order;
    order.Init(0, 0);
    uint32_t unused = 0;
    err = order.Deserialize(&orderOfField_, &unused, reader);
    if (err == 0 && keyLen > reader->Left()) err = reader->ShortReadCode();
    if (err == 0) {
      key_ = reader->Current();
      keySize_ = keyLen;
      reader->Skip(keyLen);
    }
  }
  if (err != 0) return err;
  const JsonParserCallbacks* cbs = ctx->parserCbs;
  if (cbs != nullptr && cbs->StartNode != nullptr) {
    int cbErr = cbs->StartNode(cbs->ctx, this, offset);
    if (cbErr != 0) {
      TRACE(FSCommon, Err, "Json parser startnode callback failed with error %u", cbErr);
      return cbErr;
    }
  }
  int status = 0;
  valueSize_ = valueLen;
  switch (type) {
    case FIELD_TYPE_NULL:
      if (IsDeleteMarker()) ctx->hasDeletes_ = true;
      break;
    case FIELD_TYPE_BOOL:
      value_->value.v_bool = valueLen != 0;
      valueSize_ = 0;
      break;
    case FIELD_TYPE_UTF8:
    case FIELD_TYPE_BINARY: {
      const char* data = nullptr;
      if (valueLen <= reader->Left()) {
        data = reader->Current();
        reader->Skip(valueLen);
      } else {
        status = EINVAL;
      }
      if (type == FIELD_TYPE_UTF8) {
        value_->SetUtf8(arena_, data, valueLen);
      } else {
        value_->SetBinary(arena_, reinterpret_cast<const unsigned char*>(data), valueLen);
      }
      break;
    }
    case FIELD_TYPE_INT8:
    case FIELD_TYPE_INT16:
    case FIELD_TYPE_INT32:
    case FIELD_TYPE_INT64:
    case FIELD_TYPE_FLOAT:
    case FIELD_TYPE_DOUBLE: {
      static constexpr uint32_t kWidth[] = {1, 2, 4, 8, 4, 8};
      uint32_t width = kWidth[type - FIELD_TYPE_INT8];
      int64_t raw = 0;
      status = reader->ReadInt64Bytes(&raw, width);
      uint64_t u = static_cast<uint64_t>(raw);
      switch (type) {
        case FIELD_TYPE_INT8:
          value_->value.v_int8 = static_cast<int8_t>(u);
          break;
        case FIELD_TYPE_INT16:
          value_->value.v_int16 = static_cast<int16_t>(u);
          break;
        case FIELD_TYPE_INT32:
          value_->value.v_int32 = static_cast<int32_t>(u);
          break;
        case FIELD_TYPE_FLOAT: {
          uint32_t bits = static_cast<uint32_t>(u);
          std::memcpy(&value_->value.v_float, &bits, 4);
          break;
        }
        case FIELD_TYPE_DOUBLE:
          std::memcpy(&value_->value.v_double, &u, 8);
          break;
        default:
          value_->value.v_int64 = raw;
          break;
      }
      valueSize_ = width;
      break;
    }
    case FIELD_TYPE_DATE:
    case FIELD_TYPE_TIME:
    case FIELD_TYPE_TIMESTAMP:
    case FIELD_TYPE_INTERVAL: {
      if (valueLen > 8) {
        status = EINVAL;
        break;
      }
      int64_t raw = 0;
      status = reader->ReadInt64Bytes(&raw, valueLen);
      value_->value.v_int64 = raw;
      break;
    }
    case FIELD_TYPE_DECIMAL: {
      auto* d = new (arena_->AllocateAligned(sizeof(DecimalValue))) DecimalValue{};
      status = DecimalSizeDescriptor::Deserialize(reader, d, arena_);
      value_->value.v_decimal = d;
      break;
    }
    case FIELD_TYPE_DOCUMENT:
    case FIELD_TYPE_ARRAY: {
      if (valueLen > reader->Left()) {
        status = reader->ShortReadCode();
        break;
      }
      if (ctx->depth >= kMaxDocDepth) {
        status = EINVAL;
        break;
      }
      Document* d = Document::Alloc(arena_, false, type == FIELD_TYPE_ARRAY);
      value_->value.v_doc = d;
      status = Nested(ctx, &timeDescriptor_.GetUpdateTime(),
                      [&] { return d->ParseFromRowColWithCtx(reader, ctx); });
      break;
    }
    default:
      TRACE(FSCommon, Err, "Invalid type (%u) in the json document", type);
      status = EINVAL;
      break;
  }
  if (cbs != nullptr && cbs->EndNode != nullptr) {
    int cbErr = cbs->EndNode(cbs->ctx);
    if (cbErr != 0) {
      TRACE(FSCommon, Err, "Json parser endnode callback failed with error %u", cbErr);
      status = cbErr;
    }
  }
  return status;
}

int Document::EnsureFullyDecoded() {
  if (isFullyDecoded_) return 0;
  isFullyDecoded_ = true;
  child_ = nullptr;
  numChild_ = numAllocChild_ = 0;
  DocumentSerializeContext ctx;
  InitContext(false, &ctx);
  ctx.isRoot_ = false;
  ByteReader reader(buf_, bufLen_);
  reader.Skip(bufOffset_);
  return ParseDocBody(&reader, &ctx);
}

}  // namespace tyrn::fs::rowfmt
