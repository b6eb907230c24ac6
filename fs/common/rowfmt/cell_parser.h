// Steps through a row cell buffer item by item, checking every length
// against the bytes left. Names and payloads point into the buffer, which
// must outlive the context; nothing is copied. The merge drives several
// contexts at once; RowColDecoder walks one buffer with one.
//
// A buffer reads as: an optional base time (kFoundBaseTS), row-level
// deletes (values before any column), the map marker (a value with the last
// flag and no time), then columns (kFoundField) and their values
// (kFoundValue); after the last value of the last column the context is
// kFinished. An empty buffer is malformed.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fs/common/rowfmt/row_col_time.h"

namespace tyrn::fs::rowfmt {

struct RowColParseCtx {
  enum State : uint8_t {
    kInit = 0,
    kFoundBaseTS = 1,
    kFoundField = 2,
    kFoundValue = 3,
    kFinished = 4,
  };

  RowColParseCtx() = default;
  RowColParseCtx(const char* b, size_t len, const RowColTime& def) { Init(b, len, def); }
  void Init(const char* b, size_t len, const RowColTime& def) {
    state = kInit;
    buf = b;
    bufLeft = len;
    defaultTS = def;
    baseTS = 0;
    name = nullptr;
    nameLen = 0;
  }

  State state = kInit;
  const char* buf = nullptr;  // next unread byte
  size_t bufLeft = 0;
  // Supplies entry time, uniquifier and merge sequence of 8-byte times, and
  // replaces the stored cell timestamp kRowColDefaultVersion.
  RowColTime defaultTS;
  // From the base-time item; times are compact when it is above 0.
  int64_t baseTS = 0;
  // The time of the current value.
  RowColTime rctime;

  // The current column (kFoundField); null until the first column.
  const char* name = nullptr;
  size_t nameLen = 0;

  // The current value (kFoundValue). `data` points at the payload after the
  // time; `dataLen` counts the whole payload, length prefix included;
  // `binOffset` is the prefix size (1, 2 or 4; 1 for the other types).
  bool isLast = false;
  RowColValType type = kRowColMap;
  const char* data = nullptr;
  size_t binOffset = 0;
  size_t dataLen = 0;
};

// One step: 0, or -1 for a malformed item or a step after kFinished. On -1
// the context is left where it stopped.
int RowColParseNext(RowColParseCtx* ctx);

}  // namespace tyrn::fs::rowfmt
