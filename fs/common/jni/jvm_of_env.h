// The Java machine of a JNI environment, for code that keeps the machine
// but must not include jni.h (the process start).
#pragma once

// As jni.h declares them for C++, so that both headers may be included.
struct JNIEnv_;
typedef JNIEnv_ JNIEnv;
struct JavaVM_;
typedef JavaVM_ JavaVM;

namespace tyrn::fs::jni {

// The machine that `env` belongs to; null for a null `env` or when the
// machine cannot be had.
JavaVM* JvmOfEnv(JNIEnv* env);

}  // namespace tyrn::fs::jni
