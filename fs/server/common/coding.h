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
void EncodeFixed16(char* dst, uint16_t v);
void EncodeFixed32(char* dst, uint32_t v);
uint32_t DecodeFixed32(const char* p);
// Decodes the varint32 at p, which must end before limit; returns the
// position after it, or null when it runs past limit or past 5 bytes.
const char* GetVarint32Ptr(const char* p, const char* limit, uint32_t* value);

void PutFixed32(std::string* dst, uint32_t v);
void PutFixed16(FixedIOVWriter* dst, uint16_t v);
void PutFixed32(FixedIOVWriter* dst, uint32_t v);
void PutVarint32(FixedIOVWriter* dst, uint32_t v);

}  // namespace tyrn::fs
