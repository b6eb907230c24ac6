#include "fs/server/common/iovhandle.h"

#include <cerrno>
#include <cstring>

#include "fs/common/check.h"

namespace tyrn::fs {

void IOVHandler::Advance(int n) {
  curOff_ += n;
  curoffInIov_ += n;
  if (curoffInIov_ == static_cast<int>(iov_[curIdx_].iov_len)) {
    curIdx_++;
    curoffInIov_ = 0;
  }
}

void IOVHandler::SeekToOffset(int offset) {
  TYRN_CHECK(offset < totalLen_);
  curOff_ = curIdx_ = curoffInIov_ = 0;
  int left = offset;
  while (left > 0) {
    TYRN_CHECK(curIdx_ < niov_);
    const int room = Room();
    if (room == 0) {
      curIdx_++;
      curoffInIov_ = 0;
      continue;
    }
    const int step = left < room ? left : room;
    Advance(step);
    left -= step;
  }
  // A position on an iovec boundary is the start of the next non-empty one.
  while (curIdx_ < niov_ && Room() == 0) curIdx_++;
}

void IOVHandler::Position(int offset, int byteCount) {
  TYRN_CHECK(offset >= 0 && byteCount >= 0 &&
             static_cast<long long>(offset) + byteCount <= totalLen_);
  if (offset != curOff_) SeekToOffset(offset);
}

int IOVHandler::Map(int offset, int byteCount, iovec* out, int outMax, int* outCount) {
  Position(offset, byteCount);
  *outCount = 0;
  while (byteCount > 0) {
    TYRN_CHECK(curIdx_ < niov_);
    const int room = Room();
    const int take = byteCount < room ? byteCount : room;
    if (take > 0) {
      if (*outCount == outMax) return E2BIG;
      out[*outCount] = {static_cast<char*>(iov_[curIdx_].iov_base) + curoffInIov_,
                        static_cast<size_t>(take)};
      (*outCount)++;
      Advance(take);
      byteCount -= take;
    } else {
      curIdx_++;
      curoffInIov_ = 0;
    }
  }
  return 0;
}

void IOVHandler::CopyOut(void* dst, int byteCount, int offset) {
  auto* d = static_cast<char*>(dst);
  Walk(offset, byteCount, [&](char* at, int n) {
    std::memcpy(d, at, n);
    d += n;
  });
}

void IOVHandler::CopyIn(const void* src, int byteCount, int offset) {
  const auto* s = static_cast<const char*>(src);
  Walk(offset, byteCount, [&](char* at, int n) {
    std::memcpy(at, s, n);
    s += n;
  });
}

void IOVHandler::AllocInit(int byteCount) {
  TYRN_CHECK(byteCount >= 0);
  const int n = static_cast<int>((static_cast<long long>(byteCount) + kPageSize - 1) / kPageSize);
  iov_ = n == 0 ? nullptr : new iovec[n];
  int left = byteCount;
  for (int i = 0; i < n; ++i) {
    const int len = left < kPageSize ? left : kPageSize;
    iov_[i] = {new char[kPageSize], static_cast<size_t>(len)};
    left -= len;
  }
  niov_ = n;
  totalLen_ = byteCount;
  curOff_ = curIdx_ = curoffInIov_ = 0;
  allocVec_ = true;
}

void IOVHandler::ReleaseMem() {
  if (!allocVec_) return;
  for (int i = 0; i < niov_; ++i) {
    delete[] static_cast<char*>(iov_[i].iov_base);
    iov_[i].iov_base = nullptr;
  }
  delete[] iov_;
  iov_ = nullptr;
  allocVec_ = false;
}

}  // namespace tyrn::fs
