#include "fs/common/murmur_hash.h"

#include <cstddef>

namespace tyrn::fs {

uint64_t MurmurHash64A(const void* key, int len, uint64_t seed) {
  constexpr uint64_t kMul = 0xc6a4a7935bd1e995ULL;
  constexpr int kShift = 47;
  const auto* p = static_cast<const uint8_t*>(key);
  const size_t n = len > 0 ? static_cast<size_t>(len) : 0;

  uint64_t h = seed ^ (static_cast<uint64_t>(n) * kMul);
  const uint8_t* end = p + (n & ~size_t{7});
  for (; p != end; p += 8) {
    uint64_t k = 0;
    for (int i = 0; i < 8; i++) k |= static_cast<uint64_t>(p[i]) << (8 * i);
    k *= kMul;
    k ^= k >> kShift;
    k *= kMul;
    h ^= k;
    h *= kMul;
  }
  const size_t tail = n & 7;
  if (tail != 0) {
    for (size_t i = tail; i-- > 0;) h ^= static_cast<uint64_t>(p[i]) << (8 * i);
    h *= kMul;
  }
  h ^= h >> kShift;
  h *= kMul;
  h ^= h >> kShift;
  return h;
}

}  // namespace tyrn::fs
