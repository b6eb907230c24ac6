// Where a native keeps the native copies of the Java puts of one call: their
// keys, counts and cells, read once from Java by the put's check and used by
// its encoder, so that a flusher encodes without calling into Java. Filled on
// the caller's thread during the call and only read after it. Each put that
// points into it holds a reference; the native holds one for the call, and
// whoever drops the last gives it back (PutArena::Release), on whichever
// thread. An arena on a native's stack keeps the native's reference to the
// end and is reused row after row with Reset.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tyrn::fs {

class PutArena {
 public:
  PutArena() = default;
  PutArena(const PutArena&) = delete;
  PutArena& operator=(const PutArena&) = delete;

  // An arena for one call, holding the caller's reference: one given back
  // earlier when there is one, so that its blocks are warm. Null when
  // memory cannot be had.
  static PutArena* Take();
  // Drops a reference; at the last one the arena (made by Take) is kept
  // for a later call, or freed.
  static void Release(PutArena* arena);

  // Room for n items of T, aligned for T; null when memory cannot be had.
  template <typename T>
  T* Allocate(size_t n) {
    return static_cast<T*>(Bytes(n * sizeof(T), alignof(T)));
  }
  // n bytes aligned to `align` (a power of two, at most that of any
  // scalar); null when memory cannot be had.
  void* Bytes(size_t n, size_t align = 1) {
    const size_t skip = (align - reinterpret_cast<uintptr_t>(cur_) % align) % align;
    if (cur_ != nullptr && left_ >= skip && left_ - skip >= n) {
      void* at = cur_ + skip;
      cur_ += skip + n;
      left_ -= skip + n;
      return at;
    }
    return Grow(n);
  }
  // Forgets what was allocated, keeping blocks for the next use. Only while
  // no put points into the arena.
  void Reset();

  void Ref() { refs_.fetch_add(1, std::memory_order_relaxed); }

 private:
  // Most calls fit a few blocks; a larger item gets a block of its own.
  static constexpr size_t kBlock = size_t{64} << 10;
  // Blocks a reset keeps: a call of more gives the rest back.
  static constexpr size_t kKeptBlocks = 16;

  void* Grow(size_t n);

  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t nextBlock_ = 0;  // the first block not yet in use
  std::vector<std::unique_ptr<char[]>> large_;
  char* cur_ = nullptr;
  size_t left_ = 0;
  // The native's reference is the first.
  std::atomic<int> refs_{1};
};

}  // namespace tyrn::fs
