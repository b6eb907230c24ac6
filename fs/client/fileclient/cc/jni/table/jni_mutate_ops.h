// The operation engine's view of a Java increment (TyrnIncrement) and of
// the outcome object of a conditional update. Each adaptor lives on a
// native's stack for one call and owns the local reference it was given.
#pragma once

#include <jni.h>

#include "fs/client/fileclient/cc/jni/table/java_fields.h"
#include "fs/client/fileclient/cc/table/api_common.h"

namespace tyrn::fs {

// An increment: its key, a row constraint the encoder accepts and at
// least one delta. 0 or EINVAL.
int CheckIncrement(JNIEnv* env, jobject inc);

class TyrnJniIncrement final : public ApiCommonIncrement {
 public:
  TyrnJniIncrement(JNIEnv* env, jobject inc);
  ~TyrnJniIncrement() override;
  TyrnJniIncrement(const TyrnJniIncrement&) = delete;
  TyrnJniIncrement& operator=(const TyrnJniIncrement&) = delete;

  void encodeRowConstraintMsg(RowConstraint* out, bool isJson, bool isStream) override;
  int getNumColumns() override { return numColumns; }
  void encodeIncDeltas(IncrementRequest* req) override;
  StringRef* getKey() override;
  void releaseKey(StringRef* key) override;
  // Writes the new values and the timestamp: 0, the last failing cell's
  // status, EPROTO for a reply of another number of cells (nothing
  // written), ENOMEM.
  int processResponse(IncrementResponse* resp) override;

  // Stack adaptors: the caller keeps its reference.
  void forgetObject() { incObj = nullptr; }

 private:
  JNIEnv* jniEnv;
  jobject incObj;
  IncFields incFieldsInfo;
  int numColumns = 0;
};

class TyrnJniUpdateAndGet final : public ApiCommonUpdateAndGet {
 public:
  TyrnJniUpdateAndGet(JNIEnv* env, jobject status);
  ~TyrnJniUpdateAndGet() override;
  TyrnJniUpdateAndGet(const TyrnJniUpdateAndGet&) = delete;
  TyrnJniUpdateAndGet& operator=(const TyrnJniUpdateAndGet&) = delete;

  bool bound() const { return uagFieldsInfo.bound(); }
  void setStatus(int status) override;
  void setConditionSuccess(bool success) override;
  void setUpdateStatus(int status) override { setStatus(status); }
  void setConditionStatus(int status) override { setConditionSuccess(status == 0); }
  // Counts the reply's rows whose condition and update both held; 0.
  int processResponse(UpdateAndGetResponse* resp, int index) override;

  void forgetObject() { uagObj = nullptr; }

 private:
  JNIEnv* jniEnv;
  jobject uagObj;
  UaGFields uagFieldsInfo;
};

}  // namespace tyrn::fs
