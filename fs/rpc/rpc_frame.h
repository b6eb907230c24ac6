// The byte layout of an RPC frame: the plain (11-byte) and secure (15-byte)
// preambles, the limits both sides apply, and the check bytes.
//
// A frame is: total length (4 bytes, big-endian, counting everything after
// itself), the rest of the preamble, on a secure connection the ticket, the
// serialized RpcHeader, the message and raw data. The preamble mixes byte
// orders (big-endian lengths beside little-endian three-byte ones); peers
// rely on it, so it stays.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <span>

namespace tyrn::fs {

namespace rpcframe {

inline constexpr int kPlainPreambleLen = 11;
inline constexpr int kSecurePreambleLen = 15;
// Preamble bytes after the total-length word.
inline constexpr int kPlainRestLen = kPlainPreambleLen - 4;
inline constexpr int kSecureRestLen = kSecurePreambleLen - 4;

inline constexpr uint32_t kMaxTicketLen = 16'777'215;
inline constexpr uint32_t kMaxMsgLen = 65'535;
inline constexpr uint32_t kMaxMsgLenExtended = 16'777'215;
inline constexpr uint32_t kMaxMsgPayloadLen = 2'147'483'647;
inline constexpr uint32_t kRpcHdrLen = 65'535;
inline constexpr uint32_t kMaxTotalLen = 0x82010007;  // all of the above + 11
inline constexpr uint32_t kMaxONCMsgLen = 131'072;
// Senders refuse a message the three-byte field could only just hold.
inline constexpr uint32_t kMaxSentMsgLen = 0xFFFFFE;
inline constexpr uint32_t kMinTotalLen = 12;
inline constexpr uint32_t kMinHdrLen = 10;
inline constexpr uint32_t kMaxHdrLen = 150;
// Each encrypted part grows by its IV and tag.
inline constexpr int kSealOverhead = 32;
inline constexpr uint8_t kFlagEncrypted = 0x01;

// The decoded preamble. For a plain frame `flags` and `ticketLen` are 0.
struct Preamble {
  uint32_t totalLen = 0;
  uint8_t flags = 0;
  uint32_t ticketLen = 0;
  uint16_t hdrLen = 0;
  uint32_t msgLen = 0;
  uint8_t hdrXor = 0;
  uint8_t msgXor = 0;

  bool encrypted() const { return (flags & kFlagEncrypted) != 0; }
};

// Writes the 11- or 15-byte preamble at `out`.
void EncodePreamble(const Preamble& p, bool secure, uint8_t* out);
// Reads the preamble at `in` (11 or 15 bytes). Receivers read the ticket
// length from its two low bytes only.
Preamble DecodePreamble(const uint8_t* in, bool secure);

}  // namespace rpcframe

class RpcHeader;
// Drops advertised addresses (field ipaddr) from the end until the header
// as sent (sealed: 32 bytes more) fits a receiver's 150-byte limit; never
// drops `keep`, the sending connection's own address.
void FitHeaderToLimit(RpcHeader* hdr, bool encrypted, uint32_t keep);

// XOR of all bytes; 0 for none.
uint8_t ComputeXor(const uint8_t* bytes, size_t length);
uint8_t ComputeXor(std::span<const iovec> vecs);
// The sum of the vector lengths.
uint32_t ComputeLenFromVecs(const iovec* vecs, int count);

}  // namespace tyrn::fs
