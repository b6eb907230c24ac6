// Memory for the short-lived data of one operation (a table request, a JSON
// document, a batch of stream records). Allocation bumps a pointer through
// blocks of at most 4096 bytes; nothing is freed singly, and FreeMem() or the
// destructor frees everything at once.
//
// An arena made with Growth::kGeometric, for data of no foreseeable size
// that comes again and again (the rows of one fetch), doubles its blocks
// from 4096 bytes up to kMaxGrownBlock, and Rewind() keeps its largest
// block for the next use: once it has grown to what one use takes, it asks
// the allocator for nothing more.
//
// An arena belongs to one thread at a time and takes no lock. Memory it hands
// out stays valid until FreeMem() or destruction. Block memory comes from the
// general allocator, whose std::bad_alloc reaches the caller; so does a single
// request of 2 GiB or more.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace tyrn::fs {

// Process-wide accounting of live arenas and their bytes, per kind of use.
// Counted only while a host program has switched MemDebugEnabled on; nothing
// in the library does.
struct ArenaDbg {
  enum Id : int32_t {
    TagMisc = 0,
    TagPut = 1,
    TagLogWriter = 2,
    TagMemIndex = 3,
    TagBucketRec = 4,
    TagSpill = 5,
    TagPrefetchScanner = 6,
    TagColSet = 7,
    TagValueCache = 8,
    TagSpillGet = 9,
    TagSpillScan = 10,
    TagVardel = 11,
    TagMax = 12,
  };
  static constexpr const char* Names[TagMax + 1] = {
      "TagMisc",       "TagPut",      "TagLogWriter",       "TagMemIndex",
      "TagBucketRec",  "TagSpill",    "TagPrefetchScanner", "TagColSet",
      "TagValueCache", "TagSpillGet", "TagSpillScan",       "TagVardel",
      "TagMax"};

  static inline std::atomic<bool> MemDebugEnabled{false};
  // Live arenas and bytes of their blocks, one counter per tag below TagMax.
  static inline std::atomic<int64_t> AllocCnt[TagMax] = {};
  static inline std::atomic<int64_t> AllocByteCnt[TagMax] = {};
};

class Arena {
 public:
  static constexpr int32_t kMaxBlockSize = 4096;
  static constexpr int32_t kMaxGrownBlock = 1 << 20;
  // Requests above this size get a block of their own, so that they never
  // waste the rest of the current block; a growing arena's threshold is a
  // quarter of its current block.
  static constexpr size_t kLargeRequest = 1024;

  enum class Growth { kFixed, kGeometric };

  Arena() : Arena(ArenaDbg::TagMisc, kMaxBlockSize) {}
  explicit Arena(ArenaDbg::Id tag) : Arena(tag, kMaxBlockSize) {}
  // A block size above 4096 is taken as 4096.
  Arena(ArenaDbg::Id tag, int32_t blockSize);
  Arena(ArenaDbg::Id tag, Growth growth);
  ~Arena();
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;

  // `bytes` of unaligned memory; null for 0 bytes.
  char* Allocate(size_t bytes) {
    if (bytes == 0) return nullptr;
    if (bytes <= allocBytesLeft_) {
      char* result = allocPtr_;
      allocPtr_ += bytes;
      allocBytesLeft_ -= bytes;
      return result;
    }
    return AllocateFallback(bytes);
  }

  // `bytes` of memory aligned to 8; null for 0 bytes.
  char* AllocateAligned(size_t bytes) {
    if (bytes == 0) return nullptr;
    size_t misalign = reinterpret_cast<uintptr_t>(allocPtr_) & (kAlign - 1);
    size_t padding = misalign == 0 ? 0 : kAlign - misalign;
    if (bytes <= allocBytesLeft_ && padding <= allocBytesLeft_ - bytes) {
      char* result = allocPtr_ + padding;
      allocPtr_ = result + bytes;
      allocBytesLeft_ -= padding + bytes;
      return result;
    }
    return AllocateFallback(bytes);
  }

  // Frees every block. The arena is empty and usable again, with blocks of
  // 4096 bytes whatever size it was built with.
  void FreeMem();
  // Everything handed out is given up, but the largest block stays, for
  // the allocations that come next; the other blocks are freed.
  void Rewind();

  Arena* getNext() const { return next_; }
  void setNext(Arena* next) { next_ = next; }

  // Bytes of all blocks held.
  size_t blocksMemSz() const { return blocksMemSz_; }
  int32_t blockSize() const { return blockSize_; }
  ArenaDbg::Id tag() const { return tag_; }

 private:
  static constexpr size_t kAlign = 8;
  // Header of a block; the block's memory follows it, aligned to 16.
  struct alignas(16) Block {
    Block* prev;  // the block allocated before this one
    int32_t len;
  };

  char* AllocateFallback(size_t bytes);
  char* AllocateNewBlock(size_t size);
  void ResetState();

  Block* blocks_;  // newest first
  int32_t blockSize_;
  Growth growth_ = Growth::kFixed;
  ArenaDbg::Id tag_;
  size_t blocksMemSz_;
  char* allocPtr_;
  size_t allocBytesLeft_;
  Arena* next_;
};

}  // namespace tyrn::fs
