// One row that a scanner hands out: a plain record pointing into the
// scanner's fetched buffer, valid until the scanner moves to another buffer
// or closes. The key comes first in `data`, then the families' bytes in the
// order of fIds and fLengths. The stream fields are filled only by a stream
// consumer's row decoder.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fs/common/string_ref.h"

namespace tyrn::fs {

namespace rowfmt {
struct BinaryValue;
}  // namespace rowfmt

struct ScannedRow {
  size_t keyLength = 0;
  // The families' bytes, the key not counted.
  size_t rowLength = 0;
  const char* data = nullptr;
  const int* fIds = nullptr;
  const int* fLengths = nullptr;
  int families = 0;
  // 0, or the error of the row's decoder or decompression.
  int err = 0;

  StringRef topic;
  int feedId = 0;
  int64_t seq = 0;
  int64_t timestamp = 0;
  // The producer's client id; empty when the row names none.
  StringRef producer;
  int numMsgs = 0;
  rowfmt::BinaryValue* keyBinaryValues = nullptr;
  rowfmt::BinaryValue* valueBinaryValues = nullptr;
};

}  // namespace tyrn::fs
