#include "fs/common/jni/jni_scoped.h"

#include <limits>

namespace tyrn::fs::jni {

bool ThrowNew(JNIEnv* env, const char* className, const char* message) {
  ScopedLocalRef<jclass> cls(env, env->FindClass(className));
  if (cls.get() == nullptr) {
    env->ExceptionClear();  // NoClassDefFoundError of the lookup
    return false;
  }
  return env->ThrowNew(cls.get(), message) == 0;
}

jbyteArray NewByteArray(JNIEnv* env, const void* bytes, size_t len) {
  if (len > static_cast<size_t>(std::numeric_limits<jsize>::max())) {
    ThrowNew(env, "java/lang/OutOfMemoryError", "reply too large for a Java array");
    return nullptr;
  }
  jsize n = static_cast<jsize>(len);
  jbyteArray a = env->NewByteArray(n);
  if (a != nullptr && n > 0) env->SetByteArrayRegion(a, 0, n, static_cast<const jbyte*>(bytes));
  return a;
}

}  // namespace tyrn::fs::jni
