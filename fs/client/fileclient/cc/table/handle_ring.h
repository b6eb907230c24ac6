// A first-in, first-out queue of pointers in one ring that keeps its room:
// it grows (doubling) only when full and never gives room back, so that a
// queue that has held n entries queues up to n again without allocating.
// Not thread-safe: its owner locks.
#pragma once

#include <cstddef>
#include <vector>

namespace tyrn::fs {

template <class T>
class PointerRing {
 public:
  bool empty() const { return size_ == 0; }
  size_t size() const { return size_; }
  T* front() const { return slots_[head_]; }
  void push_back(T* p) {
    if (size_ == slots_.size()) grow();
    slots_[(head_ + size_) % slots_.size()] = p;
    size_++;
  }
  void pop_front() {
    head_ = (head_ + 1) % slots_.size();
    size_--;
  }

 private:
  static constexpr size_t kFirstRoom = 64;

  void grow() {
    std::vector<T*> bigger(slots_.empty() ? kFirstRoom : 2 * slots_.size());
    for (size_t i = 0; i < size_; i++) bigger[i] = slots_[(head_ + i) % slots_.size()];
    slots_.swap(bigger);
    head_ = 0;
  }

  std::vector<T*> slots_;
  size_t head_ = 0;
  size_t size_ = 0;
};

}  // namespace tyrn::fs
