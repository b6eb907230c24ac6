// A cursor over an array of iovecs that together hold one byte string of
// totalLen_ bytes: maps any byte range onto iovec entries without copying,
// copies ranges out of or into the iovecs, and can own an array of 8 KiB
// pages. It remembers its position, so that consecutive ranges are served
// without walking from the start. One thread at a time; no locks.
//
// A user that wraps an existing array sets iov_, niov_, totalLen_ (the bytes
// in use) and leaves the cursor at 0; AllocInit builds an owned array.
// Positions are signed 32-bit values: a string holds at most 2^31 - 1 bytes.
#pragma once

#include <sys/uio.h>

#include "fs/common/check.h"

namespace tyrn::fs {

struct IOVHandler {
  static constexpr int kPageSize = 8192;

  // Positions the cursor; offset must be below totalLen_.
  void SeekToOffset(int offset);
  // Views of bytes [offset, offset + byteCount) into out[0..*outCount): 0,
  // or E2BIG when outMax entries do not suffice (the entries written so far
  // stay).
  int Map(int offset, int byteCount, iovec* out, int outMax, int* outCount);
  void CopyOut(void* dst, int byteCount, int offset);
  void CopyIn(const void* src, int byteCount, int offset);
  // An owned array of pages for byteCount bytes, all full but the last.
  void AllocInit(int byteCount);
  // Frees an owned array; nothing for a wrapped one.
  void ReleaseMem();

  iovec* iov_ = nullptr;
  int niov_ = 0;
  int totalLen_ = 0;
  bool allocVec_ = false;
  int curOff_ = 0;
  int curIdx_ = 0;
  int curoffInIov_ = 0;

 private:
  // Range check and seek shared by Map and the copies.
  void Position(int offset, int byteCount);
  // Bytes left in the iovec under the cursor.
  int Room() const { return static_cast<int>(iov_[curIdx_].iov_len) - curoffInIov_; }
  void Advance(int n);
  // Positions the cursor at `offset` and hands each piece of the next
  // `byteCount` bytes to `piece(address, length)`, advancing past it.
  template <class Piece>
  void Walk(int offset, int byteCount, Piece&& piece);
};

template <class Piece>
void IOVHandler::Walk(int offset, int byteCount, Piece&& piece) {
  Position(offset, byteCount);
  while (byteCount > 0) {
    TYRN_CHECK(curIdx_ < niov_);
    const int room = Room();
    const int take = byteCount < room ? byteCount : room;
    if (take == 0) {
      curIdx_++;
      curoffInIov_ = 0;
      continue;
    }
    piece(static_cast<char*>(iov_[curIdx_].iov_base) + curoffInIov_, take);
    byteCount -= take;
    Advance(take);
  }
}

}  // namespace tyrn::fs
