#include "fs/common/security/iovec_sink.h"

#include <algorithm>
#include <cstring>

namespace tyrn::fs {

bool IOVecSink::SkipFull() {
  while (currentIov_ < iovLen_ && offsetInIov_ >= iov_[currentIov_].iov_len) {
    currentIov_++;
    offsetInIov_ = 0;
  }
  return currentIov_ < iovLen_;
}

size_t IOVecSink::Put2(const CryptoPP::byte* inString, size_t length, int, bool) {
  while (length > 0 && SkipFull()) {
    auto* dst = static_cast<uint8_t*>(iov_[currentIov_].iov_base) + offsetInIov_;
    size_t n = std::min(length, iov_[currentIov_].iov_len - offsetInIov_);
    // The filter may have written straight into the space CreatePutSpace
    // gave it.
    if (dst != inString) memmove(dst, inString, n);
    inString += n;
    length -= n;
    offsetInIov_ += static_cast<uint32_t>(n);
    totalBytes_ += static_cast<int>(n);
  }
  return 0;
}

CryptoPP::byte* IOVecSink::CreatePutSpace(size_t& size) {
  if (!SkipFull()) {
    size = 0;
    return nullptr;
  }
  size = std::min<size_t>(size, iov_[currentIov_].iov_len - offsetInIov_);
  return static_cast<uint8_t*>(iov_[currentIov_].iov_base) + offsetInIov_;
}

}  // namespace tyrn::fs
