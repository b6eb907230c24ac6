#include "fs/common/rowfmt/cell_parser.h"

#include "fs/common/rowfmt/row_byte_stream.h"

namespace tyrn::fs::rowfmt {
namespace {

void Consume(RowColParseCtx* ctx, size_t n) {
  ctx->buf += n;
  ctx->bufLeft -= n;
}

// The time of a value item, after its token.
int ReadTime(RowColParseCtx* ctx, RowColTime* time) {
  if (ctx->baseTS <= 0) {
    if (ctx->bufLeft < 8) return -1;
    auto cellTS = static_cast<int64_t>(LoadLE(ctx->buf, 8));
    Consume(ctx, 8);
    const RowColTime& def = ctx->defaultTS;
    if (cellTS == kRowColDefaultVersion) cellTS = def.CellTS();
    time->Init(def.EntryTS(), cellTS, def.MsUniq(), def.MergeSeq());
    return 0;
  }
  if (ctx->bufLeft < 1) return -1;
  auto control = static_cast<uint8_t>(ctx->buf[0]);
  auto size = static_cast<size_t>(RowColTime::ByteSize(control));
  if (ctx->bufLeft - 1 < size) return -1;
  time->DecodeFrom(ctx->baseTS, control, reinterpret_cast<const uint8_t*>(ctx->buf + 1),
                   ctx->defaultTS.MergeSeq());
  Consume(ctx, 1 + size);
  return 0;
}

int ReadItem(RowColParseCtx* ctx) {
  if (ctx->bufLeft == 0) return -1;
  auto token = static_cast<uint8_t>(ctx->buf[0]);
  auto type = static_cast<RowColValType>(token & kRowColTypeMask);
  Consume(ctx, 1);
  // The map marker stands before the columns only, the base time first.
  if (type == kRowColMap && ctx->name != nullptr) return -1;
  if (type == kRowColBaseTS && ctx->state != RowColParseCtx::kInit) return -1;
  RowColTime time;
  if (type != kRowColBaseTS && type != kRowColMap && ReadTime(ctx, &time) != 0) return -1;
  size_t binOffset = 1;
  size_t dataLen = 0;
  switch (type) {
    case kRowColDeleteAll:
    case kRowColMap:
    case kRowColDeleteExact:
      break;
    case kRowColExternalFile:
      dataLen = 12;
      break;
    case kRowColBinary8:
    case kRowColBinary16:
    case kRowColBinary32: {
      binOffset = type == kRowColBinary8 ? 1 : type == kRowColBinary16 ? 2 : 4;
      if (ctx->bufLeft < binOffset) return -1;
      uint64_t len = LoadLE(ctx->buf, binOffset);
      if (ctx->bufLeft - binOffset < len) return -1;
      dataLen = binOffset + len;
      break;
    }
    case kRowColBaseTS: {
      if (ctx->bufLeft < 8) return -1;
      ctx->baseTS = static_cast<int64_t>(LoadLE(ctx->buf, 8));
      if (ctx->baseTS <= 0) return -1;
      Consume(ctx, 8);
      ctx->state = RowColParseCtx::kFoundBaseTS;
      return 0;
    }
    default:
      return -1;
  }
  if (ctx->bufLeft < dataLen) return -1;
  ctx->state = RowColParseCtx::kFoundValue;
  ctx->isLast = (token & kRowColLastFlag) != 0;
  ctx->type = type;
  ctx->data = ctx->buf;
  ctx->binOffset = binOffset;
  ctx->dataLen = dataLen;
  ctx->rctime = time;
  Consume(ctx, dataLen);
  return 0;
}

}  // namespace

int RowColParseNext(RowColParseCtx* ctx) {
  switch (ctx->state) {
    case RowColParseCtx::kInit:
    case RowColParseCtx::kFoundBaseTS:
    case RowColParseCtx::kFoundField:
      return ReadItem(ctx);
    case RowColParseCtx::kFoundValue: {
      if (!ctx->isLast) return ReadItem(ctx);
      if (ctx->bufLeft == 0) {
        ctx->state = RowColParseCtx::kFinished;
        return 0;
      }
      if (ctx->bufLeft < 2) return -1;
      size_t n = LoadLE(ctx->buf, 2);
      if (ctx->bufLeft - 2 < n) return -1;
      ctx->name = ctx->buf + 2;
      ctx->nameLen = n;
      Consume(ctx, 2 + n);
      ctx->state = RowColParseCtx::kFoundField;
      return 0;
    }
    default:
      return -1;
  }
}

}  // namespace tyrn::fs::rowfmt
