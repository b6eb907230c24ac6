// The bloom filter over a spill's row keys. A key sets k bits: with h1 the
// 64-bit MurmurHash2 of the key and h2 that of h1's 8 little-endian bytes,
// both with seed 0xdeadf00d, probe i sets bit (h1 + i*h2) mod (8*len),
// counting bits from the least significant of byte 0. Table servers test
// keys by the same rule, so it must not change.
#pragma once

#include <cstdint>
#include <string_view>

namespace tyrn::fs {

class BloomFilter {
 public:
  static constexpr uint64_t kSeed = 0xdeadf00d;

  // The integer part of 0.69 bits per key, kept within 1..30.
  static int ProbesFor(int bitsPerKey);

  // Works on the caller's buf, whose first bufLen bytes it zeroes.
  void Init(char* buf, uint32_t bufLen, int bitsPerKey);
  void AddKey(std::string_view key);
  // False only when the key was certainly not added.
  bool KeyMayMatch(std::string_view key) const;
  int probes() const { return k_; }

 private:
  char* buf_ = nullptr;
  uint32_t bufLen_ = 0;
  int k_ = 1;
};

}  // namespace tyrn::fs
