// Moving compressed chunks between the scratch area and I/O vectors, for
// the compressors that work in a contiguous buffer.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <span>

namespace tyrn::fs {

// Compressed input must come in one or two vectors, the first not empty.
inline bool UsableInput(std::span<const iovec> ivec) {
  return !ivec.empty() && ivec.size() <= 2 && ivec[0].iov_len > 0;
}

// The compressed chunk as one span. A compressed chunk is never longer than
// 7168 bytes, so a single vector, or a first one longer than that, holds all
// of it and is read in place; otherwise the vectors are copied into `buf`,
// up to 8192 bytes or the size of `buf`.
std::span<const uint8_t> GatherCompressed(std::span<const iovec> ivec, std::span<uint8_t> buf);

// Copies a compressed chunk into the vectors in order, each filled up to its
// length, and gives its length and checksum (each when not null): 0, or
// -E2BIG with nothing given when the vectors hold less than all of it.
int DeliverCompressed(std::span<const uint8_t> data, std::span<const iovec> ovec, uint16_t* retLen,
                      uint32_t* crc);

}  // namespace tyrn::fs
