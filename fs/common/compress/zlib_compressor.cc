#include "fs/common/compress/zlib_compressor.h"

#include <zlib.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cstddef>

#include "fs/common/compress/iovec_io.h"

namespace tyrn::fs {

std::atomic<uint64_t> zlibDeflateCount{0};
std::atomic<uint64_t> zlibInflateCount{0};

namespace {

// A zlib stream (not raw deflate) with an 8 KiB window: what the servers
// write and read. Inflate takes the default window, which accepts it.
constexpr int kLevel = 6;
constexpr int kWindowBits = 13;
constexpr int kMemLevel = 6;
constexpr size_t kAllocAlign = alignof(std::max_align_t);

static_assert(alignof(ZLIBScratchMem) >= kAllocAlign);
static_assert(offsetof(ZLIBScratchMem, scratch) % kAllocAlign == 0);

// Called before every stream, so each call starts with the whole area.
z_stream NewStream(ZLIBScratchMem* mem) {
  MemInfo& mi = mem->mi;
  mi.scratch_ = mi.curr_ = mem->scratch;
  mi.len_ = mi.left_ = static_cast<int32_t>(sizeof mem->scratch);
  mi.numAllocs_ = mi.numFrees_ = 0;
  z_stream s{};
  s.zalloc = ZLIBCompressor::AllocFunc;
  s.zfree = ZLIBCompressor::FreeFunc;
  s.opaque = &mi;
  return s;
}

[[maybe_unused]] bool AllFreed(const MemInfo& mi) { return mi.numAllocs_ == mi.numFrees_; }

}  // namespace

void* ZLIBCompressor::AllocFunc(void* opaque, unsigned items, unsigned size) {
  auto* mi = static_cast<MemInfo*>(opaque);
  uint64_t want = uint64_t{items} * size;
  uint64_t taken = (want + kAllocAlign - 1) & ~uint64_t{kAllocAlign - 1};
  if (taken > static_cast<uint64_t>(mi->left_)) return nullptr;
  void* p = mi->curr_;
  mi->curr_ += taken;
  mi->left_ -= static_cast<int32_t>(taken);
  mi->numAllocs_++;
  return p;
}

void ZLIBCompressor::FreeFunc(void* opaque, void* memory) {
  auto* mi = static_cast<MemInfo*>(opaque);
  [[maybe_unused]] auto* p = static_cast<uint8_t*>(memory);
  assert(p >= mi->scratch_ && p < mi->curr_ && mi->numAllocs_ > mi->numFrees_);
  mi->numFrees_++;
}

int ZLIBCompressor::Compress(std::span<const uint8_t> in, std::span<const iovec> ovec,
                             uint16_t* retLen, uint32_t* crc, CompressorScratchMem* scratch) const {
  if (in.size() > UINT_MAX) return -E2BIG;
  ZLIBScratchMem* mem = &scratch->zlib;
  z_stream s = NewStream(mem);
  int rc = deflateInit2(&s, kLevel, Z_DEFLATED, kWindowBits, kMemLevel, Z_DEFAULT_STRATEGY);
  if (rc != Z_OK) return rc;
  s.next_in = const_cast<Bytef*>(in.data());
  s.avail_in = static_cast<uInt>(in.size());
  s.next_out = mem->ioBuf;
  s.avail_out = sizeof mem->ioBuf;
  rc = deflate(&s, Z_FINISH);
  if (rc != Z_STREAM_END) {
    deflateEnd(&s);
    return rc == Z_OK ? Z_BUF_ERROR : rc;
  }
  size_t len = s.total_out;
  rc = deflateEnd(&s);
  assert(AllFreed(mem->mi));
  if (rc != Z_OK) return rc;
  if (len > CompressBudget(static_cast<uint32_t>(in.size()))) return -E2BIG;
  rc = DeliverCompressed({mem->ioBuf, len}, ovec, retLen, crc);
  if (rc == 0) zlibDeflateCount.fetch_add(1, std::memory_order_relaxed);
  return rc;
}

int ZLIBCompressor::Decompress(std::span<const iovec> ivec, uint8_t* outBuf, int outLen,
                               CompressorScratchMem* scratch) const {
  if (!UsableInput(ivec) || outLen < 0) return -E2BIG;
  ZLIBScratchMem* mem = &scratch->zlib;
  std::span<const uint8_t> in = GatherCompressed(ivec, mem->ioBuf);
  z_stream s = NewStream(mem);
  int rc = inflateInit(&s);
  if (rc != Z_OK) return rc;
  s.next_in = const_cast<Bytef*>(in.data());
  s.avail_in = static_cast<uInt>(std::min<size_t>(in.size(), UINT_MAX));
  s.next_out = outBuf;
  s.avail_out = CompressChunkSize;
  rc = inflate(&s, Z_FINISH);
  if (rc != Z_STREAM_END) {
    bool allRead = s.avail_in == 0;
    inflateEnd(&s);
    // A cut stream and one that wants a dictionary are corrupt here; no
    // failure may look like a length.
    if (rc == Z_NEED_DICT || (rc == Z_BUF_ERROR && allRead) || rc >= 0) return Z_DATA_ERROR;
    return rc;
  }
  size_t produced = s.total_out;
  rc = inflateEnd(&s);
  if (rc != Z_OK) return rc;
  if (produced < static_cast<size_t>(outLen)) return -EBADE;
  zlibInflateCount.fetch_add(1, std::memory_order_relaxed);
  assert(AllFreed(mem->mi));
  return outLen;
}

}  // namespace tyrn::fs
