#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fs/common/compress/lzf.h"
#include "fs/common/compress/xor_crc32.h"

namespace tyrn::fs {
namespace {

constexpr uint32_t kHashMask = 8191;  // the table has 8192 slots
constexpr uint32_t kMaxLiteral = 32;  // bytes of one literal run
constexpr uint32_t kMaxDistance = 8192;
constexpr uint32_t kMaxMatch = 264;  // 7 + 255 in the length fields, plus 2
constexpr uint32_t kLongMatch = 7;   // length field that takes an extra byte
constexpr uint32_t kMaxOutputVectors = 2;

uint32_t Hash(const uint8_t* p) {
  uint32_t h = (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
  return ((h >> 11) - h) & kHashMask;
}

// One byte stream over the output vectors in order, continuing in the next
// vector wherever the current one is full.
class SplitWriter {
 public:
  explicit SplitWriter(std::span<const iovec> ovec) : ovec_(ovec) {}

  // The place of the next byte, to be filled in now or later; null when the
  // output is full.
  uint8_t* Reserve() {
    while (pos_ == end_) {
      if (next_ == ovec_.size()) return nullptr;
      pos_ = static_cast<uint8_t*>(ovec_[next_].iov_base);
      end_ = pos_ + ovec_[next_].iov_len;
      next_++;
    }
    written_++;
    return pos_++;
  }
  bool Put(uint8_t b) {
    uint8_t* p = Reserve();
    if (p != nullptr) *p = b;
    return p != nullptr;
  }
  uint32_t written() const { return written_; }

 private:
  std::span<const iovec> ovec_;
  size_t next_ = 0;
  uint8_t* pos_ = nullptr;
  uint8_t* end_ = nullptr;
  uint32_t written_ = 0;
};

// Literal bytes gather into runs whose control byte is written when the run
// ends, at the place kept for it before the run's first byte.
class LiteralRun {
 public:
  explicit LiteralRun(SplitWriter* out) : out_(out) {}

  bool Add(uint8_t b) {
    if (len_ == 0 && (ctrl_ = out_->Reserve()) == nullptr) return false;
    if (!out_->Put(b)) return false;
    if (++len_ == kMaxLiteral) End();
    return true;
  }
  void End() {
    if (len_ > 0) *ctrl_ = static_cast<uint8_t>(len_ - 1);
    len_ = 0;
  }

 private:
  SplitWriter* out_;
  uint8_t* ctrl_ = nullptr;
  uint32_t len_ = 0;
};

bool PutBackReference(SplitWriter* out, uint32_t len, uint32_t offset) {
  uint32_t l = len - 2;
  uint8_t high = static_cast<uint8_t>(offset >> 8);
  bool ok = l < kLongMatch ? out->Put(static_cast<uint8_t>(l << 5) | high)
                           : out->Put((kLongMatch << 5) | high) &&
                                 out->Put(static_cast<uint8_t>(l - kLongMatch));
  return ok && out->Put(static_cast<uint8_t>(offset));
}

// The checksum of the `len` bytes written over the vectors.
uint32_t WrittenChecksum(std::span<const iovec> ovec, uint32_t len) {
  iovec used[kMaxOutputVectors];
  size_t n = 0;
  for (const iovec& v : ovec) {
    if (len == 0) break;
    size_t take = std::min<size_t>(v.iov_len, len);
    used[n++] = {v.iov_base, take};
    len -= static_cast<uint32_t>(take);
  }
  return XorCrc32::Compute(std::span<const iovec>(used, n));
}

}  // namespace

uint32_t LZF::CompressI(std::span<const uint8_t> in, std::span<const iovec> ovec, uint32_t* crc,
                        LZFScratchMem* htab) {
  if (in.empty() || in.size() > kMaxInput || ovec.empty() || ovec[0].iov_len == 0) return 0;
  ovec = ovec.first(std::min<size_t>(ovec.size(), kMaxOutputVectors));
  uint16_t* table = htab->scratch;
  std::memset(table, 0, sizeof htab->scratch);

  const uint8_t* p = in.data();
  const uint32_t n = static_cast<uint32_t>(in.size());
  SplitWriter out(ovec);
  LiteralRun literals(&out);
  uint32_t i = 0;
  while (i + 2 < n) {
    uint32_t slot = Hash(p + i);
    uint32_t ref = table[slot];
    table[slot] = static_cast<uint16_t>(i);
    uint32_t offset = i - ref - 1;
    if (ref < i && offset < kMaxDistance && i + 4 < n && p[ref] == p[i] && p[ref + 1] == p[i + 1] &&
        p[ref + 2] == p[i + 2]) {
      // Stop two bytes short of the end, like the search itself.
      uint32_t maxLen = std::min(n - i - 2, kMaxMatch);
      uint32_t len = 3;
      while (len < maxLen && p[ref + len] == p[i + len]) len++;
      literals.End();
      if (!PutBackReference(&out, len, offset)) return 0;
      i += len;
      if (i + 2 >= n) break;
      table[Hash(p + i - 1)] = static_cast<uint16_t>(i - 1);
    } else if (!literals.Add(p[i++])) {
      return 0;
    }
  }
  for (; i < n; i++) {
    if (!literals.Add(p[i])) return 0;
  }
  literals.End();
  if (crc != nullptr) *crc = WrittenChecksum(ovec, out.written());
  return out.written();
}

int LZF::Compress(std::span<const uint8_t> in, std::span<const iovec> ovec, uint16_t* retLen,
                  uint32_t* crc, CompressorScratchMem* scratch) const {
  if (in.empty() || in.size() > kMaxInput) return -E2BIG;
  // Cut the vectors to the budget; only the first two are ever written.
  iovec cut[kMaxOutputVectors];
  size_t used = 0;
  uint32_t budget = CompressBudget(static_cast<uint32_t>(in.size()));
  for (const iovec& v : ovec.first(std::min<size_t>(ovec.size(), kMaxOutputVectors))) {
    if (v.iov_len >= budget) {
      cut[used++] = {v.iov_base, budget};
      break;
    }
    cut[used++] = v;
    budget -= static_cast<uint32_t>(v.iov_len);
  }
  uint32_t sum = 0;
  uint32_t len = CompressI(in, std::span<const iovec>(cut, used), &sum, &scratch->lzf);
  if (len == 0) return -E2BIG;
  if (retLen != nullptr) *retLen = static_cast<uint16_t>(len);
  if (crc != nullptr) *crc = sum;
  return 0;
}

}  // namespace tyrn::fs
