// The working memory of the compressors: one area per thread, made on the
// thread's first compression and freed when the thread ends, so that no
// compression allocates once a thread has its area. An area may also be
// supplied by the caller (a worker's own, say); it must then be used by one
// thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tyrn::fs {

// The LZF hash table: 16-bit input offsets.
struct LZFScratchMem {
  uint16_t scratch[8192];
};

// Room for LZ4's compression state, at least what the library asks for
// (checked where it is used).
inline constexpr size_t kLz4StateSize = 16416;

struct LZ4ScratchMem {
  alignas(16) uint8_t scratch[kLz4StateSize];
  uint8_t ioBuf[16384];  // compressed output, or compressed input gathered
};

// The state of the bump allocator that serves zlib from the scratch area.
// Reset for every call; nothing is reused until then.
struct MemInfo {
  uint8_t* scratch_;  // start of the area
  uint8_t* curr_;     // next free byte
  int32_t numAllocs_;
  int32_t numFrees_;
  int32_t len_;   // size of the area
  int32_t left_;  // bytes still free
};

struct ZLIBScratchMem {
  MemInfo mi;
  // Deflate with an 8 KiB window and memory level 6 fits, as does inflate
  // with any window.
  alignas(16) uint8_t scratch[71680];
  uint8_t ioBuf[9216];  // compressed output, or compressed input gathered
};

union CompressorScratchMem {
  LZFScratchMem lzf;
  LZ4ScratchMem lz4;
  ZLIBScratchMem zlib;
};

static_assert(sizeof(CompressorScratchMem) == 80928);

// The calling thread's area, made on first use; null only when memory for
// it could not be had.
CompressorScratchMem* CreateCompressScratchMem();

}  // namespace tyrn::fs
