#include "fs/common/rowfmt/cell_encoder.h"

namespace tyrn::fs::rowfmt {
namespace {

// A value item's fixed part: token, the longest time, the longest payload
// header (an external file's three words).
constexpr size_t kItemHead = 1 + RowColTime::kMaxBufSz + 12;
// Values up to this long go to the callback together with their head.
constexpr size_t kStagedValue = 16;
constexpr char kMapMarker = static_cast<char>(kRowColMap | kRowColLastFlag);

}  // namespace

void RowColEncoder::Init(PrinterCB printCB, void* printCBArg, int64_t baseTS, bool compressTime,
                         bool isJson, bool storeFullTs, Arena* arena) {
  printCB_ = printCB;
  printCBArg_ = printCBArg;
  baseTS_ = baseTS;
  compressTime_ = compressTime;
  isJson_ = isJson;
  storeFullTs_ = storeFullTs;
  state_ = kInit;
  isLastValue_ = false;
  rowDeleted_ = false;
  hasPendingColumn_ = false;
  if (isJson) SetArenaAndCreateJsonDoc(arena);
}

void RowColEncoder::Reset() {
  state_ = kInit;
  isLastValue_ = false;
  rowDeleted_ = false;
  baseTS_ = 0;
  compressTime_ = false;
  storeFullTs_ = false;
  hasPendingColumn_ = false;
  if (isJson_) {
    arena_ = nullptr;
    jsonDoc_ = nullptr;
  }
}

int RowColEncoder::BuildRowDelete(int64_t version) {
  if (state_ != kInit) return -1;
  uint8_t item[9];
  item[0] = kRowColDeleteAll | kRowColLastFlag;
  StoreLE(item + 1, static_cast<uint64_t>(version), 8);
  printCB_(printCBArg_, reinterpret_cast<const char*>(item), sizeof(item));
  state_ = kWritingValues;
  rowDeleted_ = true;
  return 0;
}

int RowColEncoder::PutColumnSlow(const char* name, size_t len) {
  if (state_ == kWritingValues) return -1;
  const bool first = state_ == kInit;
  state_ = kWritingFields;
  if (len > kMaxColumnNameLen) {
    if (first) CopyEncodedBuffer(&kMapMarker, 1);
    return -1;
  }
  if (len <= kStagedName) {
    // A short column head goes out with the first value item, in one piece.
    StageColumn(name, len, first);
    return 0;
  }
  WriteColumnHead(first, name, static_cast<uint32_t>(len));
  state_ = kWritingValues;
  return 0;
}

void RowColEncoder::WriteColumnHead(bool marker, const char* name, uint32_t len) {
  uint8_t head[3];
  size_t n = 0;
  if (marker) head[n++] = kMapMarker;
  n += StoreLE(head + n, len, 2);
  printCB_(printCBArg_, reinterpret_cast<const char*>(head), n);
  if (len > 0) printCB_(printCBArg_, name, len);
}

void RowColEncoder::FlushColumn() {
  if (!hasPendingColumn_) return;
  hasPendingColumn_ = false;
  WriteColumnHead(pendingMarker_, pendingName_, pendingNameLen_);
}

int RowColEncoder::PutDelete() { return WriteValue(kRowColDeleteAll, nullptr, 0, nullptr, 0); }

int RowColEncoder::PutDeleteExact() {
  return WriteValue(kRowColDeleteExact, nullptr, 0, nullptr, 0);
}

int RowColEncoder::PutExtFile(uint32_t cid, uint32_t cinum, uint32_t uniq) {
  uint8_t words[12];
  StoreLE(words, cid, 4);
  StoreLE(words + 4, cinum, 4);
  StoreLE(words + 8, uniq, 4);
  return WriteValue(kRowColExternalFile, words, sizeof(words), nullptr, 0);
}

int RowColEncoder::PutLongBinary(const char* buf, uint64_t len) {
  uint8_t prefix[4];
  if (len <= UINT16_MAX) {
    return WriteValue(kRowColBinary16, prefix, StoreLE(prefix, len, 2), buf, len);
  }
  if (len <= UINT32_MAX) {
    return WriteValue(kRowColBinary32, prefix, StoreLE(prefix, len, 4), buf, len);
  }
  return -1;
}

int RowColEncoder::CopyEncodedBuffer(const char* buf, size_t len) {
  FlushColumn();
  if (len > 0) printCB_(printCBArg_, buf, len);
  return 0;
}

size_t RowColEncoder::WriteHead(RowColValType type, const void* payload, size_t payloadLen,
                                uint8_t* head) {
  size_t n = 0;
  if (hasPendingColumn_) {
    if (pendingMarker_) head[n++] = kMapMarker;
    n += StoreLE(head + n, pendingNameLen_, 2);
    CopyBytes(head + n, pendingName_, pendingNameLen_);
    n += pendingNameLen_;
    hasPendingColumn_ = false;
  }
  head[n++] = static_cast<uint8_t>(type | (isLastValue_ ? kRowColLastFlag : 0));
  if (compressTime_) {
    n += static_cast<size_t>(rctime_.Encode(baseTS_, head + n));
  } else {
    n += StoreLE(head + n, static_cast<uint64_t>(rctime_.CellTS()), 8);
  }
  CopyBytes(head + n, payload, payloadLen);
  return n + payloadLen;
}

int RowColEncoder::WriteValue(RowColValType type, const void* payload, size_t payloadLen,
                              const void* data, uint64_t dataLen) {
  if (state_ != kWritingValues || rowDeleted_) return -1;
  if (isLastValue_) state_ = kWritingFields;
  const size_t longestHead = (hasPendingColumn_ ? 3 + pendingNameLen_ : 0) + kItemHead;
  if (printCB_ == WriteContextPrinter) {
    // The fixed-buffer output, written in place when the item fits.
    auto* ctx = static_cast<WriteContext*>(printCBArg_);
    uint32_t room = ctx->capacity - ctx->offset;
    if (!ctx->overflow && room >= longestHead && room - longestHead >= dataLen) {
      auto* at = reinterpret_cast<uint8_t*>(ctx->out + ctx->offset);
      size_t n = WriteHead(type, payload, payloadLen, at);
      CopyBytes(at + n, data, dataLen);
      ctx->offset += static_cast<uint32_t>(n + dataLen);
      return 0;
    }
  }
  uint8_t head[3 + kStagedName + kItemHead + kStagedValue];
  size_t n = WriteHead(type, payload, payloadLen, head);
  if (dataLen <= kStagedValue) {
    CopyBytes(head + n, data, dataLen);
    printCB_(printCBArg_, reinterpret_cast<const char*>(head), n + dataLen);
  } else {
    printCB_(printCBArg_, reinterpret_cast<const char*>(head), n);
    printCB_(printCBArg_, static_cast<const char*>(data), dataLen);
  }
  return 0;
}

}  // namespace tyrn::fs::rowfmt
