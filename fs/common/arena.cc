#include "fs/common/arena.h"

#include <algorithm>
#include <limits>
#include <new>

#include "fs/common/check.h"

namespace tyrn::fs {

namespace {

void Count(std::atomic<int64_t>* counters, ArenaDbg::Id tag, int64_t delta) {
  if (ArenaDbg::MemDebugEnabled.load(std::memory_order_relaxed) && tag < ArenaDbg::TagMax) {
    counters[tag].fetch_add(delta, std::memory_order_relaxed);
  }
}

}  // namespace

Arena::Arena(ArenaDbg::Id tag, int32_t blockSize) : tag_(tag), next_(nullptr) {
  ResetState();
  blockSize_ = std::clamp(blockSize, 0, kMaxBlockSize);
  Count(ArenaDbg::AllocCnt, tag_, 1);
}

Arena::Arena(ArenaDbg::Id tag, Growth growth) : Arena(tag, kMaxBlockSize) { growth_ = growth; }

Arena::~Arena() {
  FreeMem();
  Count(ArenaDbg::AllocCnt, tag_, -1);
  tag_ = ArenaDbg::TagMax;
}

void Arena::ResetState() {
  blocks_ = nullptr;
  blockSize_ = kMaxBlockSize;
  blocksMemSz_ = 0;
  allocPtr_ = nullptr;
  allocBytesLeft_ = 0;
}

char* Arena::AllocateFallback(size_t bytes) {
  // A growing arena's next block is twice as large as its last.
  int32_t next = blockSize_;
  if (growth_ == Growth::kGeometric && blocks_ != nullptr && blockSize_ < kMaxGrownBlock) {
    next = blockSize_ * 2;
  }
  const size_t large =
      growth_ == Growth::kGeometric ? static_cast<size_t>(next) / 4 : kLargeRequest;
  if (bytes <= large && bytes <= static_cast<size_t>(next)) {
    // The free rest of the current block is abandoned.
    blockSize_ = next;
    char* block = AllocateNewBlock(blockSize_);
    allocPtr_ = block + bytes;
    allocBytesLeft_ = blockSize_ - bytes;
    return block;
  }
  // A block of its own; the current block stays current for small requests.
  return AllocateNewBlock(bytes);
}

char* Arena::AllocateNewBlock(size_t size) {
  // Block lengths are 32-bit numbers.
  if (size > static_cast<size_t>(std::numeric_limits<int32_t>::max())) throw std::bad_alloc();
  auto* block = static_cast<Block*>(::operator new(sizeof(Block) + size));
  block->prev = blocks_;
  block->len = static_cast<int32_t>(size);
  blocks_ = block;
  blocksMemSz_ += size;
  Count(ArenaDbg::AllocByteCnt, tag_, static_cast<int64_t>(size));
  return reinterpret_cast<char*>(block + 1);
}

void Arena::Rewind() {
  Block* largest = nullptr;
  for (Block* b = blocks_; b != nullptr; b = b->prev) {
    if (largest == nullptr || b->len > largest->len) largest = b;
  }
  if (largest == nullptr) return;
  size_t freedBytes = 0;
  for (Block* b = blocks_; b != nullptr;) {
    Block* prev = b->prev;
    if (b != largest) {
      freedBytes += static_cast<size_t>(b->len);
      ::operator delete(b);
    }
    b = prev;
  }
  Count(ArenaDbg::AllocByteCnt, tag_, -static_cast<int64_t>(freedBytes));
  largest->prev = nullptr;
  blocks_ = largest;
  blocksMemSz_ = static_cast<size_t>(largest->len);
  // A growing arena's next blocks grow from the size of the one it kept.
  if (growth_ == Growth::kGeometric && largest->len > blockSize_) {
    blockSize_ = std::min(largest->len, kMaxGrownBlock);
  }
  allocPtr_ = reinterpret_cast<char*>(largest + 1);
  allocBytesLeft_ = static_cast<size_t>(largest->len);
}

void Arena::FreeMem() {
  size_t freedBytes = 0;
  for (Block* b = blocks_; b != nullptr;) {
    Block* prev = b->prev;
    freedBytes += static_cast<size_t>(b->len);
    ::operator delete(b);
    b = prev;
  }
  TYRN_CHECK(freedBytes == blocksMemSz_);
  Count(ArenaDbg::AllocByteCnt, tag_, -static_cast<int64_t>(blocksMemSz_));
  ResetState();
}

}  // namespace tyrn::fs
