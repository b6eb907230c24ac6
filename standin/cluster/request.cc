#include "standin/cluster/request.h"

#include <google/protobuf/message_lite.h>

#include <cerrno>

#include "fs/common/byte_io.h"
#include "fs/proto/proto_io.h"

namespace tyrn::fs::standin {

namespace {

constexpr uint8_t kStatusTag = 1 << 3;  // field 1, wire type varint

uint64_t ReadVarint(ByteReader* r) {
  uint64_t v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    uint8_t b = r->U8();
    v |= uint64_t{b & 0x7Fu} << shift;
    if ((b & 0x80) == 0) return v;
  }
  r->Fail();
  return 0;
}

}  // namespace

void Responder::Reply(const google::protobuf::MessageLite& reply, std::string_view data) {
  std::string bytes;
  SerializeMessage(reply, &bytes);
  ReplyBytes(bytes, data);
}

void Responder::ReplyStatus(int32_t status) { ReplyBytes(StatusMessage(status)); }

std::string StatusMessage(int32_t status) {
  ByteBuilder b;
  b.U8(kStatusTag);
  // An int32 is sign-extended to 64 bits before it is written.
  auto v = static_cast<uint64_t>(static_cast<int64_t>(status));
  do {
    uint8_t byte = v & 0x7F;
    v >>= 7;
    b.U8(v != 0 ? (byte | 0x80) : byte);
  } while (v != 0);
  return b.Release();
}

int32_t StatusOf(std::string_view message) {
  // Messages are written in field order, so field 1 comes first.
  ByteReader r(message);
  if (ReadVarint(&r) != kStatusTag) return 0;
  uint64_t v = ReadVarint(&r);
  return r.ok() ? static_cast<int32_t>(v) : 0;
}

int32_t CheckCallerCreds(const Request& req, const CredentialsMsg& creds) {
  if (!req.secure) return 0;
  if (!req.ticketCreds) return EPERM;
  if (!creds.has_uid() || creds.uid() == req.ticketCreds->uid() || req.mayImpersonate) return 0;
  return EPERM;
}

}  // namespace tyrn::fs::standin
