// Helpers of the C object tests: an encoder writing into a string with the
// running byte count a put buffer keeps, the hex text of the row format, and
// the traces written to a log.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "fs/common/rowfmt/cell_encoder.h"
#include "tests/common/rowfmt_cell_fixture.h"
#include "tests/tableapi/installed_trace.h"

namespace tyrn::fs {

using rowfmt::FromHex;
using rowfmt::HexOf;

// What a put buffer's encoder sees: bytes appended and a running count.
struct CountingEncoder {
  std::string out;
  size_t count = 0;
  rowfmt::RowColEncoder enc;

  CountingEncoder() { enc.Init(Append, this, 0, false, false, false, nullptr); }
  static void Append(void* arg, const char* bytes, size_t len) {
    auto* self = static_cast<CountingEncoder*>(arg);
    self->out.append(bytes, len);
    self->count += len;
  }
};

using CObjectsTest = InstalledTraceTest;

}  // namespace tyrn::fs
