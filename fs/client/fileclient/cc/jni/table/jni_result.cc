#include "fs/client/fileclient/cc/jni/table/jni_result.h"

#include <cerrno>
#include <climits>
#include <vector>

#include "fs/client/fileclient/cc/table/scanned_row.h"
#include "fs/common/jni/jni_scoped.h"
#include "fs/proto/table_rows.pb.h"

namespace tyrn::fs {

namespace {

// A new int array of n values; null (the machine's error cleared) when it
// cannot be made.
jintArray NewInts(JNIEnv* env, const jint* values, int n) {
  jintArray a = env->NewIntArray(n);
  if (a == nullptr) {
    env->ExceptionClear();
    return nullptr;
  }
  if (n > 0) env->SetIntArrayRegion(a, 0, n, values);
  return a;
}

}  // namespace

TyrnJniResult::TyrnJniResult(JNIEnv* env, jobject result) : jniEnv(env), resultObj(result) {
  if (result != nullptr) resultFieldsInfo.Bind(env, result);
}

TyrnJniResult::~TyrnJniResult() {
  if (resultObj != nullptr) jniEnv->DeleteLocalRef(resultObj);
}

int TyrnJniResult::fillArrays(const char* data, size_t total, size_t keyLength, const jint* ids,
                              const jint* lengths, int n, bool isJson) {
  if (!bound()) return EINVAL;
  JNIEnv* e = jniEnv;
  if (total > INT32_MAX || keyLength > total) return EINVAL;
  std::vector<jint> offsets(static_cast<size_t>(n));
  uint64_t at = keyLength;
  for (int i = 0; i < n; i++) {
    if (lengths[i] < 0) return EINVAL;
    offsets[i] = static_cast<jint>(at);
    at += static_cast<uint64_t>(lengths[i]);
  }
  if (at > total) return EINVAL;
  if (isJson) {
    // In place: the bytes stay the library's until the caller frees them.
    jni::ScopedLocalRef<jobject> b(
        e, e->NewDirectByteBuffer(const_cast<char*>(data), static_cast<jlong>(total)));
    if (b.get() == nullptr) {
      e->ExceptionClear();
      return ENOMEM;
    }
    e->SetObjectField(resultObj, resultFieldsInfo[ResultField::bbuf], b.get());
  } else {
    jni::ScopedLocalRef<jbyteArray> b(e, jni::NewByteArray(e, data, total));
    if (b.get() == nullptr) {
      e->ExceptionClear();
      return ENOMEM;
    }
    e->SetObjectField(resultObj, resultFieldsInfo[ResultField::bufBytes], b.get());
  }
  jni::ScopedLocalRef<jintArray> idArray(e, NewInts(e, ids, n));
  jni::ScopedLocalRef<jintArray> offArray(e, NewInts(e, offsets.data(), n));
  if (idArray.get() == nullptr || offArray.get() == nullptr) return ENOMEM;
  e->SetIntField(resultObj, resultFieldsInfo[ResultField::bufSize], static_cast<jint>(total));
  e->SetIntField(resultObj, resultFieldsInfo[ResultField::keyLength], static_cast<jint>(keyLength));
  e->SetObjectField(resultObj, resultFieldsInfo[ResultField::cfIds], idArray.get());
  e->SetObjectField(resultObj, resultFieldsInfo[ResultField::familyOffsets], offArray.get());
  return 0;
}

int TyrnJniResult::fill(const char* data, size_t total, size_t keyLength,
                        const google::protobuf::RepeatedPtrField<FamilyValueIndex>& families,
                        bool isJson) {
  std::vector<jint> ids;
  std::vector<jint> lengths;
  for (const FamilyValueIndex& f : families) {
    ids.push_back(f.id());
    lengths.push_back(static_cast<jint>(f.length()));
  }
  return fillArrays(data, total, keyLength, ids.data(), lengths.data(),
                    static_cast<int>(ids.size()), isJson);
}

int TyrnJniResult::parseScannedRow(ScannedRow& row, rowfmt::ParsedRow&, bool isJson) {
  if (row.families < 0 || (row.families > 0 && (row.fIds == nullptr || row.fLengths == nullptr))) {
    return EINVAL;
  }
  return fillArrays(row.data, row.keyLength + row.rowLength, row.keyLength, row.fIds, row.fLengths,
                    row.families, isJson);
}

int TyrnJniResult::extractResult(const char* data, const CompressedRow* row) {
  if (!bound()) return -1;
  JNIEnv* e = jniEnv;
  const size_t keyLength = row->keylength();
  e->SetIntField(resultObj, resultFieldsInfo[ResultField::keyLength], static_cast<jint>(keyLength));
  if (row->isdelete()) {
    e->SetBooleanField(resultObj, resultFieldsInfo[ResultField::isDelete], JNI_TRUE);
    jni::ScopedLocalRef<jbyteArray> b(e, jni::NewByteArray(e, data, keyLength));
    if (b.get() == nullptr) {
      e->ExceptionClear();
      return -1;
    }
    e->SetObjectField(resultObj, resultFieldsInfo[ResultField::bufBytes], b.get());
    e->SetIntField(resultObj, resultFieldsInfo[ResultField::bufSize], static_cast<jint>(keyLength));
    return 0;
  }
  uint64_t total = keyLength;
  for (const FamilyValueIndex& f : row->families()) total += f.length();
  return fill(data, static_cast<size_t>(total), keyLength, row->families(), false) == 0 ? 0 : -1;
}

}  // namespace tyrn::fs
