// One column's cells in the binary row-cell format: a single value with its
// time, as a put or a bulk-load row carries it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "fs/common/rowfmt/cell_encoder.h"

namespace tyrn::fs::testing {

inline void AppendToString(void* arg, const char* bytes, size_t len) {
  static_cast<std::string*>(arg)->append(bytes, len);
}

inline std::string OneCell(const char* qualifier, const std::string& value, int64_t ts) {
  std::string out;
  rowfmt::RowColEncoder enc;
  enc.Init(AppendToString, &out, 0, false, false, false, nullptr);
  EXPECT_EQ(enc.PutColumn(qualifier, std::char_traits<char>::length(qualifier)), 0);
  EXPECT_EQ(enc.PutValue(ts, true), 0);
  EXPECT_EQ(enc.PutBinary(value.data(), value.size()), 0);
  return out;
}

}  // namespace tyrn::fs::testing
