#include "fs/client/fileclient/cc/jni/table/jni_mutate_ops.h"

#include <cerrno>
#include <vector>

#include "fs/client/fileclient/cc/jni/table/jni_ops.h"
#include "fs/client/fileclient/cc/jni/table/table_natives.h"
#include "fs/common/error_text.h"
#include "fs/common/jni/jni_scoped.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/table_rows.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_TYRN_JNI_INC_H);

namespace tyrn::fs {

int CheckIncrement(JNIEnv* env, jobject inc) {
  IncFields f;
  if (!f.Bind(env, inc)) return EINVAL;
  jni::ScopedLocalRef<jobject> key(env, env->GetObjectField(inc, f[IncField::key]));
  jni::ScopedLocalRef<jlongArray> deltas(
      env, static_cast<jlongArray>(env->GetObjectField(inc, f[IncField::deltas])));
  jni::ScopedLocalRef<jobject> rc(env, env->GetObjectField(inc, f[IncField::rowConstraint]));
  if (key.get() == nullptr || deltas.get() == nullptr || env->GetArrayLength(deltas.get()) < 1 ||
      rc.get() == nullptr) {
    return EINVAL;
  }
  return CheckRowConstraint(env, rc.get(), false);
}

TyrnJniIncrement::TyrnJniIncrement(JNIEnv* env, jobject inc) : jniEnv(env), incObj(inc) {
  incFieldsInfo.Bind(env, inc);
}

TyrnJniIncrement::~TyrnJniIncrement() {
  if (incObj != nullptr) jniEnv->DeleteLocalRef(incObj);
}

void TyrnJniIncrement::encodeRowConstraintMsg(RowConstraint* out, bool isJson, bool isStream) {
  TyrnJniRowConstraint rc(
      jniEnv, jniEnv->GetObjectField(incObj, incFieldsInfo[IncField::rowConstraint]), false);
  rc.encodeRowConstraintMsg(out, isJson, isStream);
  out->set_readallcfs(false);
}

void TyrnJniIncrement::encodeIncDeltas(IncrementRequest* req) {
  jni::ScopedLocalRef<jlongArray> a(jniEnv, static_cast<jlongArray>(jniEnv->GetObjectField(
                                                incObj, incFieldsInfo[IncField::deltas])));
  if (a.get() == nullptr) return;
  numColumns = jniEnv->GetArrayLength(a.get());
  std::vector<jlong> deltas(static_cast<size_t>(numColumns));
  jniEnv->GetLongArrayRegion(a.get(), 0, numColumns, deltas.data());
  for (jlong d : deltas) req->add_amount(d);
}

StringRef* TyrnJniIncrement::getKey() {
  StringRef* key = jniGetKey(jniEnv, incObj, incFieldsInfo[IncField::key]);
  return key != nullptr ? key : new StringRef();
}

void TyrnJniIncrement::releaseKey(StringRef* key) { jniReleaseKey(key); }

int TyrnJniIncrement::processResponse(IncrementResponse* resp) {
  // A reply of another number of cells would be read past its end.
  if (resp->cells_size() != numColumns) {
    TRACE(JniCommon, Err, "Increment reply has %lld cells for %lld deltas",
          static_cast<long long>(resp->cells_size()), static_cast<long long>(numColumns));
    return EPROTO;
  }
  std::vector<jlong> values(static_cast<size_t>(numColumns));
  int err = 0;
  for (int i = 0; i < numColumns; i++) {
    const IncrementResponse::Cell& cell = resp->cells(i);
    if (cell.status() != 0) {
      TRACE(JniCommon, Err, "Error in increment operation for cell %lld",
            static_cast<long long>(i));
      err = ServerStatus(cell.status());
    }
    values[static_cast<size_t>(i)] = cell.newvalue();
  }
  jni::ScopedLocalRef<jlongArray> a(jniEnv, jniEnv->NewLongArray(numColumns));
  if (a.get() == nullptr) {
    jniEnv->ExceptionClear();
    return ENOMEM;
  }
  jniEnv->SetLongArrayRegion(a.get(), 0, numColumns, values.data());
  jniEnv->SetObjectField(incObj, incFieldsInfo[IncField::newValues], a.get());
  jniEnv->SetLongField(incObj, incFieldsInfo[IncField::timestamp], resp->timestamp());
  return err;
}

TyrnJniUpdateAndGet::TyrnJniUpdateAndGet(JNIEnv* env, jobject status)
    : jniEnv(env), uagObj(status) {
  if (status != nullptr) uagFieldsInfo.Bind(env, status);
}

TyrnJniUpdateAndGet::~TyrnJniUpdateAndGet() {
  if (uagObj != nullptr) jniEnv->DeleteLocalRef(uagObj);
}

void TyrnJniUpdateAndGet::setStatus(int status) {
  if (uagObj != nullptr && bound()) {
    jniEnv->SetIntField(uagObj, uagFieldsInfo[UaGField::status], status);
  }
}

void TyrnJniUpdateAndGet::setConditionSuccess(bool success) {
  if (uagObj != nullptr && bound()) {
    jniEnv->SetBooleanField(uagObj, uagFieldsInfo[UaGField::conditionSuccess],
                            success ? JNI_TRUE : JNI_FALSE);
  }
}

int TyrnJniUpdateAndGet::processResponse(UpdateAndGetResponse* resp, int) {
  if (uagObj == nullptr || !bound()) return 0;
  jint ok = 0;
  jint failed = 0;
  for (const UpdateAndGetResponse::Row& r : resp->rows()) {
    if (r.condition_status() == 0 && r.update_status() == 0) {
      ok++;
    } else {
      failed++;
    }
  }
  jniEnv->SetIntField(uagObj, uagFieldsInfo[UaGField::numSuccess], ok);
  jniEnv->SetIntField(uagObj, uagFieldsInfo[UaGField::numFailed], failed);
  return 0;
}

}  // namespace tyrn::fs
