// A growable array of I/O vectors that owns their buffers: eight vectors are
// held inside the object, and more grow the array by eight at a time. Clear()
// frees the buffers and keeps the array for reuse. Not thread-safe.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <memory>
#include <span>

namespace tyrn::fs {

class IovArray {
 public:
  static constexpr int32_t kInlineIovs = 8;
  static constexpr int32_t kGrowth = 8;

  IovArray() = default;
  ~IovArray();
  IovArray(const IovArray&) = delete;
  IovArray& operator=(const IovArray&) = delete;

  // Appends a vector with a new buffer of `len` bytes.
  void AddIov(int len);
  // Frees every vector's buffer; the count drops to 0, the capacity stays.
  void Clear();

  // Hands the buffer of vector `i` to the caller and leaves that vector
  // empty (null base, length 0).
  std::unique_ptr<char[]> TakeBuffer(int i);

  iovec* iovs() { return iovs_; }
  int niovs() const { return niovs_; }
  int capacity() const { return nallocIovs_; }
  std::span<iovec> vectors() { return {iovs_, static_cast<size_t>(niovs_)}; }

 private:
  iovec inlineIovs_[kInlineIovs] = {};
  iovec* iovs_ = inlineIovs_;
  int32_t nallocIovs_ = kInlineIovs;
  int32_t niovs_ = 0;
};

}  // namespace tyrn::fs
