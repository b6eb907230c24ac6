#include "fs/common/rowfmt/cell_encoder.h"

namespace tyrn::fs::rowfmt {
namespace {

// A value item's fixed part: token, the longest time, the longest payload
// header (an external file's three words).
constexpr size_t kItemHead = 1 + RowColTime::kMaxBufSz + 12;

size_t PutLE(uint8_t* p, uint64_t v, size_t n) {
  for (size_t i = 0; i < n; i++) p[i] = static_cast<uint8_t>(v >> (8 * i));
  return n;
}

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
  if (isJson) SetArenaAndCreateJsonDoc(arena);
}

void RowColEncoder::Reset() {
  state_ = kInit;
  isLastValue_ = false;
  rowDeleted_ = false;
  baseTS_ = 0;
  compressTime_ = false;
  storeFullTs_ = false;
  if (isJson_) {
    arena_ = nullptr;
    jsonDoc_ = nullptr;
  }
}

int RowColEncoder::BuildRowDelete(int64_t version) {
  if (state_ != kInit) return -1;
  uint8_t item[9];
  item[0] = kRowColDeleteAll | kRowColLastFlag;
  PutLE(item + 1, static_cast<uint64_t>(version), 8);
  printCB_(printCBArg_, reinterpret_cast<const char*>(item), sizeof(item));
  state_ = kWritingValues;
  rowDeleted_ = true;
  return 0;
}

int RowColEncoder::PutColumn(const char* name, size_t len) {
  if (state_ == kWritingValues) return -1;
  if (state_ == kInit) {
    const char marker = static_cast<char>(kRowColMap | kRowColLastFlag);
    printCB_(printCBArg_, &marker, 1);
    state_ = kWritingFields;
  }
  if (len > kMaxColumnNameLen) return -1;
  uint8_t head[2];
  PutLE(head, len, 2);
  printCB_(printCBArg_, reinterpret_cast<const char*>(head), 2);
  if (len > 0) printCB_(printCBArg_, name, len);
  state_ = kWritingValues;
  return 0;
}

int RowColEncoder::PutValue(int64_t version, bool isLast) {
  return PutValue(RowColTime(0, version, 0, 0), isLast);
}

int RowColEncoder::PutValue(const RowColTime& time, bool isLast) {
  if (state_ != kWritingValues || rowDeleted_) return -1;
  rctime_ = time;
  isLastValue_ = isLast;
  return 0;
}

int RowColEncoder::PutDelete() { return WriteValue(kRowColDeleteAll, nullptr, 0, nullptr, 0); }

int RowColEncoder::PutDeleteExact() {
  return WriteValue(kRowColDeleteExact, nullptr, 0, nullptr, 0);
}

int RowColEncoder::PutExtFile(uint32_t cid, uint32_t cinum, uint32_t uniq) {
  uint8_t words[12];
  PutLE(words, cid, 4);
  PutLE(words + 4, cinum, 4);
  PutLE(words + 8, uniq, 4);
  return WriteValue(kRowColExternalFile, words, sizeof(words), nullptr, 0);
}

int RowColEncoder::PutBinary(const char* buf, uint64_t len) {
  uint8_t prefix[4];
  if (len <= UINT8_MAX) {
    return WriteValue(kRowColBinary8, prefix, PutLE(prefix, len, 1), buf, len);
  }
  if (len <= UINT16_MAX) {
    return WriteValue(kRowColBinary16, prefix, PutLE(prefix, len, 2), buf, len);
  }
  if (len <= UINT32_MAX) {
    return WriteValue(kRowColBinary32, prefix, PutLE(prefix, len, 4), buf, len);
  }
  return -1;
}

int RowColEncoder::CopyEncodedBuffer(const char* buf, size_t len) {
  if (len > 0) printCB_(printCBArg_, buf, len);
  return 0;
}

int RowColEncoder::WriteValue(RowColValType type, const void* payload, size_t payloadLen,
                              const void* data, uint64_t dataLen) {
  if (state_ != kWritingValues || rowDeleted_) return -1;
  uint8_t head[kItemHead];
  size_t n = 0;
  head[n++] = static_cast<uint8_t>(type | (isLastValue_ ? kRowColLastFlag : 0));
  if (compressTime_) {
    n += static_cast<size_t>(rctime_.Encode(baseTS_, head + n));
  } else {
    n += PutLE(head + n, static_cast<uint64_t>(rctime_.CellTS()), 8);
  }
  if (payloadLen > 0) {
    std::memcpy(head + n, payload, payloadLen);
    n += payloadLen;
  }
  printCB_(printCBArg_, reinterpret_cast<const char*>(head), n);
  if (dataLen > 0) printCB_(printCBArg_, static_cast<const char*>(data), dataLen);
  if (isLastValue_) state_ = kWritingFields;
  return 0;
}

}  // namespace tyrn::fs::rowfmt
