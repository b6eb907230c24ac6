#include "fs/common/jni/jni_fields.h"

#include "fs/common/jni/jni_scoped.h"

namespace tyrn::fs::jni {

bool FieldCache::Lookup(JNIEnv* env, jclass cls, jfieldID* ids) const {
  for (size_t i = 0; i < specs_.size(); i++) {
    ids[i] = env->GetFieldID(cls, specs_[i].name, specs_[i].signature);
    if (ids[i] == nullptr) {
      env->ExceptionClear();
      return false;
    }
  }
  return true;
}

const jfieldID* FieldCache::Resolve(JNIEnv* env, jobject obj, jfieldID (&scratch)[MaxFields]) {
  if (obj == nullptr || specs_.size() > MaxFields) return nullptr;
  if (!ready_.load(std::memory_order_acquire)) {
    MutexLock l(&mtx_);
    if (!ready_.load(std::memory_order_relaxed)) {
      ScopedLocalRef<jclass> cls(env, env->GetObjectClass(obj));
      if (!Lookup(env, cls.get(), ids_)) return nullptr;
      cls_ = static_cast<jclass>(env->NewGlobalRef(cls.get()));
      if (cls_ == nullptr) return nullptr;
      ready_.store(true, std::memory_order_release);
      return ids_;
    }
  }
  if (env->IsInstanceOf(obj, cls_)) return ids_;
  ScopedLocalRef<jclass> cls(env, env->GetObjectClass(obj));
  return Lookup(env, cls.get(), scratch) ? scratch : nullptr;
}

}  // namespace tyrn::fs::jni
