#include "fs/server/db/bloom.h"

#include <cstring>

#include "fs/common/murmur_hash.h"

namespace tyrn::fs {
namespace {

struct Hashes {
  uint64_t h1;
  uint64_t h2;
};

Hashes HashKey(std::string_view key) {
  uint64_t h1 = MurmurHash64A(key.data(), static_cast<int>(key.size()), BloomFilter::kSeed);
  uint8_t le[8];
  for (int i = 0; i < 8; i++) le[i] = static_cast<uint8_t>(h1 >> (8 * i));
  return {h1, MurmurHash64A(le, sizeof(le), BloomFilter::kSeed)};
}

}  // namespace

int BloomFilter::ProbesFor(int bitsPerKey) {
  int k = static_cast<int>(bitsPerKey * 0.69);
  if (k < 1) return 1;
  return k > 30 ? 30 : k;
}

void BloomFilter::Init(char* buf, uint32_t bufLen, int bitsPerKey) {
  buf_ = buf;
  bufLen_ = bufLen;
  k_ = ProbesFor(bitsPerKey);
  std::memset(buf_, 0, bufLen_);
}

void BloomFilter::AddKey(std::string_view key) {
  Hashes h = HashKey(key);
  uint64_t bits = static_cast<uint64_t>(bufLen_) * 8;
  for (int i = 0; i < k_; i++) {
    uint64_t bit = (h.h1 + static_cast<uint64_t>(i) * h.h2) % bits;
    buf_[bit / 8] = static_cast<char>(static_cast<uint8_t>(buf_[bit / 8]) | (1u << (bit % 8)));
  }
}

bool BloomFilter::KeyMayMatch(std::string_view key) const {
  Hashes h = HashKey(key);
  uint64_t bits = static_cast<uint64_t>(bufLen_) * 8;
  for (int i = 0; i < k_; i++) {
    uint64_t bit = (h.h1 + static_cast<uint64_t>(i) * h.h2) % bits;
    if ((static_cast<uint8_t>(buf_[bit / 8]) & (1u << (bit % 8))) == 0) return false;
  }
  return true;
}

}  // namespace tyrn::fs
