// IOVHandler: a cursor over an array of iovecs that together hold one byte
// string of totalLen_ bytes. It maps a byte range of that string onto iovec
// entries without copying, copies a range out or in, and can own an array of
// 8 KiB pages. The cursor stays where the last request ended, so a run of
// consecutive ranges costs only the iovecs they touch.
//
// Invariant: curOff_ is the lengths of the iovecs before curIdx_ plus
// curoffInIov_; a position on the boundary of two iovecs is held as the
// start of the later one.
//
// Positions and lengths are 32-bit; ranges are checked in 64 bits, so no
// request can overflow them. A range beyond the string, a negative count, a
// seek not below totalLen_ or iovecs that hold fewer bytes than totalLen_ is
// a programming error of the caller and stops the process: callers bound
// what they ask for. A request of 0 bytes inside the string does nothing.
//
// One thread at a time; no locks.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <span>

namespace tyrn::fs {

class IOVHandler {
 public:
  static constexpr int kPageSize = 8192;

  IOVHandler() = default;
  IOVHandler(const IOVHandler&) = delete;
  IOVHandler& operator=(const IOVHandler&) = delete;
  ~IOVHandler() { ReleaseMem(); }

  // Serves the first `totalLen` bytes held by the caller's `niov` iovecs,
  // which must outlive the handler's use of them. An owned array is released.
  void Wrap(iovec* iov, int niov, int totalLen);

  void SeekToOffset(int offset);

  // Maps [offset, offset + byteCount) onto entries of `out`; *outCount gets
  // the entries written. 0, or E2BIG when `out` is too small: the entries
  // written so far stay, and the cursor stands at the first byte not mapped.
  int Map(int offset, int byteCount, std::span<iovec> out, int* outCount);

  void CopyOut(void* dst, int byteCount, int offset);
  void CopyIn(const void* src, int byteCount, int offset);

  // Owns a new array of ceil(byteCount / 8192) pages, all full but the last,
  // holding byteCount bytes; the cursor is at 0. An owned array is released.
  void AllocInit(int byteCount);
  // Frees an owned array and its pages; a wrapped array is left alone.
  void ReleaseMem();

  iovec* iov_ = nullptr;
  int niov_ = 0;
  int totalLen_ = 0;
  bool allocVec_ = false;
  int curOff_ = 0;
  int curIdx_ = 0;
  int curoffInIov_ = 0;

 private:
  // Checks the range and moves the cursor to `offset`.
  void SeekForRange(int64_t offset, int64_t byteCount);
  // Bytes left in the iovec under the cursor, at most `want`.
  int RoomAtCursor(int want) const;
  void Advance(int n);
  template <class Piece>
  void CopyRange(int byteCount, int offset, Piece&& piece);
};

}  // namespace tyrn::fs
