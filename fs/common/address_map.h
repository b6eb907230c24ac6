// A map from object addresses to small entries, in open addressing: adding
// and removing allocate nothing once the table has grown, so that handles
// made and destroyed for every message cost no allocation here. Linear
// probing with deletion by shifting back, so that no tombstones pile up.
// Not thread-safe: its owner locks it. `Entry` is default-constructible and
// copyable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace tyrn::fs {

template <class Entry>
class AddressMap {
 public:
  Entry* Find(const void* key) {
    if (slots_.empty()) return nullptr;
    for (size_t i = Home(key);; i = (i + 1) & mask_) {
      if (slots_[i].key == key) return &slots_[i].entry;
      if (slots_[i].key == nullptr) return nullptr;
    }
  }
  // The entry of `key`, a new default one when it has none.
  Entry& FindOrAdd(const void* key) {
    if (Entry* e = Find(key)) return *e;
    if ((count_ + 1) * 2 > slots_.size()) Grow();
    size_t i = Home(key);
    while (slots_[i].key != nullptr) i = (i + 1) & mask_;
    slots_[i].key = key;
    slots_[i].entry = Entry();
    count_++;
    return slots_[i].entry;
  }
  // Removes the entry that Find or FindOrAdd returned.
  void Erase(Entry* e) {
    auto i = static_cast<size_t>(reinterpret_cast<Slot*>(e) - slots_.data());
    slots_[i] = Slot();
    count_--;
    // Move back every later entry of the run that the hole would hide.
    for (size_t j = (i + 1) & mask_; slots_[j].key != nullptr; j = (j + 1) & mask_) {
      const size_t home = Home(slots_[j].key);
      // Whether home lies cyclically in (i, j]: then the entry stays.
      const bool stays = i <= j ? (i < home && home <= j) : (i < home || home <= j);
      if (stays) continue;
      slots_[i] = slots_[j];
      slots_[j] = Slot();
      i = j;
    }
  }

 private:
  struct Slot {
    // First, so that an entry's address is its slot's.
    Entry entry{};
    const void* key = nullptr;
  };
  static constexpr size_t kMinSlots = 16;

  size_t Home(const void* key) const {
    // Objects are at least 16-byte aligned: the low bits say nothing.
    const uint64_t h = (reinterpret_cast<uintptr_t>(key) >> 4) * 0x9E3779B97F4A7C15ull;
    return static_cast<size_t>(h >> 32) & mask_;
  }
  void Grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? kMinSlots : old.size() * 2, Slot());
    mask_ = slots_.size() - 1;
    for (const Slot& s : old) {
      if (s.key == nullptr) continue;
      size_t i = Home(s.key);
      while (slots_[i].key != nullptr) i = (i + 1) & mask_;
      slots_[i] = s;
    }
  }

  std::vector<Slot> slots_;
  size_t mask_ = 0;
  size_t count_ = 0;
};

// Handles are spread over this many shards by address, so that threads
// making and destroying handles of their own rarely meet on one lock.
inline constexpr size_t kAddressShards = 64;

inline size_t AddressShardOf(const void* key) {
  return (reinterpret_cast<uintptr_t>(key) >> 4) % kAddressShards;
}

}  // namespace tyrn::fs
