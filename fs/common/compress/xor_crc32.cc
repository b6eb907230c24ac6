#include "fs/common/compress/xor_crc32.h"

#include <bit>
#include <cstring>

namespace tyrn::fs {
namespace {

static_assert(std::endian::native == std::endian::little, "word loads assume little-endian");

uint64_t Load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The checksum of n bytes at p as if p were at stream offset 0. Four
// independent accumulators let the loads run in parallel (and vectorise).
uint32_t XorAligned(const uint8_t* p, size_t n) {
  uint64_t a0 = 0, a1 = 0, a2 = 0, a3 = 0;
  for (; n >= 32; p += 32, n -= 32) {
    a0 ^= Load64(p);
    a1 ^= Load64(p + 8);
    a2 ^= Load64(p + 16);
    a3 ^= Load64(p + 24);
  }
  a0 ^= a1 ^ a2 ^ a3;
  for (; n >= 8; p += 8, n -= 8) a0 ^= Load64(p);
  if (n > 0) {
    uint64_t tail = 0;
    std::memcpy(&tail, p, n);
    a0 ^= tail;
  }
  return static_cast<uint32_t>(a0) ^ static_cast<uint32_t>(a0 >> 32);
}

}  // namespace

uint32_t XorCrc32::Compute(std::span<const uint8_t> data, uint64_t streamOffset) {
  // Moving a piece by k bytes moves every byte k lanes up in its word.
  return std::rotl(XorAligned(data.data(), data.size()), static_cast<int>(8 * (streamOffset % 4)));
}

uint32_t XorCrc32::Compute(std::span<const iovec> vecs) {
  uint32_t crc = 0;
  uint64_t offset = 0;
  for (const iovec& v : vecs) {
    crc ^= Compute({static_cast<const uint8_t*>(v.iov_base), v.iov_len}, offset);
    offset += v.iov_len;
  }
  return crc;
}

}  // namespace tyrn::fs
