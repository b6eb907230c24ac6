// Inputs for the compressor tests: prose-like text that compresses about as
// file data does, random bytes that do not compress, vector helpers and a
// fixture around one codec. The tests live in this namespace.
#pragma once

#include <gtest/gtest.h>
#include <sys/uio.h>

#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "fs/common/compress/compressor.h"

namespace tyrn::fs::compress_testing {

using Bytes = std::vector<uint8_t>;

inline Bytes TextChunk(size_t size, uint32_t seed = 7) {
  static const char* kWords[] = {"storage", "volume", "the",    "of",     "container", "replica",
                                 "and",     "a",      "server", "writes", "chunk",     "to",
                                 "cluster", "node",   "is",     "table",  "row",       "in",
                                 "stream",  "with",   "file",   "read",   "mirror",    "snapshot"};
  std::mt19937 rng(seed);
  Bytes out;
  while (out.size() < size) {
    const char* w = kWords[rng() % std::size(kWords)];
    out.insert(out.end(), w, w + std::char_traits<char>::length(w));
    if (rng() % 11 == 0) out.push_back(static_cast<uint8_t>('0' + rng() % 10));
    out.push_back(rng() % 13 == 0 ? '\n' : ' ');
  }
  out.resize(size);
  return out;
}

inline Bytes RandomBytes(size_t size, uint32_t seed = 11) {
  std::mt19937 rng(seed);
  Bytes out(size);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

inline iovec Vec(Bytes& b, size_t offset, size_t len) { return {b.data() + offset, len}; }
inline iovec Vec(Bytes& b) { return {b.data(), b.size()}; }

// A buffer with guard bytes behind its usable part, to show an overrun in
// builds without the address sanitizer.
class GuardedBuffer {
 public:
  static constexpr size_t kGuard = 64;
  static constexpr uint8_t kFill = 0xA5;

  explicit GuardedBuffer(size_t size) : size_(size), bytes_(size + kGuard, kFill) {}
  uint8_t* data() { return bytes_.data(); }
  std::span<const uint8_t> first(size_t n) const { return {bytes_.data(), n}; }
  bool GuardIntact() const { return UntouchedFrom(size_); }
  // True when no byte from `offset` on was written.
  bool UntouchedFrom(size_t offset) const {
    for (size_t i = offset; i < bytes_.size(); i++) {
      if (bytes_[i] != kFill) return false;
    }
    return true;
  }

 private:
  size_t size_;
  Bytes bytes_;
};

// One codec with a scratch area of its own.
template <class Codec>
class CodecTest : public ::testing::Test {
 protected:
  // Compresses into one roomy vector; the result holds exactly the output.
  Bytes Compress(const Bytes& in) {
    Bytes out(in.size() + 64);
    iovec ovec = Vec(out);
    uint16_t len = 0;
    EXPECT_EQ(codec_.Compress(in, {&ovec, 1}, &len, nullptr, &scratch_), 0);
    out.resize(len);
    return out;
  }
  int Decompress(std::span<const iovec> ivec, uint8_t* out, int outLen) {
    return codec_.Decompress(ivec, out, outLen, &scratch_);
  }

  Codec codec_;
  CompressorScratchMem scratch_;
};

}  // namespace tyrn::fs::compress_testing
