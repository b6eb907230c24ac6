// FixedIOVWriter: an append-only byte stream kept in chunks of one size, so
// that a writer can hand the chunks to the file client as they are. Every
// chunk but the last is full: the stream's offset is the index of the last
// chunk times the chunk size plus that chunk's fill, and the first
// NumVecs() iovecs describe the stream exactly.
//
// The first 32 iovecs live in the object; more move to a heap array that
// doubles. Chunks come from the heap. One thread at a time.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace tyrn::fs {

class FixedIOVWriter {
 public:
  static constexpr int kNumInlineVecs = 32;

  FixedIOVWriter() = default;
  ~FixedIOVWriter() { ReleaseMem(); }
  FixedIOVWriter(const FixedIOVWriter&) = delete;
  FixedIOVWriter& operator=(const FixedIOVWriter&) = delete;

  // An empty stream of `chunkSize`-byte chunks; what was held is freed.
  void Init(uint32_t chunkSize);
  void CopyIn(const void* bytes, size_t n);
  uint64_t CurrentOffset() const {
    return curIdx_ < 0 ? 0 : static_cast<uint64_t>(curIdx_) * allocSz_ + vecs_[curIdx_].iov_len;
  }
  iovec* vecs() { return vecs_; }
  int NumVecs() const { return curIdx_ + 1; }
  uint32_t chunkSize() const { return allocSz_; }

  // Copies the stream from its start, at most `n` bytes, to `dest`; returns
  // the bytes copied.
  size_t CopyOut(void* dest, size_t n) const;
  // Copies `n` bytes from stream offset `offset`; false, with nothing
  // copied, when they pass the stream's end.
  bool ReadAt(uint64_t offset, void* dest, size_t n) const;
  // Frees the chunks and a heap iovec array; the stream is empty.
  void ReleaseMem();

 private:
  void NextChunk();

  uint32_t allocSz_ = 8192;
  iovec inlineVecs_[kNumInlineVecs] = {};
  std::unique_ptr<iovec[]> heapVecs_;
  iovec* vecs_ = inlineVecs_;
  int maxNVecs_ = kNumInlineVecs;
  int curIdx_ = -1;
};

}  // namespace tyrn::fs
