#include "fs/server/common/fixed_iov_writer.h"

#include <algorithm>
#include <cstring>

namespace tyrn::fs {

void FixedIOVWriter::Init(uint32_t chunkSize) {
  ReleaseMem();
  allocSz_ = chunkSize;
}

void FixedIOVWriter::NextChunk() {
  if (curIdx_ + 1 == maxNVecs_) {
    auto grown = std::make_unique<iovec[]>(static_cast<size_t>(maxNVecs_) * 2);
    std::copy(vecs_, vecs_ + maxNVecs_, grown.get());
    heapVecs_ = std::move(grown);
    vecs_ = heapVecs_.get();
    maxNVecs_ *= 2;
  }
  curIdx_++;
  vecs_[curIdx_].iov_base = new char[allocSz_];
  vecs_[curIdx_].iov_len = 0;
}

void FixedIOVWriter::CopyIn(const void* bytes, size_t n) {
  const char* src = static_cast<const char*>(bytes);
  while (n > 0) {
    if (curIdx_ < 0 || vecs_[curIdx_].iov_len == allocSz_) NextChunk();
    iovec& v = vecs_[curIdx_];
    size_t take = std::min<size_t>(n, allocSz_ - v.iov_len);
    std::memcpy(static_cast<char*>(v.iov_base) + v.iov_len, src, take);
    v.iov_len += take;
    src += take;
    n -= take;
  }
}

size_t FixedIOVWriter::CopyOut(void* dest, size_t n) const {
  char* out = static_cast<char*>(dest);
  size_t copied = 0;
  for (int i = 0; i <= curIdx_ && copied < n; i++) {
    size_t take = std::min(n - copied, vecs_[i].iov_len);
    std::memcpy(out + copied, vecs_[i].iov_base, take);
    copied += take;
  }
  return copied;
}

bool FixedIOVWriter::ReadAt(uint64_t offset, void* dest, size_t n) const {
  uint64_t size = CurrentOffset();
  if (offset > size || n > size - offset) return false;
  char* out = static_cast<char*>(dest);
  while (n > 0) {
    size_t idx = offset / allocSz_;
    size_t in = offset % allocSz_;
    size_t take = std::min<size_t>(n, vecs_[idx].iov_len - in);
    std::memcpy(out, static_cast<const char*>(vecs_[idx].iov_base) + in, take);
    out += take;
    offset += take;
    n -= take;
  }
  return true;
}

void FixedIOVWriter::ReleaseMem() {
  for (int i = 0; i <= curIdx_; i++) delete[] static_cast<char*>(vecs_[i].iov_base);
  curIdx_ = -1;
  heapVecs_.reset();
  vecs_ = inlineVecs_;
  maxNVecs_ = kNumInlineVecs;
}

}  // namespace tyrn::fs
