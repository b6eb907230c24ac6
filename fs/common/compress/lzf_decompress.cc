#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fs/common/compress/iovec_io.h"
#include "fs/common/compress/lzf.h"
#include "fs/common/trace/trace.h"

namespace tyrn::fs {

TYRN_TRACE_FILE(FileId::FS_COMMON_LZF_CC);
namespace {

constexpr uint32_t kLiteralLimit = 32;  // control bytes below this start a literal run
constexpr uint32_t kLongMatch = 7;      // length field that takes an extra byte
// The most one instruction writes, and so the most decoding may pass outLen.
constexpr uint32_t kMaxInstructionOutput = 264;

// One byte stream over one or two input vectors.
class SplitReader {
 public:
  explicit SplitReader(std::span<const iovec> ivec) : ivec_(ivec) {}

  bool Next(uint8_t* b) {
    if (pos_ == end_ && !Advance()) return false;
    *b = *pos_++;
    return true;
  }
  // Copies n bytes to dst; false when fewer remain.
  bool Copy(uint8_t* dst, size_t n) {
    while (n > 0) {
      if (pos_ == end_ && !Advance()) return false;
      size_t k = std::min(n, static_cast<size_t>(end_ - pos_));
      std::memcpy(dst, pos_, k);
      pos_ += k;
      dst += k;
      n -= k;
    }
    return true;
  }

 private:
  bool Advance() {
    while (pos_ == end_) {
      if (next_ == ivec_.size()) return false;
      pos_ = static_cast<const uint8_t*>(ivec_[next_].iov_base);
      end_ = pos_ + ivec_[next_].iov_len;
      next_++;
    }
    return true;
  }

  std::span<const iovec> ivec_;
  size_t next_ = 0;
  const uint8_t* pos_ = nullptr;
  const uint8_t* end_ = nullptr;
};

// Copies len bytes from dist back; a reference shorter than its length
// repeats its pattern, so it goes byte by byte.
void CopyBack(uint8_t* dst, uint32_t dist, uint32_t len) {
  const uint8_t* src = dst - dist;
  if (dist >= len) {
    std::memcpy(dst, src, len);
    return;
  }
  for (uint32_t k = 0; k < len; k++) dst[k] = src[k];
}

}  // namespace

uint32_t LZF::DecompressI(std::span<const iovec> ivec, uint8_t* out, uint32_t limit) {
  SplitReader in(ivec);
  uint32_t produced = 0;
  uint8_t ctrl;
  while (in.Next(&ctrl)) {
    if (ctrl < kLiteralLimit) {
      uint32_t run = ctrl + 1u;
      if (run > limit - produced) break;
      if (!in.Copy(out + produced, run)) return 0;
      produced += run;
      continue;
    }
    uint32_t len = ctrl >> 5;
    uint8_t b;
    if (len == kLongMatch) {
      if (!in.Next(&b)) return 0;
      len += b;
    }
    if (!in.Next(&b)) return 0;
    uint32_t dist = ((ctrl & 0x1Fu) << 8) + b + 1;
    len += 2;
    if (len > limit - produced) break;
    if (dist > produced) return 0;
    CopyBack(out + produced, dist, len);
    produced += len;
  }
  return produced;
}

int LZF::Decompress(std::span<const iovec> ivec, uint8_t* outBuf, int outLen,
                    CompressorScratchMem*) const {
  if (!UsableInput(ivec) || outLen < 0) return -E2BIG;
  size_t total = ivec[0].iov_len + (ivec.size() > 1 ? ivec[1].iov_len : 0);
  if (total >= CompressChunkSize) return -E2BIG;
  uint32_t want = static_cast<uint32_t>(outLen);
  uint32_t limit = want > CompressChunkSize - kMaxInstructionOutput ? CompressChunkSize
                                                                    : want + kMaxInstructionOutput;
  uint32_t produced = DecompressI(ivec, outBuf, limit);
  if (produced == 0) return -E2BIG;
  if (produced < want) {
    TRACE(FSCommon, Err, "inflate EBADE: ret:%d outLen:%d", static_cast<int>(produced), outLen);
    return -EBADE;
  }
  return outLen;
}

}  // namespace tyrn::fs
