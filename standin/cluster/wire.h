// The byte layout of an RPC frame, written apart from the library's own
// framing code so that a mistake on either side shows in the tests.
//
// Plain frame: 4-byte big-endian total length (bytes after it), 2-byte
// big-endian header length, 3-byte little-endian message length, header
// check, message check, then header, message and data. Secure frame: total
// length, a flags byte (bit 0: header and message encrypted), 3-byte
// little-endian ticket length, then as the plain frame, with the ticket
// before the header. A check byte is the XOR of its field, 0 when encrypted.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tyrn::fs::standin {

inline constexpr size_t kPlainPreambleLen = 11;
inline constexpr size_t kSecurePreambleLen = 15;
// Frame lengths outside these bounds are refused.
inline constexpr uint32_t kMinTotalLen = 12;
inline constexpr uint32_t kMaxTotalLen = 2'181'103'623;
inline constexpr uint32_t kMinHeaderLen = 10;
inline constexpr uint32_t kMaxHeaderLen = 150;
// Receivers read two bytes of the ticket length.
inline constexpr uint32_t kMaxTicketLen = 65'535;
inline constexpr uint32_t kMaxMessageLen = 16'777'214;
inline constexpr uint8_t kEncryptedFlag = 0x01;

uint8_t XorOf(std::string_view bytes);

// What the fixed front of a frame says. A total length of 0 is a wake-up.
struct Preamble {
  uint32_t totalLen = 0;
  bool encrypted = false;
  uint32_t ticketLen = 0;
  uint32_t headerLen = 0;
  uint32_t messageLen = 0;
  uint8_t headerCheck = 0;
  uint8_t messageCheck = 0;

  bool wakeUp() const { return totalLen == 0; }
  // Bytes after the preamble.
  uint64_t bodyLen(bool secure) const {
    return totalLen - (secure ? kSecurePreambleLen : kPlainPreambleLen) + 4;
  }
  uint64_t dataLen(bool secure) const {
    return bodyLen(secure) - ticketLen - headerLen - messageLen;
  }
};

// Decodes and checks a preamble of kPlainPreambleLen or kSecurePreambleLen
// bytes. On failure returns false and says why in *why.
bool ParsePreamble(std::span<const uint8_t> bytes, bool secure, Preamble* out, std::string* why);

// The parts of a frame as they go on the wire: header and message already
// serialized and, when `encrypted`, sealed.
struct FrameParts {
  bool secure = false;
  bool encrypted = false;
  std::string_view ticket;
  std::string_view header;
  std::string_view message;
  std::string_view data;
};

// The whole frame. Returns an empty string when a part is too long.
std::string BuildFrame(const FrameParts& parts);

// Where the parts of a built frame lie, to damage one on purpose.
struct FrameLayout {
  size_t headerAt = 0;
  size_t messageAt = 0;
  size_t dataAt = 0;
};
FrameLayout LayoutOf(const FrameParts& parts);

}  // namespace tyrn::fs::standin
