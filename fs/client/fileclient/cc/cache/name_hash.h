// Hash and equality of zero-terminated names, for the hash tables keyed by
// path or family name (the path-to-fid cache, a table's schema).
#pragma once

#include <cstdint>

namespace tyrn::fs {

// A 64-bit hash of the bytes of `name` before its terminator; never 0.
uint64_t NameHash(const char* name);

// True when the two names are equal byte for byte.
bool eqstr(const char* a, const char* b);

}  // namespace tyrn::fs
