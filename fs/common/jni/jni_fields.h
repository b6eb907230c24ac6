// The process's cache of Java field ids: a table of fields of one class,
// looked up together on first use and kept for good. Either every field of
// the table is found or none is kept, so a later call tries again.
//
// For files of natives only. Any thread may call Resolve; the ids are
// written once under a lock and read without one afterwards.
#pragma once

#include <jni.h>

#include <atomic>
#include <cstddef>
#include <span>

#include "fs/common/mutex.h"

namespace tyrn::fs::jni {

struct FieldName {
  const char* name;
  const char* signature;
};

class FieldCache {
 public:
  static constexpr size_t MaxFields = 16;

  explicit constexpr FieldCache(std::span<const FieldName> fields) : fields_(fields) {}
  FieldCache(const FieldCache&) = delete;
  FieldCache& operator=(const FieldCache&) = delete;

  // The ids for obj's class, looked up the first time. When the cached
  // class is not obj's (nor one of its bases), the ids of obj's own class
  // are looked up into `scratch` and returned, uncached. Null when a field
  // is missing; the lookup's NoSuchFieldError is cleared.
  const jfieldID* Resolve(JNIEnv* env, jobject obj, jfieldID (&scratch)[MaxFields]) EXCLUDES(mtx_);
  // The cached class (a global reference) and its ids, once a lookup
  // succeeded; null before.
  jclass CachedClass() const { return ready_.load(std::memory_order_acquire) ? cls_ : nullptr; }
  const jfieldID* CachedIds() const {
    return ready_.load(std::memory_order_acquire) ? ids_ : nullptr;
  }

 private:
  // Looks up every field of cls into ids; false when one is missing.
  bool Lookup(JNIEnv* env, jclass cls, jfieldID* ids) const;

  std::span<const FieldName> fields_;
  Mutex mtx_;
  // cls_ and ids_ are written once under mtx_ before ready_ is set, and only
  // read after it is.
  std::atomic<bool> ready_{false};
  jclass cls_ = nullptr;  // a global reference, kept for good
  jfieldID ids_[MaxFields] = {};
};

}  // namespace tyrn::fs::jni
