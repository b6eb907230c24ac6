// The Java machine as code outside the natives sees it: without jni.h, for
// library threads that run work which may call into Java (the write queue's
// flushers).
#pragma once

// As jni.h declares them for C++, so that both headers may be included.
struct JNIEnv_;
typedef JNIEnv_ JNIEnv;

namespace tyrn::fs::jni {

// Whether a Java machine loaded the library.
bool JvmLoaded();

// Attaches the calling thread to the machine that loaded the library as a
// daemon, without thread arguments, and gives its environment; the thread
// is detached when it ends. Null, with the attach error in *error, when
// that fails or no machine loaded the library.
JNIEnv* AttachAsDaemon(int* error);

}  // namespace tyrn::fs::jni
