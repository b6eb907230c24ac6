// Builds a reply message from fuzzer bytes in the protobuf wire format, so
// that a short input is already a well-formed message (lengths and nesting
// right) whose fields the fuzzer then grows one by one.
//
// A script: a status byte (field 1, as every reply carries its status:
// entry b of kStatuses), then edits until the bytes end. An edit is a tag
// byte t, field number (t >> 2) + 1 with kind t & 3, and the field's value:
//   kVarint  a byte b: with its top bit clear, entry b of kNumbers; with it
//            set, the next eight bytes, little-endian;
//   kBytes   a length byte and that many bytes;
//   kNested  a length byte and that many bytes, a script without a status
//            byte for the nested message;
//   kFixed   eight bytes, little-endian, as a 64-bit fixed field.
// The wire format lets a field repeat: the last one of a singular field
// wins, a repeated field gains each.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "fs/common/byte_io.h"

namespace tyrn::fs::fuzz {

// Statuses a reply most often carries, and those the client must not take
// for success or for a count of bytes.
inline constexpr int32_t kStatuses[] = {0,
                                        ENOENT,
                                        EIO,
                                        EAGAIN,
                                        ESTALE,
                                        EINVAL,
                                        EPERM,
                                        EACCES,
                                        ENOSPC,
                                        EEXIST,
                                        EBUSY,
                                        EROFS,
                                        EPROTO,
                                        EFBIG,
                                        ENOTDIR,
                                        ENOTEMPTY,
                                        ETIMEDOUT,
                                        -1,
                                        -EIO,
                                        -ENOENT,
                                        -EAGAIN,
                                        -EPROTO,
                                        std::numeric_limits<int32_t>::min(),
                                        std::numeric_limits<int32_t>::max()};

// Numbers at the edges of what lengths, offsets and counts hold.
inline constexpr int64_t kNumbers[] = {0,
                                       1,
                                       2,
                                       3,
                                       4,
                                       7,
                                       8,
                                       15,
                                       16,
                                       64,
                                       100,
                                       127,
                                       128,
                                       255,
                                       256,
                                       511,
                                       512,
                                       1000,
                                       1023,
                                       1024,
                                       4095,
                                       4096,
                                       8191,
                                       8192,
                                       8193,
                                       16384,
                                       20000,
                                       32767,
                                       32768,
                                       65535,
                                       65536,
                                       65537,
                                       1 << 20,
                                       (int64_t{1} << 31) - 1,
                                       int64_t{1} << 31,
                                       (int64_t{1} << 32) - 1,
                                       int64_t{1} << 32,
                                       std::numeric_limits<int64_t>::max(),
                                       std::numeric_limits<int64_t>::min(),
                                       -1,
                                       -2,
                                       -4096};

inline constexpr uint8_t kRawNumber = 0x80;
inline constexpr int kMaxDepth = 8;
inline constexpr uint32_t kStatusField = 1;
enum ScriptKind : uint8_t { kVarint, kBytes, kNested, kFixed };
enum WireType : uint8_t { kWireVarint = 0, kWireFixed64 = 1, kWireBytes = 2, kWireFixed32 = 5 };

inline void PutVarint(std::string* out, uint64_t v) {
  constexpr uint8_t kMore = 0x80;
  while (v >= kMore) {
    out->push_back(static_cast<char>((v & (kMore - 1)) | kMore));
    v >>= 7;
  }
  out->push_back(static_cast<char>(v));
}

inline void PutTag(std::string* out, uint32_t field, WireType type) {
  PutVarint(out, (uint64_t{field} << 3) | type);
}

inline uint64_t ScriptNumber(ByteReader* in) {
  const uint8_t b = in->empty() ? 0 : in->U8();
  if ((b & kRawNumber) == 0) return static_cast<uint64_t>(kNumbers[b % std::size(kNumbers)]);
  uint64_t v = 0;
  for (int i = 0; i < 8 && !in->empty(); i++) v |= uint64_t{in->U8()} << (8 * i);
  return v;
}

inline std::string_view ScriptBytes(ByteReader* in) {
  const size_t len = in->empty() ? 0 : in->U8();
  return in->Text(std::min(len, in->remaining()));
}

// Appends the fields that the edits of `in` describe.
inline void RunEdits(ByteReader* in, int depth, std::string* out) {
  while (!in->empty()) {
    const uint8_t t = in->U8();
    const uint32_t field = (t >> 2) + 1;
    switch (static_cast<ScriptKind>(t & 3)) {
      case kVarint:
        PutTag(out, field, kWireVarint);
        PutVarint(out, ScriptNumber(in));
        break;
      case kBytes: {
        const std::string_view b = ScriptBytes(in);
        PutTag(out, field, kWireBytes);
        PutVarint(out, b.size());
        out->append(b);
        break;
      }
      case kNested: {
        ByteReader nested(ScriptBytes(in));
        std::string sub;
        if (depth < kMaxDepth) RunEdits(&nested, depth + 1, &sub);
        PutTag(out, field, kWireBytes);
        PutVarint(out, sub.size());
        out->append(sub);
        break;
      }
      case kFixed: {
        uint64_t v = 0;
        for (int i = 0; i < 8 && !in->empty(); i++) v |= uint64_t{in->U8()} << (8 * i);
        PutTag(out, field, kWireFixed64);
        for (int i = 0; i < 8; i++) out->push_back(static_cast<char>(v >> (8 * i)));
        break;
      }
    }
  }
}

// The message that `script` describes.
inline std::string RunScript(std::string_view script) {
  ByteReader in(script);
  std::string out;
  if (in.empty()) return out;
  PutTag(&out, kStatusField, kWireVarint);
  // Negative statuses go as ten-byte varints, as an int32 field does.
  PutVarint(&out,
            static_cast<uint64_t>(static_cast<int64_t>(kStatuses[in.U8() % std::size(kStatuses)])));
  RunEdits(&in, 0, &out);
  return out;
}

inline std::optional<uint64_t> ReadVarint(ByteReader* in) {
  uint64_t v = 0;
  for (int shift = 0; shift < 64 && !in->empty(); shift += 7) {
    const uint8_t b = in->U8();
    v |= uint64_t{b & 0x7Fu} << shift;
    if ((b & 0x80) == 0) return v;
  }
  return std::nullopt;
}

// The status a message carries (the last field 1 given as a varint, 0
// without one), or none when its wire format is broken.
inline std::optional<int32_t> WireStatus(std::string_view message) {
  ByteReader in(message);
  int32_t status = 0;
  while (!in.empty()) {
    const auto tag = ReadVarint(&in);
    if (!tag) return std::nullopt;
    std::optional<uint64_t> len;
    switch (*tag & 7) {
      case kWireVarint: {
        const auto v = ReadVarint(&in);
        if (!v) return std::nullopt;
        if ((*tag >> 3) == kStatusField) status = static_cast<int32_t>(*v);
        break;
      }
      case kWireFixed64:
        if (!in.Skip(8)) return std::nullopt;
        break;
      case kWireBytes:
        len = ReadVarint(&in);
        if (!len || !in.Skip(*len)) return std::nullopt;
        break;
      case kWireFixed32:
        if (!in.Skip(4)) return std::nullopt;
        break;
      default:
        return std::nullopt;
    }
  }
  return status;
}

}  // namespace tyrn::fs::fuzz
