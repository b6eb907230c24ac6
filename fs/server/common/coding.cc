#include "fs/server/common/coding.h"

#include "fs/server/common/fixed_iov_writer.h"

namespace tyrn::fs {

char* EncodeVarint32(char* dst, uint32_t v) {
  uint8_t* p = reinterpret_cast<uint8_t*>(dst);
  while (v >= 0x80) {
    *p++ = static_cast<uint8_t>(v | 0x80);
    v >>= 7;
  }
  *p++ = static_cast<uint8_t>(v);
  return reinterpret_cast<char*>(p);
}

const char* GetVarint32Ptr(const char* p, const char* limit, uint32_t* value) {
  uint32_t result = 0;
  for (int shift = 0; shift < 7 * kMaxVarint32Bytes && p < limit; shift += 7) {
    uint32_t byte = static_cast<uint8_t>(*p++);
    result |= (byte & 0x7f) << shift;
    if ((byte & 0x80) == 0) {
      *value = result;
      return p;
    }
  }
  return nullptr;
}

void PutFixed32(std::string* dst, uint32_t v) {
  char buf[4];
  EncodeFixed32(buf, v);
  dst->append(buf, sizeof(buf));
}

void PutFixed16(FixedIOVWriter* dst, uint16_t v) {
  char buf[2];
  EncodeFixed16(buf, v);
  dst->CopyIn(buf, sizeof(buf));
}

void PutFixed32(FixedIOVWriter* dst, uint32_t v) {
  char buf[4];
  EncodeFixed32(buf, v);
  dst->CopyIn(buf, sizeof(buf));
}

void PutVarint32(FixedIOVWriter* dst, uint32_t v) {
  char buf[kMaxVarint32Bytes];
  dst->CopyIn(buf, EncodeVarint32(buf, v) - buf);
}

}  // namespace tyrn::fs
