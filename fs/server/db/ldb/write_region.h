// SpillWriteRegion: one piece of a spill file to write, handed out by the
// spill file writer and the key-index writer; the bulk loader writes it.
#pragma once

#include <sys/uio.h>

#include <cstdint>

namespace tyrn::fs {

struct SpillWriteRegion {
  uint64_t offset = 0;  // of the region's first byte in the file
  uint32_t len = 0;     // 0: nothing to write in this step
  // From the region's end to the next 64 KiB boundary, where the next region
  // starts, when the region is compressible; the gap is never written.
  uint32_t padLen = 0;
  iovec* iovs = nullptr;  // their lengths add up to len
  uint32_t numIov = 0;
  bool canCompress : 1 = false;         // the file system may compress it
  bool markCompressFailed : 1 = false;  // stored without compression
  bool needFlush : 1 = false;           // write out what was gathered first
  bool writeDone : 1 = false;           // the spill file is complete
  uint8_t compressorType = 0;           // a FileCompressionType, for canCompress

  void Clear() { *this = SpillWriteRegion(); }
};

}  // namespace tyrn::fs
