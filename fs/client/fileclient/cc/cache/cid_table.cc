#include "fs/client/fileclient/cc/cache/cid_table.h"

#include <utility>

namespace tyrn::fs {

namespace {

constexpr int kInitialBits = 8;

}  // namespace

CidTable::CidTable()
    : slots_(size_t{1} << kInitialBits), mask_(slots_.size() - 1), shift_(64 - kInitialBits) {}

CidEntry* CidTable::Find(uint32_t cid) {
  for (size_t i = Slot(cid);; i = (i + 1) & mask_) {
    CidEntry& e = slots_[i];
    if (e.cid == cid) return &e;
    if (e.cid == 0) return nullptr;
  }
}

CidEntry* CidTable::FindOrInsert(uint32_t cid) {
  if (CidEntry* e = Find(cid)) return e;
  // At most four fifths full: probes stay short and the table small.
  if ((size_ + 1) * 5 > slots_.size() * 4) Grow();
  size_t i = Slot(cid);
  while (slots_[i].cid != 0) i = (i + 1) & mask_;
  slots_[i] = CidEntry{};
  slots_[i].cid = cid;
  size_++;
  return &slots_[i];
}

void CidTable::Erase(uint32_t cid) {
  size_t i = Slot(cid);
  while (slots_[i].cid != cid) {
    if (slots_[i].cid == 0) return;
    i = (i + 1) & mask_;
  }
  // Shift later members of the probe run back into the hole.
  for (size_t j = (i + 1) & mask_; slots_[j].cid != 0; j = (j + 1) & mask_) {
    size_t home = Slot(slots_[j].cid);
    bool between = i <= j ? (i < home && home <= j) : (i < home || home <= j);
    if (between) continue;
    slots_[i] = slots_[j];
    i = j;
  }
  slots_[i] = CidEntry{};
  size_--;
}

void CidTable::Grow() {
  std::vector<CidEntry> old = std::exchange(slots_, std::vector<CidEntry>(slots_.size() * 2));
  mask_ = slots_.size() - 1;
  shift_--;
  for (const CidEntry& e : old) {
    if (e.cid == 0) continue;
    size_t i = Slot(e.cid);
    while (slots_[i].cid != 0) i = (i + 1) & mask_;
    slots_[i] = e;
  }
}

}  // namespace tyrn::fs
