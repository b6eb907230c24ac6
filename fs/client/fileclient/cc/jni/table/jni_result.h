// The operation engine's view of a Java result (TyrnResult): a row's bytes
// written into it, as a copy in a byte array or, on a JSON table, as a
// direct buffer over the library's memory (valid until the get's arena is
// freed or the scanner moves on), with the key's length and each family's
// id and offset. One adaptor per result object, for one native call on its
// thread; it owns the local reference it was given.
#pragma once

#include <jni.h>

#include <cstddef>

#include "fs/client/fileclient/cc/jni/table/java_fields.h"
#include "fs/client/fileclient/cc/table/api_common.h"

namespace google::protobuf {
template <typename T>
class RepeatedPtrField;
}

namespace tyrn::fs {

class FamilyValueIndex;

class TyrnJniResult final : public ApiCommonResult {
 public:
  TyrnJniResult(JNIEnv* env, jobject result);
  ~TyrnJniResult() override;
  TyrnJniResult(const TyrnJniResult&) = delete;
  TyrnJniResult& operator=(const TyrnJniResult&) = delete;

  bool bound() const { return resultFieldsInfo.bound(); }
  // 0, EINVAL for a row whose family lengths pass its bytes, ENOMEM.
  int parseScannedRow(ScannedRow& row, rowfmt::ParsedRow& scratch, bool isJson) override;
  // 0, or -1 when a Java array cannot be made.
  int extractResult(const char* data, const CompressedRow* row) override;

  // Writes a row of `total` bytes at `data`, `keyLength` of them the key,
  // then the families' values in order: 0, EINVAL, ENOMEM.
  int fill(const char* data, size_t total, size_t keyLength,
           const google::protobuf::RepeatedPtrField<FamilyValueIndex>& families, bool isJson);

 private:
  int fillArrays(const char* data, size_t total, size_t keyLength, const jint* ids,
                 const jint* lengths, int n, bool isJson);

  JNIEnv* jniEnv;
  ResultFields resultFieldsInfo;
  jobject resultObj;
};

}  // namespace tyrn::fs
