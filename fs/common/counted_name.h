// Names that a caller gives with a length: a table, family or topic name.
#pragma once

#include <cstddef>
#include <cstring>

namespace tyrn::fs {

// Whether `n` bytes at `p` hold a NUL byte. A counted name must not: the
// paths and names it becomes end at their first NUL, so it would name
// something else.
inline bool HasNulByte(const void* p, size_t n) {
  return n != 0 && std::memchr(p, 0, n) != nullptr;
}

}  // namespace tyrn::fs
