// Printable renderings of binary strings (row keys, topic names) for traces.
#pragma once

#include <cstddef>

#include "fs/common/string_ref.h"

namespace tyrn::fs {

// Writes a printable, NUL-terminated form of `srcLen` bytes at `src` into
// `dst` of `dstLen` bytes and returns `dst`. Printable ASCII other than the
// backslash is copied; every other byte becomes a backslash, "x" and two
// lower-case hex digits. A null or empty source gives "(nil)". Output stops
// before the first piece that would leave no room for the NUL, so the result
// is cut, never overflowed. With `dstLen` 0 nothing is written.
char* DumpPrintableString(const char* src, size_t srcLen, char* dst, size_t dstLen);
char* DumpPrintableString(const StringRef& src, char* dst, size_t dstLen);

}  // namespace tyrn::fs
