#include "fs/common/compress/iovec_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "fs/common/compress/compression_type.h"
#include "fs/common/compress/xor_crc32.h"

namespace tyrn::fs {

std::span<const uint8_t> GatherCompressed(std::span<const iovec> ivec, std::span<uint8_t> buf) {
  auto first = std::span(static_cast<const uint8_t*>(ivec[0].iov_base), ivec[0].iov_len);
  if (ivec.size() == 1 || first.size() > CompressBudget(CompressChunkSize)) return first;
  size_t room = std::min<size_t>(buf.size(), CompressChunkSize);
  size_t len = 0;
  for (const iovec& v : ivec) {
    size_t n = std::min(v.iov_len, room - len);
    if (n > 0) std::memcpy(buf.data() + len, v.iov_base, n);
    len += n;
  }
  return buf.first(len);
}

int DeliverCompressed(std::span<const uint8_t> data, std::span<const iovec> ovec, uint16_t* retLen,
                      uint32_t* crc) {
  std::span<const uint8_t> rest = data;
  for (const iovec& v : ovec) {
    if (rest.empty()) break;
    size_t n = std::min(v.iov_len, rest.size());
    if (n > 0) std::memcpy(v.iov_base, rest.data(), n);
    rest = rest.subspan(n);
  }
  if (!rest.empty()) return -E2BIG;
  if (retLen != nullptr) *retLen = static_cast<uint16_t>(data.size());
  if (crc != nullptr) *crc = XorCrc32::Compute(data);
  return 0;
}

}  // namespace tyrn::fs
