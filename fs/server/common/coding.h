// Little-endian fixed-width integers and varint32s of the spill formats.
// A varint32 holds 7 bits a byte, least significant group first, with the
// top bit set on every byte but the last: 1 to 5 bytes.
#pragma once

#include <cstdint>
#include <string>

namespace tyrn::fs {

class FixedIOVWriter;

inline constexpr int kMaxVarint32Bytes = 5;

// Writes 1-5 bytes at dst; returns the position after them.
char* EncodeVarint32(char* dst, uint32_t v);
// Inline: a key entry's head is read and written a word at a time for
// every value of every row.
inline void EncodeFixed16(char* dst, uint16_t v) {
  dst[0] = static_cast<char>(v & 0xff);
  dst[1] = static_cast<char>(v >> 8);
}
inline void EncodeFixed32(char* dst, uint32_t v) {
  for (int i = 0; i < 4; i++) dst[i] = static_cast<char>((v >> (8 * i)) & 0xff);
}
inline uint32_t DecodeFixed32(const char* p) {
  const uint8_t* u = reinterpret_cast<const uint8_t*>(p);
  return static_cast<uint32_t>(u[0]) | static_cast<uint32_t>(u[1]) << 8 |
         static_cast<uint32_t>(u[2]) << 16 | static_cast<uint32_t>(u[3]) << 24;
}
// Decodes the varint32 at p, which must end before limit; returns the
// position after it, or null when it runs past limit or past 5 bytes.
const char* GetVarint32Ptr(const char* p, const char* limit, uint32_t* value);

void PutFixed32(std::string* dst, uint32_t v);
void PutFixed16(FixedIOVWriter* dst, uint16_t v);
void PutFixed32(FixedIOVWriter* dst, uint32_t v);
void PutVarint32(FixedIOVWriter* dst, uint32_t v);

}  // namespace tyrn::fs
