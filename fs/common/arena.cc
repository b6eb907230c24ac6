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
  if (bytes <= kLargeRequest && bytes <= static_cast<size_t>(blockSize_)) {
    // The free rest of the current block is abandoned.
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
