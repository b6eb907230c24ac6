#include "standin/cluster/wire.h"

#include "fs/common/byte_io.h"

namespace tyrn::fs::standin {

uint8_t XorOf(std::string_view bytes) {
  uint8_t x = 0;
  for (char c : bytes) x ^= static_cast<uint8_t>(c);
  return x;
}

namespace {

uint32_t U24le(ByteReader* r) {
  uint32_t lo = r->U16le();
  return lo | static_cast<uint32_t>(r->U8()) << 16;
}

void PutU24le(ByteBuilder* b, uint32_t v) {
  b->U16le(static_cast<uint16_t>(v));
  b->U8(static_cast<uint8_t>(v >> 16));
}

}  // namespace

bool ParsePreamble(std::span<const uint8_t> bytes, bool secure, Preamble* out, std::string* why) {
  ByteReader r(bytes);
  Preamble p;
  p.totalLen = r.U32be();
  if (secure) {
    uint8_t flags = r.U8();
    if ((flags & ~kEncryptedFlag) != 0) {
      *why = "flags bits other than bit 0 set";
      return false;
    }
    p.encrypted = (flags & kEncryptedFlag) != 0;
    p.ticketLen = U24le(&r);
  }
  p.headerLen = r.U16be();
  p.messageLen = U24le(&r);
  p.headerCheck = r.U8();
  p.messageCheck = r.U8();
  if (!r.ok() || r.remaining() != 0) {
    *why = "preamble of the wrong size";
    return false;
  }
  *out = p;
  if (p.wakeUp()) {
    bool allZero = true;
    for (uint8_t b : bytes) allZero = allZero && b == 0;
    if (!allZero) *why = "wake-up preamble with non-zero bytes";
    return allZero;
  }
  if (p.totalLen < kMinTotalLen || p.totalLen > kMaxTotalLen) {
    *why = "total length out of bounds";
    return false;
  }
  if (p.headerLen < kMinHeaderLen || p.headerLen > kMaxHeaderLen) {
    *why = "header length out of bounds";
    return false;
  }
  if (p.ticketLen > kMaxTicketLen) {
    *why = "ticket length out of bounds";
    return false;
  }
  if (p.bodyLen(secure) < uint64_t{p.ticketLen} + p.headerLen + p.messageLen) {
    *why = "total length shorter than ticket, header and message";
    return false;
  }
  if (p.encrypted && (p.headerCheck != 0 || p.messageCheck != 0)) {
    *why = "check bytes set on an encrypted frame";
    return false;
  }
  if (p.ticketLen > 0 && !p.encrypted) {
    *why = "ticket on an unencrypted frame";
    return false;
  }
  return true;
}

std::string BuildFrame(const FrameParts& f) {
  if (f.header.size() > kMaxHeaderLen || f.message.size() > kMaxMessageLen ||
      f.ticket.size() > kMaxTicketLen || (!f.secure && !f.ticket.empty())) {
    return {};
  }
  uint64_t after = (f.secure ? kSecurePreambleLen : kPlainPreambleLen) - 4 + f.ticket.size() +
                   f.header.size() + f.message.size() + f.data.size();
  if (after > kMaxTotalLen) return {};
  ByteBuilder b;
  b.U32be(static_cast<uint32_t>(after));
  if (f.secure) {
    b.U8(f.encrypted ? kEncryptedFlag : 0);
    PutU24le(&b, static_cast<uint32_t>(f.ticket.size()));
  }
  b.U16be(static_cast<uint16_t>(f.header.size()));
  PutU24le(&b, static_cast<uint32_t>(f.message.size()));
  b.U8(f.encrypted ? 0 : XorOf(f.header));
  b.U8(f.encrypted ? 0 : XorOf(f.message));
  b.Text(f.ticket);
  b.Text(f.header);
  b.Text(f.message);
  b.Text(f.data);
  return b.Release();
}

FrameLayout LayoutOf(const FrameParts& f) {
  FrameLayout l;
  l.headerAt = (f.secure ? kSecurePreambleLen : kPlainPreambleLen) + f.ticket.size();
  l.messageAt = l.headerAt + f.header.size();
  l.dataAt = l.messageAt + f.message.size();
  return l;
}

}  // namespace tyrn::fs::standin
