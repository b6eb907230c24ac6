// The LZ4 chunk codec. Output is made in the scratch area and copied into
// the caller's vectors; split input is gathered there first. An LZ4 chunk is
// always the compression of a full 8192-byte chunk, so decoding always
// yields 8192 bytes, whatever outLen asks for.
#pragma once

#include "fs/common/compress/compressor.h"

namespace tyrn::fs {

class LZ4Compressor final : public BaseCompressor {
 public:
  constexpr LZ4Compressor() = default;

  // -E2BIG when the result passes the budget or the 16 KiB of the scratch
  // output buffer, or does not fit the vectors.
  int Compress(std::span<const uint8_t> in, std::span<const iovec> ovec, uint16_t* retLen,
               uint32_t* crc, CompressorScratchMem* scratch) const override;
  // Writes 8192 bytes to outBuf and returns outLen; -EBADE when the input
  // does not decode to a full chunk or outLen asks for more.
  int Decompress(std::span<const iovec> ivec, uint8_t* outBuf, int outLen,
                 CompressorScratchMem* scratch) const override;
};

}  // namespace tyrn::fs
