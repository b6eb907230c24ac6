// One stateless front end for the chunk compressors. Compression reads a
// flat buffer and writes I/O vectors; decompression reads I/O vectors and
// writes a flat buffer. The compression type names the algorithm.
//
// Results. Compress: 0, with the compressed length in *retLen and the
// checksum of the compressed bytes (XorCrc32) in *crc, each when not null;
// -E2BIG when the result would not save an eighth of the input or does not
// fit the vectors (the caller then sends the chunk as it stands), or the
// arguments are unusable; -EINVAL for an unknown type; for zlib also zlib's
// own negative codes. Decompress: outLen on success; -E2BIG for corrupt LZF
// input or unusable vectors, -EBADE when the chunk decodes to too little,
// -EINVAL for an unknown type, or zlib's negative codes. Both give -ENOMEM
// when the thread's scratch area cannot be made.
//
// Compressed input comes from servers and is never trusted: at most two
// vectors, the first not empty. The output buffer must hold 8192 bytes (LZF:
// min(outLen + 264, 8192)), whatever outLen asks for.
//
// Any thread may call; without a scratch area the calling thread's is used.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <span>

#include "fs/common/compress/compression_type.h"
#include "fs/common/compress/scratch_mem.h"

namespace tyrn::fs {

// One algorithm. The instances are stateless and live for the process.
class BaseCompressor {
 public:
  virtual int Compress(std::span<const uint8_t> in, std::span<const iovec> ovec, uint16_t* retLen,
                       uint32_t* crc, CompressorScratchMem* scratch) const = 0;
  virtual int Decompress(std::span<const iovec> ivec, uint8_t* outBuf, int outLen,
                         CompressorScratchMem* scratch) const = 0;

 protected:
  constexpr BaseCompressor() = default;
  ~BaseCompressor() = default;
};

class Compressor {
 public:
  static int Compress(uint32_t type, std::span<const uint8_t> in, std::span<const iovec> ovec,
                      uint16_t* retLen, uint32_t* crc, CompressorScratchMem* scratch = nullptr);
  static int Decompress(uint32_t type, std::span<const iovec> ivec, uint8_t* outBuf, int outLen,
                        CompressorScratchMem* scratch = nullptr);
};

}  // namespace tyrn::fs
