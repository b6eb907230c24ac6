// The Java form of the start-up parameters: the fields of the Java object
// handed to the client-opening natives, read into the plain record.
#pragma once

#include <jni.h>

#include "fs/common/cluster/client_init_params.h"

namespace tyrn::fs {

// Fills every field of `params` that has a Java counterpart from `initObj`
// and clears the two overridden flags. False, with `params` untouched and
// an ERROR trace, when the object is null or its class lacks one of the
// fields; a client open then goes on with the record as it is.
bool ReadJavaInitParams(JNIEnv* env, jobject initObj, FenClientInitParams* params);

}  // namespace tyrn::fs
