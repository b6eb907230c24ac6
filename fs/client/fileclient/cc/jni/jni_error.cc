// The error-value object: how a native tells Java what failed.
#include <jni.h>

#include <cstdlib>
#include <string>

#include "fs/client/fileclient/cc/jni/fid_text.h"
#include "fs/client/fileclient/cc/jni/jni_common.h"
#include "fs/common/jni/jni_fields.h"
#include "fs/common/jni/jni_scoped.h"
#include "fs/proto/common.pb.h"

namespace tyrn::fs {

namespace {

// "Path has symlinks to another cluster": the walk left the rest of the
// path for the caller to follow there.
constexpr int kCrossClusterLink = 136;

constexpr jni::FieldName kErrorFields[] = {{"error", "I"}, {"fileptr", "J"}};
constexpr jni::FieldName kFidField[] = {{"fid", "Ljava/lang/String;"}};
constexpr jni::FieldName kTrailField[] = {{"trailpath", "Ljava/lang/String;"}};

jni::FieldCache g_errorFields{kErrorFields};
jni::FieldCache g_fidField{kFidField};
jni::FieldCache g_trailField{kTrailField};

void SetString(JNIEnv* env, jni::FieldCache& cache, jobject obj, const char* text) {
  jfieldID scratch[jni::FieldCache::MaxFields];
  const jfieldID* ids = cache.Resolve(env, obj, scratch);
  if (ids == nullptr) return;
  jni::ScopedLocalRef<jstring> s(env, env->NewStringUTF(text));
  if (s.get() == nullptr) {
    env->ExceptionClear();  // out of memory: the native's result still says it failed
    return;
  }
  env->SetObjectField(obj, ids[0], s.get());
}

}  // namespace

void FillErrorAndTrailPath(JNIEnv* env, int error, jobject errorValue, char* trailpath,
                           const FidMsg* fid) {
  if (errorValue != nullptr) {
    if (error != 0) {
      jfieldID scratch[jni::FieldCache::MaxFields];
      if (const jfieldID* ids = g_errorFields.Resolve(env, errorValue, scratch)) {
        env->SetIntField(errorValue, ids[0], std::abs(error));
      }
      if (std::abs(error) == kCrossClusterLink && trailpath != nullptr && trailpath[0] != '\0') {
        SetString(env, g_trailField, errorValue, trailpath);
      }
    }
    if (fid != nullptr) SetString(env, g_fidField, errorValue, FidText(*fid).c_str());
  }
  std::free(trailpath);
}

void FillErrorFilePtr(JNIEnv* env, jobject errorValue, jlong fileptr) {
  if (errorValue == nullptr) return;
  jfieldID scratch[jni::FieldCache::MaxFields];
  if (const jfieldID* ids = g_errorFields.Resolve(env, errorValue, scratch)) {
    env->SetLongField(errorValue, ids[1], fileptr);
  }
}

}  // namespace tyrn::fs
