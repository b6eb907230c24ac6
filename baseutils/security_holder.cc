#include "baseutils/security_holder.h"

#include <atomic>
#include <cstdio>

#include "fs/common/jni/jni_scoped.h"
#include "fs/common/mutex.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_JNI_COMMON_CC);

namespace tyrn::fs {

namespace {

constexpr const char* kHolderClass = "com/tyrn/security/JNISecurity$MutableErr";

std::atomic<jclass> g_holderClass{nullptr};

// SetValue of the first holder's class, which is kept (a global reference)
// so that a holder of another class is never called through it.
Mutex g_setValueMtx;
jclass g_setValueClass = nullptr;
std::atomic<jmethodID> g_setValue{nullptr};

}  // namespace

int SecurityCacheAndRefClasses(JNIEnv* env) {
  if (g_holderClass.load(std::memory_order_acquire) != nullptr) return 0;
  jni::ScopedLocalRef<jclass> local(env, env->FindClass(kHolderClass));
  if (local.get() == nullptr) {
    TRACE(JniCommon, Err, "Could not find Key class %s", kHolderClass);
    return 1;
  }
  auto global = static_cast<jclass>(env->NewGlobalRef(local.get()));
  if (global == nullptr) {
    TRACE(JniCommon, Err, "Could not get global ref for class %s", kHolderClass);
    return 1;
  }
  g_holderClass.store(global, std::memory_order_release);
  return 0;
}

void SecurityUnRefClasses(JNIEnv* env) {
  if (jclass c = g_holderClass.exchange(nullptr, std::memory_order_acq_rel)) {
    env->DeleteGlobalRef(c);
  }
}

void SetMutableInt(JNIEnv* env, jobject holder, int value) {
  if (holder == nullptr) return;
  jmethodID id = g_setValue.load(std::memory_order_acquire);
  if (id == nullptr) {
    MutexLock lock(&g_setValueMtx);
    id = g_setValue.load(std::memory_order_relaxed);
    if (id == nullptr) {
      jni::ScopedLocalRef<jclass> cls(env, env->GetObjectClass(holder));
      id = env->GetMethodID(cls.get(), "SetValue", "(I)V");
      if (id == nullptr) {
        env->ExceptionClear();
        TRACE(JniCommon, Err, "Could not find JNI methodid for mutableIntSerValue method");
        std::fputs("Could not find JNI methodid for mutableIntSerValue method\n", stderr);
        return;
      }
      g_setValueClass = static_cast<jclass>(env->NewGlobalRef(cls.get()));
      if (g_setValueClass == nullptr) return;
      g_setValue.store(id, std::memory_order_release);
    }
  }
  if (!env->IsInstanceOf(holder, g_setValueClass)) {
    TRACE(JniCommon, Err, "Could not find JNI methodid for mutableIntSerValue method");
    return;
  }
  env->CallVoidMethod(holder, id, static_cast<jint>(value));
}

}  // namespace tyrn::fs
