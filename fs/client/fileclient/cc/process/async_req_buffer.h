// A function run on a write-queue flusher (WriteQueue::ScheduleAsyncRequest)
// that the scheduling caller may wait for. The job holds two references,
// the queue's and the caller's; whichever Free comes last destroys it, so
// the caller may let go before the job has run. A caller that would only
// wait for a job no flusher has started may withdraw it and do the work
// itself.
#pragma once

#include "fs/client/fileclient/cc/process/write_buffer.h"
#include "fs/common/mutex.h"

namespace tyrn::fs {

// A job: the flusher's Java environment (null when the process has no Java
// machine), the caller's argument and 0.
typedef void CallbackFuncWithEnv(JNIEnv* env, void* arg, int err);

// Attaches a write-queue flusher to the Java machine as a daemon thread when
// the process has one and `*env` is still empty. A thread that cannot attach
// ends the process ("Failed to attach to JVM, error N" on standard error,
// exit status 1): it would run Java callbacks without an environment.
void AttachFlusherToJvm(JNIEnv** env);

class AsyncReqBuffer final : public WriteBuffer {
 public:
  static constexpr int kType = 3;

  AsyncReqBuffer(CallbackFuncWithEnv* fn, void* arg);

  // Attaches the flusher to the Java machine when the process has one and
  // the slot is still empty, runs the job and wakes its waiters. A thread
  // that cannot attach ends the process. Always 0.
  int FlushWrite(JNIEnv** env) override EXCLUDES(mtx_);
  // Drops one reference; the last one destroys the job.
  void Free(JNIEnv* env) override EXCLUDES(refLock_);
  // Returns once the job has run or was withdrawn.
  void WaitOnCompletion() EXCLUDES(mtx_);
  // True when no flusher has started the job: it then never runs (its
  // flusher only drops its reference) and its waiters return at once.
  // False once it has started.
  bool Withdraw() EXCLUDES(mtx_);

 private:
  ~AsyncReqBuffer() = default;

  CallbackFuncWithEnv* const reqFn_;
  void* const reqArg_;
  Mutex mtx_;
  CondVar cv_;
  bool done_ GUARDED_BY(mtx_) = false;
  bool started_ GUARDED_BY(mtx_) = false;
  // Apart from mtx_, so that a waiter and the flusher never need both.
  Mutex refLock_;
  int numRefs_ GUARDED_BY(refLock_) = 2;
};

}  // namespace tyrn::fs
