// The one Java machine of the bench process, started on first use with the
// bench classes, and the registration of natives on its classes: the
// natives under test run from the library's objects linked into the bench.
#pragma once

#include <jni.h>

#include <vector>

namespace tyrn::bench {

// The machine's environment on the calling (main) thread; the process ends
// when it cannot be started.
JNIEnv* BenchJvm();

// Registers `methods` on the class `cls`; the process ends when that fails.
void RegisterNativesOn(JNIEnv* env, const char* cls, std::vector<JNINativeMethod> methods);

}  // namespace tyrn::bench
