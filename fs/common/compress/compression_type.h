// Compression types of stored and transmitted chunks, their printed names
// and their order. Type 0 is an older name of LZF: the comparisons treat it
// as 1.
#pragma once

#include <cstdint>

namespace tyrn::fs {

// Chunks compress and travel in units of at most this many bytes.
inline constexpr uint32_t CompressChunkSize = 8192;

// The most compressed bytes a chunk of `len` bytes may take: it must save an
// eighth, else it is sent as it stands.
constexpr uint32_t CompressBudget(uint32_t len) { return len - (len >> 3); }

struct CompressionType {
  enum : uint8_t {
    OLD_LZF = 0,
    LZF = 1,
    LZ4 = 2,
    ZLIB = 3,
    MaxVal = 3,
    OFF = 31,
  };

  static constexpr uint8_t Canonical(uint8_t t) { return t == OLD_LZF ? uint8_t{LZF} : t; }
  static constexpr bool Equal(uint8_t a, uint8_t b) { return Canonical(a) == Canonical(b); }
  static constexpr bool LessThanEqual(uint8_t a, uint8_t b) { return Canonical(a) <= Canonical(b); }
  static constexpr bool GreaterThanEqual(uint8_t a, uint8_t b) {
    return Canonical(a) >= Canonical(b);
  }
  static constexpr bool GreaterThan(uint8_t a, uint8_t b) { return Canonical(a) > Canonical(b); }
};

// The printed names of the types 0 to MaxVal, in order.
inline constexpr const char* CompressionNames[CompressionType::MaxVal + 1] = {"default", "lzf",
                                                                              "lz4", "zlib"};

// "default", "lzf", "lz4", "zlib", or "unknown" for any other value.
constexpr const char* CompressionName(uint8_t type) {
  return type <= CompressionType::MaxVal ? CompressionNames[type] : "unknown";
}

}  // namespace tyrn::fs
