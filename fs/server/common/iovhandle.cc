#include "fs/server/common/iovhandle.h"

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "fs/common/check.h"

namespace tyrn::fs {

void IOVHandler::Wrap(iovec* iov, int niov, int totalLen) {
  TYRN_CHECK(niov >= 0 && totalLen >= 0);
  ReleaseMem();
  iov_ = iov;
  niov_ = niov;
  totalLen_ = totalLen;
  allocVec_ = false;
  curOff_ = curIdx_ = curoffInIov_ = 0;
}

int IOVHandler::RoomAtCursor(int want) const {
  TYRN_CHECK(curIdx_ < niov_);
  const size_t room = iov_[curIdx_].iov_len - static_cast<size_t>(curoffInIov_);
  return room < static_cast<size_t>(want) ? static_cast<int>(room) : want;
}

void IOVHandler::Advance(int n) {
  curOff_ += n;
  curoffInIov_ += n;
  if (static_cast<size_t>(curoffInIov_) == iov_[curIdx_].iov_len) {
    ++curIdx_;
    curoffInIov_ = 0;
  }
}

void IOVHandler::SeekToOffset(int offset) {
  TYRN_CHECK(offset >= 0 && offset < totalLen_);
  curOff_ = curIdx_ = curoffInIov_ = 0;
  while (curOff_ < offset) Advance(RoomAtCursor(offset - curOff_));
}

// In 64 bits, so that no range overflows the check.
void IOVHandler::SeekForRange(int64_t offset, int64_t byteCount) {
  TYRN_CHECK(offset >= 0 && byteCount >= 0);
  TYRN_CHECK(offset + byteCount <= totalLen_);
  if (offset != curOff_) SeekToOffset(static_cast<int>(offset));
}

int IOVHandler::Map(int offset, int byteCount, std::span<iovec> out, int* outCount) {
  *outCount = 0;
  if (byteCount == 0) {
    TYRN_CHECK(offset >= 0 && offset <= totalLen_);
    return 0;
  }
  SeekForRange(offset, byteCount);
  while (byteCount > 0) {
    const int take = RoomAtCursor(byteCount);
    if (take > 0) {
      if (static_cast<size_t>(*outCount) == out.size()) return E2BIG;
      out[*outCount] = {static_cast<char*>(iov_[curIdx_].iov_base) + curoffInIov_,
                        static_cast<size_t>(take)};
      ++*outCount;
    }
    Advance(take);
    byteCount -= take;
  }
  return 0;
}

template <class Piece>
void IOVHandler::CopyRange(int byteCount, int offset, Piece&& piece) {
  if (byteCount == 0) {
    TYRN_CHECK(offset >= 0 && offset <= totalLen_);
    return;
  }
  SeekForRange(offset, byteCount);
  for (int done = 0; done < byteCount;) {
    const int take = RoomAtCursor(byteCount - done);
    piece(static_cast<char*>(iov_[curIdx_].iov_base) + curoffInIov_, done, take);
    Advance(take);
    done += take;
  }
}

void IOVHandler::CopyOut(void* dst, int byteCount, int offset) {
  char* to = static_cast<char*>(dst);
  CopyRange(byteCount, offset, [to](char* at, int done, int n) {
    std::memcpy(to + done, at, static_cast<size_t>(n));
  });
}

void IOVHandler::CopyIn(const void* src, int byteCount, int offset) {
  const char* from = static_cast<const char*>(src);
  CopyRange(byteCount, offset, [from](char* at, int done, int n) {
    std::memcpy(at, from + done, static_cast<size_t>(n));
  });
}

void IOVHandler::AllocInit(int byteCount) {
  TYRN_CHECK(byteCount >= 0);
  ReleaseMem();
  const int64_t n = (int64_t{byteCount} + kPageSize - 1) / kPageSize;
  iov_ = new iovec[static_cast<size_t>(n)];
  int64_t left = byteCount;
  for (int64_t i = 0; i < n; ++i, left -= kPageSize) {
    iov_[i] = {new char[kPageSize], static_cast<size_t>(left < kPageSize ? left : kPageSize)};
  }
  niov_ = static_cast<int>(n);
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
