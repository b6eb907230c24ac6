// RowColEncoder writes one column family of one row as a row cell buffer:
// optionally row-level deletes, then the map marker and the columns, each
// a u16 name length, the name, and its value items. In JSON mode it writes
// a serialised document instead.
//
// Per column the caller calls PutColumn, then for each version PutValue and
// one value writer (PutBinary, PutDelete, PutDeleteExact, PutExtFile), with
// isLast on the column's final version. A family delete is BuildRowDelete
// alone. The encoder checks the state, not the order of what it is given.
// It owns and allocates nothing; every byte goes to the caller's PrinterCB,
// in order, which cannot fail, so the caller sizes its output ahead. A short
// column's head reaches the callback together with its first value item (or
// before bytes handed to CopyEncodedBuffer), so that a cell costs one call;
// its name is copied, so the caller may reuse the name's memory at once.
// One thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fs/common/rowfmt/row_byte_stream.h"
#include "fs/common/rowfmt/row_col_time.h"

namespace tyrn::fs {
class Arena;
}

namespace tyrn::fs::rowfmt {

class Document;
class RowIndexInfo;
struct SerFamInfo;

class RowColEncoder {
 public:
  enum State : uint8_t { kInit = 0, kWritingFields = 1, kWritingValues = 2 };
  static constexpr uint32_t kMaxColumnNameLen = 65535;
  // Names up to this long are written together with their first value.
  static constexpr size_t kStagedName = 256;

  // The client always passes base 0, compressTime false, storeFullTs false.
  void Init(PrinterCB printCB, void* printCBArg, int64_t baseTS, bool compressTime, bool isJson,
            bool storeFullTs, Arena* arena);
  // Back to kInit for the next buffer; the callback and JSON mode stay.
  void Reset();

  // Statuses: 0, or -1 when the call is not allowed in the current state or
  // the argument is out of range; a refusal writes nothing, except that the
  // map marker stays written when the first column's name is too long.

  // Only in kInit: 0x81 and the version. Nothing may follow.
  int BuildRowDelete(int64_t version);
  int PutColumn(const char* name, size_t len) {
    // The common case: a short name after a value. Its head waits for the
    // first value item.
    if (state_ == kWritingFields && len <= kStagedName) {
      StageColumn(name, len, false);
      return 0;
    }
    return PutColumnSlow(name, len);
  }
  // The time and last flag of the following value; writes nothing.
  int PutValue(int64_t version, bool isLast) {
    return PutValue(RowColTime(0, version, 0, 0), isLast);
  }
  int PutValue(const RowColTime& time, bool isLast) {
    if (state_ != kWritingValues || rowDeleted_) return -1;
    rctime_ = time;
    isLastValue_ = isLast;
    return 0;
  }
  int PutDelete();
  int PutDeleteExact();
  int PutExtFile(uint32_t cid, uint32_t cinum, uint32_t uniq);
  int PutBinary(const char* buf, uint64_t len) {
    if (len > UINT8_MAX) return PutLongBinary(buf, len);
    const auto prefix = static_cast<uint8_t>(len);
    return WriteValue(kRowColBinary8, &prefix, 1, buf, len);
  }
  // Hands already encoded bytes to the callback unchanged, in any state.
  int CopyEncodedBuffer(const char* buf, size_t len);

  // JSON mode. The document is not owned.
  void SetJsonDoc(Document* doc) { jsonDoc_ = doc; }
  void SetArenaAndCreateJsonDoc(Arena* arena) {
    arena_ = arena;
    jsonDoc_ = nullptr;
  }
  // Writes jsonDoc_ in the binary document format, filling rowIndexInfo
  // when given; the document layer's status.
  int SerializeJsonDoc(RowIndexInfo* rowIndexInfo);
  // Writes the document split per column family.
  int SerializeJsonDoc(SerFamInfo* const* serFamInfos, uint32_t count);
  // The serialised size of jsonDoc_ with the current storeFullTs_.
  uint64_t JsonDocGetSerializedSize();

  State state() const { return state_; }
  bool IsJson() const { return isJson_; }
  Document* jsonDoc() const { return jsonDoc_; }

 private:
  int PutColumnSlow(const char* name, size_t len);
  // Keeps a copy of a short column head until the first value item.
  void StageColumn(const char* name, size_t len, bool marker) {
    CopyBytes(pendingName_, name, len);
    pendingNameLen_ = static_cast<uint32_t>(len);
    pendingMarker_ = marker;
    hasPendingColumn_ = true;
    state_ = kWritingValues;
  }
  int PutLongBinary(const char* buf, uint64_t len);
  // Token, time and payload of one value item.
  int WriteValue(RowColValType type, const void* payload, size_t payloadLen, const void* data,
                 uint64_t dataLen);
  // Lays out at `head` the waiting column head, the token, the time and
  // the payload; returns their length.
  size_t WriteHead(RowColValType type, const void* payload, size_t payloadLen, uint8_t* head);
  // Writes the head of the open column when it still waits.
  void FlushColumn();
  void WriteColumnHead(bool marker, const char* name, uint32_t len);

  PrinterCB printCB_ = nullptr;
  void* printCBArg_ = nullptr;
  Arena* arena_ = nullptr;
  bool isJson_ : 1 = false;
  bool storeFullTs_ : 1 = false;
  // Set by BuildRowDelete: no value may follow a row delete.
  bool rowDeleted_ : 1 = false;
  Document* jsonDoc_ = nullptr;
  State state_ = kInit;
  RowColTime rctime_;
  int64_t baseTS_ = 0;
  bool compressTime_ = false;
  bool isLastValue_ = false;
  // A short column head waits for the column's first value item, so that
  // both reach the callback in one piece: the map marker when the column is
  // the first, the name length and a copy of the name.
  bool hasPendingColumn_ = false;
  bool pendingMarker_ = false;
  uint32_t pendingNameLen_ = 0;
  char pendingName_[kStagedName];
};

}  // namespace tyrn::fs::rowfmt
