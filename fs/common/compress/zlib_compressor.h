// The zlib chunk codec: a zlib stream with an 8 KiB window. All of zlib's
// memory comes from the scratch area through a bump allocator that is reset
// for every call, so nothing is allocated from the heap. Output is made in
// the scratch area and copied into the caller's vectors; split input is
// gathered there first.
#pragma once

#include <atomic>

#include "fs/common/compress/compressor.h"

namespace tyrn::fs {

// Successful zlib compressions and decompressions in the process; statistics.
extern std::atomic<uint64_t> zlibDeflateCount;
extern std::atomic<uint64_t> zlibInflateCount;

class ZLIBCompressor final : public BaseCompressor {
 public:
  constexpr ZLIBCompressor() = default;

  // -E2BIG when the result passes the budget or does not fit the vectors;
  // zlib's code when a stream cannot be set up or the result passes the 9216
  // bytes of the scratch output buffer (Z_BUF_ERROR).
  int Compress(std::span<const uint8_t> in, std::span<const iovec> ovec, uint16_t* retLen,
               uint32_t* crc, CompressorScratchMem* scratch) const override;
  // Writes up to 8192 bytes to outBuf and returns outLen; -EBADE when fewer
  // than outLen come out, Z_DATA_ERROR for a corrupt or cut stream, or
  // zlib's own code.
  int Decompress(std::span<const iovec> ivec, uint8_t* outBuf, int outLen,
                 CompressorScratchMem* scratch) const override;

  // zlib's allocator over the scratch area: hands out aligned memory from
  // `mi` until it is full, then null; frees only count.
  static void* AllocFunc(void* mi, unsigned items, unsigned size);
  static void FreeFunc(void* mi, void* memory);
};

}  // namespace tyrn::fs
