// The operation engine's view of the Java read objects: a row constraint
// (TyrnRowConstraint), a get (TyrnGet), a scan (TyrnScan), an increment
// (TyrnIncrement) and the outcome of a conditional update. Each adaptor
// lives for one native call on its thread and owns the local reference it
// was given. The natives check the objects (CheckRowConstraint and the
// checks below) before the engine reads them, so the adaptors read what
// was found sound.
#pragma once

#include <jni.h>

#include "fs/client/fileclient/cc/jni/table/java_fields.h"
#include "fs/client/fileclient/cc/table/api_common.h"

namespace tyrn::fs {

// A row constraint object as the encoder reads it: counts that are not
// negative, family and column arrays at least as long as the counts say,
// every column present, and on JSON tables column paths the path order
// accepts. 0 or EINVAL.
int CheckRowConstraint(JNIEnv* env, jobject rc, bool isJson);

class TyrnJniRowConstraint final : public ApiCommonRowConstraint {
 public:
  TyrnJniRowConstraint(JNIEnv* env, jobject rc, bool setMaxVersions);
  ~TyrnJniRowConstraint() override;
  TyrnJniRowConstraint(const TyrnJniRowConstraint&) = delete;
  TyrnJniRowConstraint& operator=(const TyrnJniRowConstraint&) = delete;

  void encodeRowConstraintMsg(RowConstraint* out, bool isJson, bool isStream) override;

 private:
  JNIEnv* jniEnv;
  jobject rowConstraintObj;
  RCFields rcFields;
};

// A get: its key, row constraint and filter present (the filter's bytes
// parse), and its result object. 0 or EINVAL.
int CheckGet(JNIEnv* env, jobject get, bool isJson);

class TyrnJniGet final : public ApiCommonGet {
 public:
  TyrnJniGet(JNIEnv* env, jobject get);
  ~TyrnJniGet() override;
  TyrnJniGet(const TyrnJniGet&) = delete;
  TyrnJniGet& operator=(const TyrnJniGet&) = delete;

  void setAllocator(uint64_t arena) override;
  ApiCommonRowConstraint* getRowConstraint() override;
  void releaseRowConstraint(ApiCommonRowConstraint* rc) override;
  FilterMsg* getFilterMsg() override;
  void releaseFilterMsg(FilterMsg* filter) override;
  StringRef* getKey() override;
  void releaseKey(StringRef* key) override;
  // 0, EINVAL (an encoded result asked of a binary table, or a row outside
  // the reply data), ENOMEM.
  int setResult(const BatchedGetOp* op, const GetResponse_Row& row, bool isJson,
                Arena* arena) override;
  void setEnv(void* env) override { jniEnv = static_cast<JNIEnv*>(env); }
  void* getEnv() override { return jniEnv; }

 private:
  JNIEnv* jniEnv;
  jobject getObj;
  GetFields getFieldsInfo;
};

// A scan: both ends present, a sound row constraint when it has one, a
// filter whose bytes parse. 0 or EINVAL.
int CheckScan(JNIEnv* env, jobject scan, bool isJson);

class TyrnJniScan final : public ApiCommonScan {
 public:
  TyrnJniScan(JNIEnv* env, jobject scan);
  ~TyrnJniScan() override;
  TyrnJniScan(const TyrnJniScan&) = delete;
  TyrnJniScan& operator=(const TyrnJniScan&) = delete;

  ApiCommonRowConstraint* getRowConstraint() override;
  void releaseRowConstraint(ApiCommonRowConstraint* rc) override;
  FilterMsg* getFilterMsg() override;
  void releaseFilterMsg(FilterMsg* filter) override;
  StringRef* getStartKey() override;
  StringRef* getStopKey() override;
  void releaseStartKey(StringRef* key) override;
  void releaseStopKey(StringRef* key) override;
  bool getShouldFlush() override;
  bool getShouldDecompress() override;

 private:
  JNIEnv* jniEnv;
  jobject scanObj;
  ScanFields scanFieldsInfo;
};

}  // namespace tyrn::fs
