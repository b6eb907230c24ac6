#include "fs/common/held_memory.h"

#include <algorithm>
#include <array>

#include "fs/common/mutex.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define TYRN_HELD_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define TYRN_HELD_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define TYRN_HELD_POISON(p, n) ((void)(p), (void)(n))
#define TYRN_HELD_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace tyrn::fs {

namespace {

struct Held {
  void* p = nullptr;
  size_t size = 0;
  size_t align = 0;
};

// A ring of the waiting memory, oldest at `first_`.
class HeldQueue {
 public:
  // Queues `h`; returns in *out the one that leaves, if any (p null when
  // none). At most one leaves per call unless the bytes bound is passed.
  size_t Push(const Held& h, std::array<Held, 4>* out) EXCLUDES(mtx_) {
    size_t n = 0;
    MutexLock l(&mtx_);
    if (count_ == kHeldObjects) (*out)[n++] = Pop();
    ring_[(first_ + count_) % kHeldObjects] = h;
    count_++;
    bytes_ += h.size;
    while (bytes_ > kHeldBytes && count_ > 1 && n < out->size()) (*out)[n++] = Pop();
    return n;
  }

 private:
  Held Pop() REQUIRES(mtx_) {
    const Held h = ring_[first_];
    first_ = (first_ + 1) % kHeldObjects;
    count_--;
    bytes_ -= h.size;
    return h;
  }

  Mutex mtx_;
  std::array<Held, kHeldObjects> ring_ GUARDED_BY(mtx_);
  size_t first_ GUARDED_BY(mtx_) = 0;
  size_t count_ GUARDED_BY(mtx_) = 0;
  size_t bytes_ GUARDED_BY(mtx_) = 0;
};

HeldQueue& Queue() {
  static HeldQueue* const q = new HeldQueue;  // never destroyed
  return *q;
}

size_t Alignment(size_t align) { return std::max(align, size_t{__STDCPP_DEFAULT_NEW_ALIGNMENT__}); }

}  // namespace

void* AllocateHeld(size_t size, size_t align) noexcept {
  return ::operator new (size, std::align_val_t{Alignment(align)}, std::nothrow);
}

void MarkUnusable(void* p, size_t n) noexcept { TYRN_HELD_POISON(p, n); }

void MarkUsable(void* p, size_t n) noexcept { TYRN_HELD_UNPOISON(p, n); }

void ReleaseHeld(void* p, size_t size, size_t align) noexcept {
  if (p == nullptr) return;
  // Nothing may read a destroyed handle: a sanitizer build says so at once.
  MarkUnusable(p, size);
  std::array<Held, 4> leaving;
  const size_t n = Queue().Push(Held{p, size, Alignment(align)}, &leaving);
  for (size_t i = 0; i < n; i++) {
    MarkUsable(leaving[i].p, leaving[i].size);
    ::operator delete (leaving[i].p, std::align_val_t{leaving[i].align});
  }
}

}  // namespace tyrn::fs
