#include "fs/common/compress/lz4_compressor.h"

#include <lz4.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "fs/common/compress/iovec_io.h"

namespace tyrn::fs {
namespace {

static_assert(sizeof(LZ4_stream_t) <= kLz4StateSize);
static_assert(alignof(LZ4ScratchMem) >= alignof(LZ4_stream_t));

constexpr int kAcceleration = 1;  // LZ4's default trade of speed for ratio

}  // namespace

int LZ4Compressor::Compress(std::span<const uint8_t> in, std::span<const iovec> ovec,
                            uint16_t* retLen, uint32_t* crc, CompressorScratchMem* scratch) const {
  LZ4ScratchMem& mem = scratch->lz4;
  // A library built with a larger state than this build knows cannot be
  // given ours; the chunk then goes uncompressed.
  if (in.size() > LZ4_MAX_INPUT_SIZE || LZ4_sizeofState() > static_cast<int>(sizeof mem.scratch)) {
    return -E2BIG;
  }
  int len = LZ4_compress_fast_extState(
      mem.scratch, reinterpret_cast<const char*>(in.data()), reinterpret_cast<char*>(mem.ioBuf),
      static_cast<int>(in.size()), sizeof mem.ioBuf, kAcceleration);
  if (len <= 0 || static_cast<uint32_t>(len) > CompressBudget(static_cast<uint32_t>(in.size()))) {
    return -E2BIG;
  }
  return DeliverCompressed({mem.ioBuf, static_cast<size_t>(len)}, ovec, retLen, crc);
}

int LZ4Compressor::Decompress(std::span<const iovec> ivec, uint8_t* outBuf, int outLen,
                              CompressorScratchMem* scratch) const {
  if (!UsableInput(ivec) || outLen < 0) return -E2BIG;
  if (outLen > static_cast<int>(CompressChunkSize)) return -EBADE;
  std::span<const uint8_t> in = GatherCompressed(ivec, scratch->lz4.ioBuf);
  // Decoding stops at a full chunk, so bytes after the block do no harm.
  constexpr int kChunk = CompressChunkSize;
  int inLen = static_cast<int>(std::min<size_t>(in.size(), INT_MAX));
  int got = LZ4_decompress_safe_partial(reinterpret_cast<const char*>(in.data()),
                                        reinterpret_cast<char*>(outBuf), inLen, kChunk, kChunk);
  return got == kChunk ? outLen : -EBADE;
}

}  // namespace tyrn::fs
