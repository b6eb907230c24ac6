// The level-control segment and the flusher thread of a trace object.
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <system_error>

#include "fs/common/clock.h"
#include "fs/common/error_text.h"
#include "fs/common/trace/control_segment.h"
#include "fs/common/trace/flusher_state.h"

namespace tyrn::fs {

namespace {

// Only this user (and the administrator) may read or change the levels of
// the process; the segment is never one that someone else made.
constexpr int kSegmentMode = 0600;
constexpr char kSegmentOp[] = "createFileClientShm";
constexpr int kCreateLine = 1522;
constexpr int kAttachLine = 1530;

template <class T>
std::atomic_ref<T> Shared(T& field) {
  return std::atomic_ref<T>(field);
}

}  // namespace

void GTrace::CreateControlSegment() {
  key_t key = static_cast<key_t>(getpid());
  int id = shmget(key, debuglevel_t::kSegmentSize, IPC_CREAT | IPC_EXCL | kSegmentMode);
  if (id < 0) {
    fprintf(stderr, "%s(%d): Shmget failed for key %d, errno %d . Retrying with IPC_PRIVATE..\n",
            kSegmentOp, kCreateLine, static_cast<int>(key), errno);
    id = shmget(IPC_PRIVATE, debuglevel_t::kSegmentSize, IPC_CREAT | kSegmentMode);
  }
  if (id < 0) return;
  void* addr = shmat(id, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) {
    fprintf(stderr, "%s(%d): Could not attach to shared memory id %d,  errno %d\n", kSegmentOp,
            kAttachLine, id, errno);
    shmctl(id, IPC_RMID, nullptr);
    return;
  }
  // Stays usable while attached and disappears when the process ends.
  shmctl(id, IPC_RMID, nullptr);
  shmid = id;
  debugShm = static_cast<debuglevel_t*>(addr);
  Shared(debugShm->modifyDebug).store(false);
  for (int32_t& request : debugShm->setLevel) Shared(request).store(debuglevel_t::kNoRequest);
}

void GTrace::ReleaseControlSegment() {
  if (debugShm != nullptr) shmdt(debugShm);
  debugShm = nullptr;
  shmid = -1;
}

void GTrace::ServiceControlSegment() {
  debuglevel_t* shm = debugShm;
  if (shm == nullptr || !Shared(shm->modifyDebug).load(std::memory_order_acquire)) return;
  if (Shared(shm->isPut).load(std::memory_order_acquire)) {
    for (int i = 0; i <= debuglevel_t::kAllModules; i++) {
      int32_t v = Shared(shm->setLevel[i]).load();
      if (v < 0 || v > debuglevel_t::kDefaultLevel) continue;  // left in place
      int first = i == debuglevel_t::kAllModules ? 0 : i;
      int last = i == debuglevel_t::kAllModules ? Module::Total - 1 : i;
      for (int m = first; m <= last; m++) {
        traceLevel[m].store(v == debuglevel_t::kDefaultLevel ? ModuleInfo[m].defaultLevel : v);
      }
      Shared(shm->setLevel[i]).store(debuglevel_t::kNoRequest);
    }
    Shared(shm->isPut).store(false);
  }
  for (int m = 0; m < Module::Total; m++) Shared(shm->traceLevel[m]).store(traceLevel[m].load());
  Shared(shm->modifyDebug).store(false, std::memory_order_release);
}

void GTrace::StartFlusher() {
  flusher_ = std::make_unique<Flusher>();
  try {
    flusher_->thread = std::thread([this] { FlusherThread(); });
  } catch (const std::system_error& e) {
    // Tracing goes on: entries still come out when a buffer fills or an
    // ERROR is traced. Without the flusher nobody serves the segment.
    int err = e.code().value();
    fprintf(stderr, "Failed to start the trace flusher thread: %s(%d)\n", STRERROR(err), err);
    flusher_.reset();
    ReleaseControlSegment();
  }
}

void GTrace::StopFlusher() {
  if (flusher_ == nullptr) return;
  shutdown_ = true;
  flusher_->sleeper.Interrupt();
  if (flusher_->thread.joinable()) flusher_->thread.join();
  flusher_.reset();
}

void GTrace::FlusherThread() {
  if (debugShm != nullptr) {
    for (int m = 0; m < Module::Total; m++) {
      Shared(debugShm->traceLevel[m]).store(traceLevel[m].load());
    }
  }
  while (!shutdown_) {
    ServiceControlSegment();
    DumpAll();
    {
      MutexLock l(&flusher_->mu);
      flusher_->rounds++;
      flusher_->roundDone.SignalAll();
    }
    Clock::Get()->SleepFor(&flusher_->sleeper, kFlushIntervalMicros);
  }
}

uint64_t GTrace::flusherRounds() const {
  if (flusher_ == nullptr) return 0;
  MutexLock l(&flusher_->mu);
  return flusher_->rounds;
}

void GTrace::WaitForFlusherRounds(uint64_t n) {
  if (flusher_ == nullptr) return;
  MutexLock l(&flusher_->mu);
  while (flusher_->rounds < n) flusher_->roundDone.Wait(&flusher_->mu);
}

}  // namespace tyrn::fs
