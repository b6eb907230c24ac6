// Memory for objects whose addresses a program holds as handles. When such
// an object is destroyed its memory does not go back to the heap at once:
// it waits in a bounded queue, oldest out first, so that the objects made
// next never take the address of one destroyed shortly before, and a handle
// kept past its destroy call names no new object. The queue is never
// destroyed; what waits in it at exit is still reachable.
//
// A class takes part by deriving from HeldMemory (an empty base), which
// gives it and every class derived from it these allocation functions.
#pragma once

#include <cstddef>
#include <new>

namespace tyrn::fs {

// At most this many freed objects, and this many bytes of them, wait.
inline constexpr size_t kHeldObjects = 1024;
inline constexpr size_t kHeldBytes = size_t{1} << 20;

// Null when the heap has nothing.
void* AllocateHeld(size_t size, size_t align) noexcept;
// Queues the memory of a destroyed object; the oldest queued leaves for the
// heap once the queue is over either bound.
void ReleaseHeld(void* p, size_t size, size_t align) noexcept;

// For memory that a pool of its own keeps between two objects: marks `n`
// bytes from `p` as not to be touched until MarkUsable, so that a sanitizer
// build reports any read or write of a destroyed object at once. Nothing
// in other builds.
void MarkUnusable(void* p, size_t n) noexcept;
void MarkUsable(void* p, size_t n) noexcept;

class HeldMemory {
 public:
  static void* operator new(size_t size) { return OrThrow(AllocateHeld(size, kPlain)); }
  static void* operator new(size_t size, std::align_val_t align) {
    return OrThrow(AllocateHeld(size, static_cast<size_t>(align)));
  }
  static void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return AllocateHeld(size, kPlain);
  }
  static void operator delete(void* p, size_t size) noexcept { ReleaseHeld(p, size, kPlain); }
  static void operator delete(void* p, size_t size, std::align_val_t align) noexcept {
    ReleaseHeld(p, size, static_cast<size_t>(align));
  }
  // Only for a constructor that throws after a nothrow new.
  static void operator delete(void* p, const std::nothrow_t&) noexcept {
    ::operator delete (p, std::align_val_t{kPlain});
  }

 private:
  static constexpr size_t kPlain = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
  static void* OrThrow(void* p) {
    if (p == nullptr) throw std::bad_alloc();
    return p;
  }
};

}  // namespace tyrn::fs
