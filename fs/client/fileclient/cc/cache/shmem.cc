#include "fs/client/fileclient/cc/cache/shmem.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstdio>

#include "fs/client/fileclient/cc/cache/user_groups.h"
#include "fs/common/error_text.h"

namespace tyrn::fs {

namespace {

void* const kAttachFailed = reinterpret_cast<void*>(-1);

// Prints why the pool could not be made and returns `err`.
int Fail(const char* what, int err) {
  fprintf(stderr, "shmem: %s, error: %s(%d)\n", what, STRERROR(err), err);
  return err;
}

// Lets the group of the local file server attach the segment, where that
// group exists; the segment stays its owner's alone otherwise.
void OpenToFileServerGroup(int shmid, const char* group) {
  gid_t gid;
  if (FindGid(group, &gid) != 0) return;
  shmid_ds ds;
  if (shmctl(shmid, IPC_STAT, &ds) != 0) {
    Fail("could not read the page pool's permissions", errno);
    return;
  }
  ds.shm_perm.gid = gid;
  ds.shm_perm.mode = Shmem::kGroupMode;
  if (shmctl(shmid, IPC_SET, &ds) != 0) {
    Fail("could not open the page pool to the file server's group", errno);
  }
}

}  // namespace

Shmem::~Shmem() {
  if (base_ != nullptr) shmdt(base_);
}

int Shmem::Init(int numTotalPages, int numRAPages, const char* group) {
  if (numTotalPages <= 0) return 0;
  if (numRAPages < 0 || numRAPages > numTotalPages) {
    fprintf(stderr, "shmem: a read-ahead share of %d pages does not fit a pool of %d pages\n",
            numRAPages, numTotalPages);
    return EINVAL;
  }
  MutexLock l(&mtx_);
  if (base_ != nullptr) return Fail("the page pool exists already", EBUSY);

  size_t bytes = static_cast<size_t>(numTotalPages) * kPageSize;
  int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | kOwnerMode);
  if (id < 0) return Fail("could not create the page pool's segment", errno);
  void* addr = shmat(id, nullptr, 0);
  if (addr == kAttachFailed) {
    int err = errno;
    shmctl(id, IPC_RMID, nullptr);
    return Fail("could not attach the page pool's segment", err);
  }
  OpenToFileServerGroup(id, group);
  // A file server may still attach a segment marked for removal; the mark
  // makes it go with its last user, even when this process dies.
  if (shmctl(id, IPC_RMID, nullptr) != 0) {
    int err = errno;
    shmdt(addr);
    return Fail("could not mark the page pool's segment for removal", err);
  }

  base_ = static_cast<uint8_t*>(addr);
  shmid_ = id;
  numTotalPages_ = numTotalPages;
  numRAPages_ = numRAPages;
  availRAPages_.store(numRAPages, std::memory_order_relaxed);
  // Pushed from the end, so that the first page is handed out first.
  for (int i = numTotalPages - 1; i >= 0; i--) Push(base_ + static_cast<size_t>(i) * kPageSize);
  return 0;
}

bool Shmem::AllocIov(std::span<iovec> iov) {
  MutexLock l(&mtx_);
  for (size_t i = 0; i < iov.size(); i++) {
    void* page = Pop();
    if (page == nullptr) {
      // All or nothing: the pages taken go back in the order they left.
      while (i-- > 0) {
        Push(iov[i].iov_base);
        iov[i].iov_base = nullptr;
      }
      return false;
    }
    iov[i].iov_base = page;
    iov[i].iov_len = kPageSize;
  }
  return true;
}

void Shmem::FreeIov(std::span<iovec> iov) {
  MutexLock l(&mtx_);
  for (iovec& v : iov) {
    if (v.iov_base == nullptr) break;
    Push(v.iov_base);
    v.iov_base = nullptr;
  }
}

void* Shmem::AllocPage(bool forReadAhead) {
  MutexLock l(&mtx_);
  if (forReadAhead && availRAPages_.load(std::memory_order_relaxed) <= 0) return nullptr;
  void* page = Pop();
  if (page != nullptr && forReadAhead) availRAPages_.fetch_sub(1, std::memory_order_relaxed);
  return page;
}

void Shmem::FreePage(void* page, bool forReadAhead) {
  MutexLock l(&mtx_);
  Push(page);
  if (forReadAhead) availRAPages_.fetch_add(1, std::memory_order_relaxed);
}

void* Shmem::Pop() {
  FreePageLink* page = avail_;
  if (page != nullptr) avail_ = page->next;
  return page;
}

void Shmem::Push(void* page) {
  auto* link = static_cast<FreePageLink*>(page);
  link->next = avail_;
  avail_ = link;
}

Shmem* ProcessShmem() {
  static auto* pool = new Shmem;  // never destroyed: threads may still use pages at exit
  return pool;
}

}  // namespace tyrn::fs
