// The one place where library threads join the Java machine. Natives
// remember the machine that called them; a library thread (the RPC thread)
// that must make Java objects then attaches to it as a daemon, so that it
// never keeps the machine from exiting, and stays attached.
//
// Keeps the JavaVM only: a JNIEnv belongs to one thread and is fetched
// again for each use.
#pragma once

#include <jni.h>

namespace tyrn::fs::jni {

// Remembers env's machine for later attaching; cheap once remembered.
void RememberJvm(JNIEnv* env);
// The calling thread's environment, attaching it as a daemon thread when it
// is not attached yet. Null, after a line on standard error, when no
// machine is known or attaching fails.
JNIEnv* CurrentThreadEnv();

}  // namespace tyrn::fs::jni
