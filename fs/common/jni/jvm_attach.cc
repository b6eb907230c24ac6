#include "fs/common/jni/jvm_attach.h"

#include <atomic>
#include <cstdio>

namespace tyrn::fs::jni {

namespace {

// One machine per process; never cleared.
std::atomic<JavaVM*> g_jvm{nullptr};

}  // namespace

void RememberJvm(JNIEnv* env) {
  if (g_jvm.load(std::memory_order_acquire) != nullptr) return;
  JavaVM* vm = nullptr;
  if (env->GetJavaVM(&vm) == JNI_OK) g_jvm.store(vm, std::memory_order_release);
}

JNIEnv* CurrentThreadEnv() {
  JavaVM* vm = g_jvm.load(std::memory_order_acquire);
  if (vm == nullptr) {
    std::fprintf(stderr, "****Cannot retrieve JVM, error %d\n", JNI_ERR);
    return nullptr;
  }
  void* env = nullptr;
  jint r = vm->GetEnv(&env, JNI_VERSION_1_8);
  if (r == JNI_OK) return static_cast<JNIEnv*>(env);
  if (r == JNI_EDETACHED) {
    JavaVMAttachArgs args{JNI_VERSION_1_8, const_cast<char*>("tyrn-rpc"), nullptr};
    r = vm->AttachCurrentThreadAsDaemon(&env, &args);
    if (r == JNI_OK) return static_cast<JNIEnv*>(env);
  }
  std::fprintf(stderr, "****Cannot attach thread to JVM, error %d\n", r);
  return nullptr;
}

}  // namespace tyrn::fs::jni
