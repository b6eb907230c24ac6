// Scoped holders of what a native borrows from the Java machine: local
// references, modified-UTF-8 strings and pinned array elements. Each gives
// back what it holds when it goes out of scope.
//
// For files of natives only; a holder is used on the thread whose JNIEnv
// made it, within one native call.
#pragma once

#include <jni.h>

#include <cstddef>
#include <exception>
#include <new>

namespace tyrn::fs::jni {

// Deletes a local reference at scope end.
template <typename T>
class ScopedLocalRef {
 public:
  ScopedLocalRef(JNIEnv* env, T ref) : env_(env), ref_(ref) {}
  ~ScopedLocalRef() {
    if (ref_ != nullptr) env_->DeleteLocalRef(ref_);
  }
  ScopedLocalRef(const ScopedLocalRef&) = delete;
  ScopedLocalRef& operator=(const ScopedLocalRef&) = delete;

  T get() const { return ref_; }
  // Hands the reference to the caller, who then owns it.
  T release() {
    T r = ref_;
    ref_ = nullptr;
    return r;
  }

 private:
  JNIEnv* env_;
  T ref_;
};

// A Java string as modified UTF-8; a null string gives a null c_str().
class ScopedUtfChars {
 public:
  ScopedUtfChars(JNIEnv* env, jstring s)
      : env_(env), s_(s), chars_(s != nullptr ? env->GetStringUTFChars(s, nullptr) : nullptr) {}
  ~ScopedUtfChars() {
    if (chars_ != nullptr) env_->ReleaseStringUTFChars(s_, chars_);
  }
  ScopedUtfChars(const ScopedUtfChars&) = delete;
  ScopedUtfChars& operator=(const ScopedUtfChars&) = delete;

  const char* c_str() const { return chars_; }
  // A non-null string whose characters could not be read (out of memory).
  bool failed() const { return s_ != nullptr && chars_ == nullptr; }

 private:
  JNIEnv* env_;
  jstring s_;
  const char* chars_;
};

template <typename Array, typename Elem>
struct ArrayOps;

template <>
struct ArrayOps<jbyteArray, jbyte> {
  static jbyte* Get(JNIEnv* e, jbyteArray a) { return e->GetByteArrayElements(a, nullptr); }
  static void Release(JNIEnv* e, jbyteArray a, jbyte* p, jint mode) {
    e->ReleaseByteArrayElements(a, p, mode);
  }
};

template <>
struct ArrayOps<jintArray, jint> {
  static jint* Get(JNIEnv* e, jintArray a) { return e->GetIntArrayElements(a, nullptr); }
  static void Release(JNIEnv* e, jintArray a, jint* p, jint mode) {
    e->ReleaseIntArrayElements(a, p, mode);
  }
};

// The elements of a primitive array, pinned or copied. The release mode
// says whether changes are copied back (CopyBack) or dropped (Abort). A
// null array holds nothing and reports failed().
template <typename Array, typename Elem>
class ScopedArrayElements {
 public:
  enum Release : jint { CopyBack = 0, Abort = JNI_ABORT };

  ScopedArrayElements(JNIEnv* env, Array a, Release mode)
      : env_(env),
        a_(a),
        mode_(mode),
        len_(a != nullptr ? env->GetArrayLength(a) : 0),
        elems_(a != nullptr ? ArrayOps<Array, Elem>::Get(env, a) : nullptr) {}
  ~ScopedArrayElements() {
    if (elems_ != nullptr) ArrayOps<Array, Elem>::Release(env_, a_, elems_, mode_);
  }
  ScopedArrayElements(const ScopedArrayElements&) = delete;
  ScopedArrayElements& operator=(const ScopedArrayElements&) = delete;

  bool failed() const { return elems_ == nullptr; }
  Elem* data() const { return elems_; }
  size_t size() const { return static_cast<size_t>(len_); }

 private:
  JNIEnv* env_;
  Array a_;
  jint mode_;
  jsize len_;
  Elem* elems_;
};

using ScopedByteElements = ScopedArrayElements<jbyteArray, jbyte>;
using ScopedIntElements = ScopedArrayElements<jintArray, jint>;

// Throws a new exception of the named class; false (and nothing thrown but
// the lookup's own error, which is cleared) when the class is missing.
bool ThrowNew(JNIEnv* env, const char* className, const char* message);

// A new byte array holding `len` bytes, or null with the machine's
// OutOfMemoryError pending.
jbyteArray NewByteArray(JNIEnv* env, const void* bytes, size_t len);

// Runs a native's body so that no C++ exception reaches the Java machine:
// one becomes a pending Java error and the native returns onError.
template <typename R, typename F>
R Guarded(JNIEnv* env, R onError, F&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    ThrowNew(env, "java/lang/OutOfMemoryError", "native allocation failed");
  } catch (const std::exception& e) {
    ThrowNew(env, "java/lang/RuntimeException", e.what());
  } catch (...) {
    ThrowNew(env, "java/lang/RuntimeException", "native failure");
  }
  return onError;
}

}  // namespace tyrn::fs::jni
