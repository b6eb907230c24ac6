#include "fs/common/jni/jvm_attach.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "fs/common/export.h"
#include "fs/common/jni/jvm_env.h"
#include "fs/common/jni/jvm_of_env.h"

namespace tyrn::fs::jni {

namespace {

// One machine per process; never cleared.
constinit std::atomic<JavaVM*> g_jvm{nullptr};

constexpr jint kJniVersion = JNI_VERSION_1_8;

// Detaches a thread that AttachedEnv attached, when the thread ends.
class AttachGuard {
 public:
  AttachGuard() = default;
  AttachGuard(const AttachGuard&) = delete;
  AttachGuard& operator=(const AttachGuard&) = delete;
  ~AttachGuard() {
    if (vm_ != nullptr) vm_->DetachCurrentThread();
  }
  void Attached(JavaVM* vm) { vm_ = vm; }

 private:
  JavaVM* vm_ = nullptr;
};

thread_local AttachGuard t_attach;

// The cryptography library probes the processor while it loads, and puts
// the SIGILL handler back with signal(), which drops the handler's flags and
// mask. The machine handles SIGILL and SIGSEGV with one handler, so when
// SIGILL's is that handler, it gets SIGSEGV's flags and mask back.
void RestoreSigillAction() {
  struct sigaction segv {};
  struct sigaction ill {};
  if (sigaction(SIGSEGV, nullptr, &segv) != 0 || sigaction(SIGILL, nullptr, &ill) != 0) return;
  if ((segv.sa_flags & SA_SIGINFO) == 0 || ill.sa_sigaction != segv.sa_sigaction) return;
  if (ill.sa_flags != segv.sa_flags) sigaction(SIGILL, &segv, nullptr);
}

// What runs at JNI_OnUnload; slots are taken once and never given back.
std::atomic<void (*)()> g_unloadHooks[kMaxUnloadHooks];
std::atomic<int> g_unloadHookCount{0};

}  // namespace

bool AtUnload(void (*fn)()) {
  const int slot = g_unloadHookCount.fetch_add(1, std::memory_order_acq_rel);
  if (slot >= kMaxUnloadHooks) return false;
  g_unloadHooks[slot].store(fn, std::memory_order_release);
  return true;
}

JavaVM* LoadingJvm() { return g_jvm.load(std::memory_order_acquire); }

JavaVM* JvmOfEnv(JNIEnv* env) {
  if (env == nullptr) return nullptr;
  JavaVM* vm = nullptr;
  return env->GetJavaVM(&vm) == JNI_OK ? vm : nullptr;
}

JNIEnv* AttachedEnv(JavaVM* vm, jint* error) {
  void* env = nullptr;
  jint r = vm->GetEnv(&env, kJniVersion);
  if (r == JNI_OK) return static_cast<JNIEnv*>(env);
  if (r == JNI_EDETACHED) {
    JavaVMAttachArgs args{kJniVersion, const_cast<char*>("tyrn-rpc"), nullptr};
    r = vm->AttachCurrentThreadAsDaemon(&env, &args);
    if (r == JNI_OK) {
      t_attach.Attached(vm);
      return static_cast<JNIEnv*>(env);
    }
  }
  *error = r;
  return nullptr;
}

bool JvmLoaded() { return LoadingJvm() != nullptr; }

JNIEnv* AttachAsDaemon(int* error) {
  JavaVM* vm = LoadingJvm();
  if (vm == nullptr) {
    *error = JNI_ERR;
    return nullptr;
  }
  void* env = nullptr;
  jint r = vm->AttachCurrentThreadAsDaemon(&env, nullptr);
  if (r != JNI_OK) {
    *error = r;
    return nullptr;
  }
  t_attach.Attached(vm);
  return static_cast<JNIEnv*>(env);
}

JNIEnv* AttachedEnvOrExit(JavaVM* vm, int noJvmStatus, int attachStatus) {
  if (vm == nullptr) {
    std::fprintf(stderr, "****Cannot retrieve JVM, error %d\n", JNI_ERR);
    std::_Exit(noJvmStatus);
  }
  jint err = JNI_OK;
  JNIEnv* env = AttachedEnv(vm, &err);
  if (env == nullptr) {
    std::fprintf(stderr, "****Cannot attach thread to JVM, error %d\n", err);
    std::_Exit(attachStatus);
  }
  return env;
}

}  // namespace tyrn::fs::jni

// Keeps the machine for the library's own threads; the library never
// links one.
extern "C" TYRN_EXPORT jint JNICALL JNI_OnLoad(JavaVM* vm, void* /*reserved*/) {
  tyrn::fs::jni::g_jvm.store(vm, std::memory_order_release);
  tyrn::fs::jni::RestoreSigillAction();
  return tyrn::fs::jni::kJniVersion;
}

// The library is going: the threads of the library that joined the machine
// end and leave it first, the latest hook first.
extern "C" TYRN_EXPORT void JNICALL JNI_OnUnload(JavaVM* /*vm*/, void* /*reserved*/) {
  using namespace tyrn::fs::jni;
  const int n = std::min(g_unloadHookCount.load(std::memory_order_acquire), kMaxUnloadHooks);
  for (int i = n - 1; i >= 0; i--) {
    if (void (*fn)() = g_unloadHooks[i].load(std::memory_order_acquire); fn != nullptr) fn();
  }
}
