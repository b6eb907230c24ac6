// The checksum that travels with every data block, compressed or not: the
// XOR of the block's bytes taken as little-endian 32-bit words, the block
// starting at a word boundary and its last partial word padded with zeros.
// A byte at stream offset q contributes its value shifted left by
// 8 * (q mod 4) bits, so the checksum of a stream split into pieces is the
// XOR of the pieces' checksums, each taken at its own stream offset.
// Pure functions; any thread may call them.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <span>

namespace tyrn::fs {

class XorCrc32 {
 public:
  // The checksum of `data` as it stands at `streamOffset` of a longer stream.
  static uint32_t Compute(std::span<const uint8_t> data, uint64_t streamOffset = 0);

  // The checksum of the stream formed by the vectors in order.
  static uint32_t Compute(std::span<const iovec> vecs);

  // The checksum of the `len` bytes at b + off, as they stand at offset `off`
  // of the stream that starts at b.
  static uint32_t ComputeUnalign(const uint8_t* b, int off, int len) {
    return Compute({b + off, static_cast<size_t>(len)}, static_cast<uint64_t>(off));
  }
};

}  // namespace tyrn::fs
