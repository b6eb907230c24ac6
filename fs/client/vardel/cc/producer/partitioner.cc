#include "fs/client/vardel/cc/producer/partitioner.h"

namespace tyrn::fs {

namespace {

constexpr uint32_t kMultiplier = 0x5bd1e995;
constexpr uint32_t kSeed = 0x9747b28c;
constexpr size_t kBlock = 4;

// The shift the hash uses: arithmetic, on the value taken as signed.
uint32_t ShiftRight(uint32_t v, int n) {
  return static_cast<uint32_t>(static_cast<int32_t>(v) >> n);
}

}  // namespace

int32_t VardelKeyHash(const uint8_t* key, size_t len) {
  uint32_t h = kSeed ^ static_cast<uint32_t>(len);
  const size_t blocks = len / kBlock;
  for (size_t b = 0; b < blocks; b++) {
    const uint8_t* p = key + b * kBlock;
    uint32_t k = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                 static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    k *= kMultiplier;
    k ^= ShiftRight(k, 24);
    k *= kMultiplier;
    h *= kMultiplier;
    h ^= k;
  }
  const uint8_t* tail = key + blocks * kBlock;
  switch (len % kBlock) {
    case 3:
      h ^= static_cast<uint32_t>(tail[2]) << 16;
      [[fallthrough]];
    case 2:
      h ^= static_cast<uint32_t>(tail[1]) << 8;
      [[fallthrough]];
    case 1:
      h ^= tail[0];
      h *= kMultiplier;
      break;
    default:
      break;
  }
  h ^= ShiftRight(h, 13);
  h *= kMultiplier;
  h ^= ShiftRight(h, 15);
  return static_cast<int32_t>(h);
}

int KeyPosition(const uint8_t* key, size_t len, int numFeeds) {
  const auto h = static_cast<uint32_t>(VardelKeyHash(key, len)) & 0x7fffffffu;
  return static_cast<int>(h % static_cast<uint32_t>(numFeeds));
}

int StickyPosition(int64_t c, int numFeeds) {
  return static_cast<int>((c % (numFeeds * kStickyRun)) / kStickyRun);
}

}  // namespace tyrn::fs
