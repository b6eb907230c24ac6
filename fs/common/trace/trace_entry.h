// The binary trace entry: a 48-byte header followed by its argument words.
// The layout is also that of a saved buffer image, so it is fixed byte for
// byte (native order, little-endian on the target).
#pragma once

#include <cstdint>

namespace tyrn::fs {

// How the argument words of an entry map onto its format. String slots
// always come first in the data, numbers after them.
namespace TracePattern {
enum : uint8_t {
  kNone = 0,             // no arguments: the format is printed as it is
  kMaxNumbers = 16,      // 1..16: that many numbers
  kStrNums = 0x11,       // one slot, then 0..16 numbers: the string, then the numbers
  kStrStrNums = 0x12,    // two slots, then 0..16 numbers
  kFourStrs = 0x13,      // four slots
  kThreeStrs = 0x14,     // three slots
  kNumsStr = 0x15,       // one slot, then 1..16 numbers: the numbers, then the string
  kNumsStrStr = 0x16,    // two slots, then 1..16 numbers: the numbers, then both strings
  kPreformatted = 0x17,  // four slots' worth of text; the entry's format is "%s"
  // Added to a number pattern when some numbers are doubles: the entry's last
  // word is a mask, bit i set when number i holds the bits of a double.
  kFloatMask = 0x40
};
}  // namespace TracePattern

struct TraceEntry {
  uint8_t level;
  uint8_t module;
  uint8_t length;  // argument words after the header
  uint8_t type;    // a TracePattern value
  struct {
    uint16_t fileId;
    uint16_t lineNo;
  } source;
  uint32_t nextEntry;  // offset just past this entry
  uint32_t prevEntry;  // offset of the entry written before this one
  struct {
    int64_t tv_sec;
    int64_t tv_usec;
  } timestamp;
  uint64_t userDefID;
  const char* fmt;  // only meaningful in the writing process

  uint64_t* data() { return reinterpret_cast<uint64_t*>(this + 1); }
};
static_assert(sizeof(TraceEntry) == 48, "the entry header is part of the image format");
static_assert(sizeof(const char*) == 8);

inline constexpr uint32_t kEntryHeaderBytes = sizeof(TraceEntry);
inline constexpr uint32_t kWordBytes = 8;
inline constexpr uint32_t kMaxEntryWords = 255;

inline constexpr uint32_t EntryBytes(uint32_t words) {
  return kEntryHeaderBytes + kWordBytes * words;
}

}  // namespace tyrn::fs
