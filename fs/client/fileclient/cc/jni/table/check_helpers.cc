#include "fs/client/fileclient/cc/jni/table/check_helpers.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "fs/common/jni/jvm_attach.h"
#include "fs/common/mutex.h"

namespace tyrn::fs {

namespace {

// One call's chunks. The helpers that took the job share it with the
// caller, so that one that a busy machine holds back long after the last
// chunk is done can keep it: the caller waits for chunks, not for helpers.
struct Job {
  const std::function<void(JNIEnv*, int, size_t)>* work;  // used for claimed chunks only
  size_t chunks = 0;
  std::atomic<size_t> next{0};
  std::atomic<size_t> done{0};
  int slots = 0;  // slots handed to helpers; under the helpers' mutex
  // The first exception `work` threw; the chunks after it are skipped.
  std::atomic<bool> failed{false};
  std::exception_ptr error;  // written once, by the thread that set failed

  // Runs chunk c unless an earlier one threw; keeps what it throws.
  void Run(JNIEnv* env, int slot, size_t c) {
    if (failed.load(std::memory_order_acquire)) return;
    try {
      (*work)(env, slot, c);
    } catch (...) {
      if (!failed.exchange(true, std::memory_order_acq_rel)) error = std::current_exception();
    }
  }
};

class Helpers {
 public:
  Helpers(JavaVM* vm, int n) : vm_(vm) {
    for (int i = 0; i < n; i++) {
      try {
        threads_.emplace_back([this] { Main(); });
      } catch (const std::system_error&) {
        break;  // fewer helpers
      }
    }
  }

  // Ends every helper, which leaves the machine as its thread ends, and
  // waits for them: the library is being unloaded. Later calls run their
  // chunks alone.
  void Stop() EXCLUDES(mu_) {
    {
      MutexLock l(&mu_);
      stopping_ = true;
    }
    work_.SignalAll();
    for (std::thread& t : threads_) {
      if (t.joinable()) t.join();
    }
  }

  // Offers the job to the helpers: false when another call's job is out.
  // The helpers are woken with the mutex released, so that the caller is
  // not held back handing it to one of them.
  bool Post(const std::shared_ptr<Job>& job) EXCLUDES(mu_) {
    if (busy_.exchange(true, std::memory_order_acquire)) return false;
    {
      MutexLock l(&mu_);
      if (stopping_) return false;  // busy_ stays set: no job is posted again
      job_ = job;
      generation_++;
    }
    work_.SignalAll();
    return true;
  }

  // Waits until every chunk of the job has run, and withdraws it. The wait
  // is short, so it spins a while on the processor before it sleeps: a
  // sleeper, or a thread that yields, that a loaded machine is slow to run
  // again would hold the call back longer. A helper that takes the job
  // later finds no chunk left.
  void Finish(Job* job) EXCLUDES(mu_) {
    for (int i = 0; i < kSpins && !Done(*job); i++) Pause();
    if (!Done(*job)) {
      MutexLock l(&mu_);
      while (!Done(*job)) done_.Wait(&mu_);
    }
    busy_.store(false, std::memory_order_release);
  }

 private:
  // About a tenth of a millisecond of spinning.
  static constexpr int kSpins = 4000;

  static void Pause() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#else
    std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
  }

  static bool Done(const Job& job) {
    return job.done.load(std::memory_order_acquire) == job.chunks;
  }

  void Main() EXCLUDES(mu_) {
    // A helper that its caller wakes waits for a processor rather than
    // take the caller's: the caller has chunks of its own to check.
    sched_param param{};
    (void)pthread_setschedparam(pthread_self(), SCHED_BATCH, &param);
    jint err = 0;
    JNIEnv* env = jni::AttachedEnv(vm_, &err);
    if (env == nullptr) return;  // the callers do the work
    uint64_t seen = 0;
    for (;;) {
      std::shared_ptr<Job> job;
      int slot = 0;
      {
        MutexLock l(&mu_);
        while (!stopping_ && (job_ == nullptr || generation_ == seen)) work_.Wait(&mu_);
        if (stopping_) return;
        seen = generation_;
        job = job_;
        slot = ++job->slots;
      }
      if (slot >= kMaxCheckSlots) continue;
      for (size_t c; (c = job->next.fetch_add(1, std::memory_order_relaxed)) < job->chunks;) {
        job->Run(env, slot, c);
        if (job->done.fetch_add(1, std::memory_order_acq_rel) + 1 == job->chunks) {
          MutexLock l(&mu_);
          done_.SignalAll();
        }
      }
    }
  }

  JavaVM* const vm_;
  Mutex mu_;
  CondVar work_;
  CondVar done_;
  // The last job offered, kept until the next: helpers take each
  // generation once.
  std::shared_ptr<Job> job_ GUARDED_BY(mu_);
  // A job is out.
  std::atomic<bool> busy_{false};
  uint64_t generation_ GUARDED_BY(mu_) = 0;
  bool stopping_ GUARDED_BY(mu_) = false;
  std::vector<std::thread> threads_;  // set up by the constructor only
};

std::atomic<Helpers*> gHelpers{nullptr};

void StopHelpers() {
  if (Helpers* h = gHelpers.load(std::memory_order_acquire); h != nullptr) h->Stop();
}

// Made at the first call that can use them; never destroyed, as a call may
// still hold them. They run until the library is unloaded (then they end
// and leave the machine) or the process ends. Null on a machine of too few
// cores to share.
Helpers* TheHelpers(JavaVM* vm) {
  static Helpers* helpers = [vm]() -> Helpers* {
    const int cores = static_cast<int>(std::thread::hardware_concurrency());
    const int n = std::min(kMaxCheckSlots - 1, cores / 4);
    if (n <= 0) return nullptr;
    auto* h = new Helpers(vm, n);
    gHelpers.store(h, std::memory_order_release);
    // Without the hook the helpers could not be ended: then none run.
    if (!jni::AtUnload(StopHelpers)) {
      h->Stop();
      return nullptr;
    }
    return h;
  }();
  return helpers;
}

}  // namespace

void RunCheckChunks(JNIEnv* env, JavaVM* vm, size_t chunks,
                    const std::function<void(JNIEnv* e, int slot, size_t chunk)>& work) {
  Helpers* helpers = chunks > 1 && vm != nullptr ? TheHelpers(vm) : nullptr;
  auto job = std::make_shared<Job>();
  job->work = &work;
  job->chunks = chunks;
  const bool shared = helpers != nullptr && helpers->Post(job);
  for (size_t c; (c = job->next.fetch_add(1, std::memory_order_relaxed)) < chunks;) {
    job->Run(env, 0, c);
    job->done.fetch_add(1, std::memory_order_acq_rel);
  }
  if (shared) helpers->Finish(job.get());
  // Every chunk has ended: what `work` refers to may go.
  if (job->failed.load(std::memory_order_acquire)) std::rethrow_exception(job->error);
}

}  // namespace tyrn::fs
