// The process's shared page pool: one System V segment cut into 8192-byte
// pages, into which a file server on the same node can deliver read data and
// from which it can take written data directly. Pages are handed out and
// taken back as a stack (the last page given back is the first handed out);
// a free page holds the address of the next free one in its first 8 bytes.
//
// A share of the pool may be given to read-ahead: `availRAPages()` says how
// many more pages read-ahead may hold now. It caps read-ahead's use and
// reserves nothing; other pages come from the same free list.
//
// The segment holds file data, so only its owner and the group "tyrn" (that
// of the local file server) may attach it, or its owner alone where the
// group does not exist. It is marked for removal as soon as it is attached,
// so it goes away with its last user, at the latest when the process ends.
//
// The process object is ProcessShmem(), set up once by the process start;
// after Init every method may be called from any thread.
#pragma once

#include <sys/uio.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "fs/common/mutex.h"

namespace tyrn::fs {

class Shmem {
 public:
  static constexpr size_t kPageSize = 8192;
  // The group whose members (the local file server) may attach the segment.
  static constexpr const char* kGroupName = "tyrn";
  static constexpr unsigned kGroupMode = 0660;
  static constexpr unsigned kOwnerMode = 0600;

  Shmem() = default;
  // Detaches the segment; the process object is never destroyed.
  ~Shmem();
  Shmem(const Shmem&) = delete;
  Shmem& operator=(const Shmem&) = delete;

  // Creates the segment of `numTotalPages` pages, `numRAPages` of which
  // read-ahead may hold; nothing when `numTotalPages` is 0 or less. Members
  // of `group` may attach it too. 0, or an error number after a message on
  // standard error: EINVAL for a read-ahead share outside 0..numTotalPages,
  // EBUSY when the pool exists already, or the system's error.
  int Init(int numTotalPages, int numRAPages, const char* group = kGroupName) EXCLUDES(mtx_);

  // Gives every vector a page and a length of 8192, all or nothing: false,
  // with every base cleared, when the pool has fewer free pages.
  bool AllocIov(std::span<iovec> iov) EXCLUDES(mtx_);
  // Gives back the page of each vector and clears its base, stopping at the
  // first vector without a page.
  void FreeIov(std::span<iovec> iov) EXCLUDES(mtx_);

  // One page, or null when the pool is empty or, for read-ahead, when
  // read-ahead holds its whole share.
  void* AllocPage(bool forReadAhead) EXCLUDES(mtx_);
  // Gives back a page of AllocPage, saying again whether it was taken for
  // read-ahead.
  void FreePage(void* page, bool forReadAhead) EXCLUDES(mtx_);

  bool initialized() const { return base_ != nullptr; }
  uint8_t* base() const { return base_; }
  size_t sizeBytes() const { return static_cast<size_t>(numTotalPages_) * kPageSize; }
  int shmid() const { return shmid_; }
  int numTotalPages() const { return numTotalPages_; }
  int numRAPages() const { return numRAPages_; }
  // Read without the lock: a snapshot.
  int availRAPages() const { return availRAPages_.load(std::memory_order_relaxed); }
  // The index of the pool page at `addr`.
  uint32_t PageIndex(const void* addr) const {
    return static_cast<uint32_t>((static_cast<const uint8_t*>(addr) - base_) / kPageSize);
  }

 private:
  struct FreePageLink {
    FreePageLink* next;
  };

  void* Pop() REQUIRES(mtx_);
  void Push(void* page) REQUIRES(mtx_);

  // Set by Init before the pool is shared, then constant.
  uint8_t* base_ = nullptr;
  int shmid_ = -1;
  int numTotalPages_ = 0;
  int numRAPages_ = 0;

  Mutex mtx_;
  FreePageLink* avail_ GUARDED_BY(mtx_) = nullptr;
  // Changed only under mtx_.
  std::atomic<int> availRAPages_{0};
};

// The process's page pool; never destroyed.
Shmem* ProcessShmem();

}  // namespace tyrn::fs
