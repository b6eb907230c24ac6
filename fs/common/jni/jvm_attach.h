// The one place where the library meets the Java machine as a whole: it
// keeps the machine that loaded it (JNI_OnLoad), and lets the library's own
// threads (the RPC thread, dispatch threads) join it.
//
// A library thread joins as a daemon, so that it never keeps the machine
// from exiting, and stays attached until it ends; a per-thread guard then
// detaches it. Only the JavaVM is kept: a JNIEnv belongs to one thread and
// is fetched again for each use.
#pragma once

#include <jni.h>

namespace tyrn::fs::jni {

// The machine that loaded the library, or null when no machine did.
JavaVM* LoadingJvm();

// The calling thread's environment, attaching the thread to `vm` as a
// daemon when it is not attached yet. Null, with the attach error in
// *error, when that fails.
JNIEnv* AttachedEnv(JavaVM* vm, jint* error);

// What a library thread that cannot go on without Java does: its
// environment, attached as above, or the process ends after a line on
// standard error (status noJvmStatus without a machine, attachStatus when
// attaching fails).
JNIEnv* AttachedEnvOrExit(JavaVM* vm, int noJvmStatus, int attachStatus);

// Has `fn` run when the machine unloads the library (JNI_OnUnload), after
// the functions added later than it: a layer that attached threads of its
// own ends and detaches them there. At most kMaxUnloadHooks functions;
// false when they are taken.
constexpr int kMaxUnloadHooks = 8;
bool AtUnload(void (*fn)());

}  // namespace tyrn::fs::jni
