#include "fs/client/fileclient/cc/process/async_req_buffer.h"

#include <cstdio>
#include <cstdlib>

namespace tyrn::fs {

namespace {

constexpr int kAttachFailedStatus = 1;

}  // namespace

void AttachFlusherToJvm(JNIEnv** env) {
  if (*env != nullptr || !jni::JvmLoaded()) return;
  int err = 0;
  *env = jni::AttachAsDaemon(&err);
  if (*env == nullptr) {
    std::fprintf(stderr, "Failed to attach to JVM, error %d\n", err);
    std::_Exit(kAttachFailedStatus);
  }
}

AsyncReqBuffer::AsyncReqBuffer(CallbackFuncWithEnv* fn, void* arg)
    : WriteBuffer(kType), reqFn_(fn), reqArg_(arg) {}

int AsyncReqBuffer::FlushWrite(JNIEnv** env) {
  {
    MutexLock l(&mtx_);
    // Withdrawn: its caller did the work, and its argument may be gone.
    if (done_) return 0;
    started_ = true;
  }
  AttachFlusherToJvm(env);
  reqFn_(*env, reqArg_, 0);
  MutexLock l(&mtx_);
  done_ = true;
  cv_.SignalAll();
  return 0;
}

void AsyncReqBuffer::Free(JNIEnv* /*env*/) {
  bool last;
  {
    MutexLock l(&refLock_);
    last = --numRefs_ == 0;
  }
  if (last) delete this;
}

bool AsyncReqBuffer::Withdraw() {
  MutexLock l(&mtx_);
  if (started_ || done_) return false;
  done_ = true;
  cv_.SignalAll();
  return true;
}

void AsyncReqBuffer::WaitOnCompletion() {
  MutexLock l(&mtx_);
  while (!done_) cv_.Wait(&mtx_);
}

}  // namespace tyrn::fs
