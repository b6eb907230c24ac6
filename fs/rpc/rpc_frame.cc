#include "fs/rpc/rpc_frame.h"

namespace tyrn::fs {

namespace rpcframe {

namespace {

void Put32BE(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
void Put16BE(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void Put24LE(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
}
uint32_t Get32BE(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
uint16_t Get16BE(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t Get24LE(const uint8_t* p) {
  return p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16);
}

}  // namespace

void EncodePreamble(const Preamble& p, bool secure, uint8_t* out) {
  Put32BE(out, p.totalLen);
  if (secure) {
    out[4] = p.flags;
    Put24LE(out + 5, p.ticketLen);
    Put16BE(out + 8, p.hdrLen);
    Put24LE(out + 10, p.msgLen);
    out[13] = p.hdrXor;
    out[14] = p.msgXor;
  } else {
    Put16BE(out + 4, p.hdrLen);
    Put24LE(out + 6, p.msgLen);
    out[9] = p.hdrXor;
    out[10] = p.msgXor;
  }
}

Preamble DecodePreamble(const uint8_t* in, bool secure) {
  Preamble p;
  p.totalLen = Get32BE(in);
  if (secure) {
    p.flags = in[4];
    p.ticketLen = in[5] | (static_cast<uint32_t>(in[6]) << 8);
    p.hdrLen = Get16BE(in + 8);
    p.msgLen = Get24LE(in + 10);
    p.hdrXor = in[13];
    p.msgXor = in[14];
  } else {
    p.hdrLen = Get16BE(in + 4);
    p.msgLen = Get24LE(in + 6);
    p.hdrXor = in[9];
    p.msgXor = in[10];
  }
  return p;
}

}  // namespace rpcframe

uint8_t ComputeXor(const uint8_t* bytes, size_t length) {
  uint8_t x = 0;
  for (size_t i = 0; i < length; i++) x ^= bytes[i];
  return x;
}

uint8_t ComputeXor(std::span<const iovec> vecs) {
  uint8_t x = 0;
  for (const iovec& v : vecs) x ^= ComputeXor(static_cast<const uint8_t*>(v.iov_base), v.iov_len);
  return x;
}

uint32_t ComputeLenFromVecs(const iovec* vecs, int count) {
  uint32_t n = 0;
  for (int i = 0; i < count; i++) n += static_cast<uint32_t>(vecs[i].iov_len);
  return n;
}

}  // namespace tyrn::fs
