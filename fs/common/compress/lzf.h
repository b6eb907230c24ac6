// The LZF chunk codec: a byte-oriented LZ77 of literal runs and
// back-references within 8 KiB, fast and without entropy coding. The
// compressed stream may be split anywhere over two vectors, also inside an
// instruction.
//
// Stream format:
//   000LLLLL                      literal run of L + 1 bytes (1-32) follows
//   LLLooooo oooooooo             back-reference of L + 2 bytes (L 1-6)
//   111ooooo LLLLLLLL oooooooo    back-reference of L + 9 bytes
// where the 13-bit o is the distance back minus one.
#pragma once

#include "fs/common/compress/compressor.h"

namespace tyrn::fs {

class LZF final : public BaseCompressor {
 public:
  // An input is addressed with 16-bit offsets.
  static constexpr uint32_t kMaxInput = 65535;

  constexpr LZF() = default;

  // Writes at most the budget (seven eighths of the input) into the first
  // two vectors; a third vector is never written.
  int Compress(std::span<const uint8_t> in, std::span<const iovec> ovec, uint16_t* retLen,
               uint32_t* crc, CompressorScratchMem* scratch) const override;
  // Takes 1 to 8191 bytes in one or two vectors and writes up to
  // min(outLen + 264, 8192) bytes.
  int Decompress(std::span<const iovec> ivec, uint8_t* outBuf, int outLen,
                 CompressorScratchMem* scratch) const override;

  // The compressed length, or 0 when the input is empty or the output does
  // not fit the vectors (at most two are used). `htab` is cleared first.
  static uint32_t CompressI(std::span<const uint8_t> in, std::span<const iovec> ovec, uint32_t* crc,
                            LZFScratchMem* htab);
  // The number of bytes decoded, at most `limit`; decoding stops without
  // error before an instruction that would pass the limit. 0 for corrupt
  // input: a reference before the start, or input ending inside an
  // instruction.
  static uint32_t DecompressI(std::span<const iovec> ivec, uint8_t* out, uint32_t limit);
};

}  // namespace tyrn::fs
