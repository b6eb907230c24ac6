// The 64-bit MurmurHash2 (MurmurHash64A) as published: stored and shared
// values (GUIDs, bloom filters, stream partitions) depend on its exact
// result, so it must not change.
#pragma once

#include <cstdint>

namespace tyrn::fs {

// Hashes `len` bytes at `key`; 8-byte blocks are read little-endian whatever
// the host's byte order.
uint64_t MurmurHash64A(const void* key, int len, uint64_t seed);

}  // namespace tyrn::fs
