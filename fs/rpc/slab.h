// Free lists of engine records, one slab per kind and dispatcher instance.
//
// The RPC thread takes and returns the same few kinds of small records again
// and again (connection and authentication work areas, retired session-key
// holders, scratch buffers). A slab keeps freed records on a free list for
// reuse, up to about 1 MiB of them; beyond that, freed records go back to the
// heap. A slab belongs to the thread that created it and takes no lock: only
// that thread may allocate from it, free into it or shrink it.
#pragma once

#include <cstdint>
#include <string_view>

#include "fs/rpc/rpc_assert.h"

namespace tyrn::fs {

class BaseSlab {
 public:
  static constexpr int kMaxFreeBytes = 1 << 20;
  static constexpr int kNameLen = 80;

  BaseSlab(const BaseSlab&) = delete;
  BaseSlab& operator=(const BaseSlab&) = delete;

  // Frees every record on the free list.
  virtual void Shrink() = 0;

  int maxFreeCount() const { return maxFreeCount_; }
  int activeCount() const { return activeCount_; }
  int availCount() const { return availCount_; }
  int objSize() const { return objSize_; }
  const char* name() const { return objName_; }
  int instance() const { return iid_; }
  // The next slab created by the same thread.
  BaseSlab* next() const { return next_; }

  // The newest slab created by the thread of (instance, queue); only that
  // thread may walk the list.
  static BaseSlab* SlabsOf(int instanceId, int qid);

 protected:
  // Names the slab "<groupName>.<instance>" and links it into the calling
  // thread's list. `size` is the bytes one free record holds (record and
  // whatever it owns); it must not be 0.
  BaseSlab(std::string_view groupName, int instanceId, int size);
  virtual ~BaseSlab();

  BaseSlab* next_ = nullptr;
  int maxFreeCount_ = 0;
  int activeCount_ = 0;
  int availCount_ = 0;
  int16_t iid_ = 0;
  int16_t qid_ = 0;
  int objSize_ = 0;
  char objName_[kNameLen] = {};

 private:
  void SetSize(int size);
};

// A slab of records of type T, whose member `Link` links free records. A
// record taken from the free list keeps the state it was freed with: the
// caller resets what it needs.
template <class T, T* T::*Link = &T::next>
class Slab final : public BaseSlab {
 public:
  Slab(std::string_view groupName, int instanceId, int size = sizeof(T))
      : BaseSlab(groupName, instanceId, size) {}
  ~Slab() override { Shrink(); }

  // A free record, or a new one built from `args`.
  template <class... Args>
  T* Alloc(Args&&... args) {
    T* t = availp_;
    if (t != nullptr) {
      availp_ = t->*Link;
      t->*Link = nullptr;
      availCount_--;
    } else {
      t = new T(static_cast<Args&&>(args)...);
    }
    activeCount_++;
    return t;
  }

  // Gives a record taken with Alloc back.
  void Free(T* t) {
    // Records are the engine's own, each given back once.
    RPC_ASSERT(activeCount_ > 0);
    activeCount_--;
    if (availCount_ < maxFreeCount_) {
      t->*Link = availp_;
      availp_ = t;
      availCount_++;
      return;
    }
    delete t;
  }

  void Shrink() override {
    while (availp_ != nullptr) {
      T* t = availp_;
      availp_ = t->*Link;
      availCount_--;
      delete t;
    }
  }

 private:
  T* availp_ = nullptr;
};

}  // namespace tyrn::fs
