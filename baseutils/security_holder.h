// The error holder of the security natives (JNISecurity.MutableErr): the
// class held for the process with the file-system classes, and the setting
// of its value. For files of natives only.
#pragma once

#include <jni.h>

namespace tyrn::fs {

// Holds the holder class: 0, or 1 when it is missing (its lookup error is
// left pending for the caller, who returns at once).
int SecurityCacheAndRefClasses(JNIEnv* env);
void SecurityUnRefClasses(JNIEnv* env);

// Calls holder.SetValue(value). A holder whose class lacks the method is
// traced and left alone; a null holder is left alone.
void SetMutableInt(JNIEnv* env, jobject holder, int value);

}  // namespace tyrn::fs
