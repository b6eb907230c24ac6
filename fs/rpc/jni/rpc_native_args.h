// How the RPC natives read their Java arguments: 16-bit numbers and the
// handles of bindings and call contexts. For the files of RpcNative only.
#pragma once

#include <jni.h>

#include <cstdint>

#include "fs/common/jni/jni_scoped.h"

namespace tyrn::fs {

class RpcBinding;
class RpcCallContext;

// Ports, program and procedure numbers: the engine takes 16 bits.
inline uint16_t Low16(jint v) { return static_cast<uint16_t>(v & 0xffff); }

inline constexpr const char* kIllegalArgument = "java/lang/IllegalArgumentException";
inline constexpr const char* kNullPointer = "java/lang/NullPointerException";

// A handle is the object's address. A zero handle (what a failed binding
// native returns) throws IllegalArgumentException and gives null.
template <typename T>
T* FromHandle(JNIEnv* env, jlong handle, const char* what) {
  if (handle == 0) {
    jni::ThrowNew(env, kIllegalArgument, what);
    return nullptr;
  }
  return reinterpret_cast<T*>(static_cast<uintptr_t>(handle));
}

inline RpcBinding* BindingOf(JNIEnv* env, jlong handle) {
  return FromHandle<RpcBinding>(env, handle, "no binding");
}

template <typename T>
jlong ToHandle(T* p) {
  return static_cast<jlong>(reinterpret_cast<uintptr_t>(p));
}

}  // namespace tyrn::fs
