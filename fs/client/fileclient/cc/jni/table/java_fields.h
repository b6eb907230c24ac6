// The field ids of the Java table objects (puts, cells, gets, scans, row
// constraints, increments, update-and-get outcomes, results), looked up per
// class once per process. An object whose class lacks a member binds to
// nothing, and the native refuses it as a bad argument. For files of
// natives only.
#pragma once

#include <jni.h>

#include <cstddef>

#include "fs/common/jni/jni_fields.h"

namespace tyrn::fs {

enum class PutField {
  key,
  families,
  cellsPerFamily,
  rowTotalBytes,
  numFamilies,
  numCells,
  status,
  type,
  rowTimeStamp,
  next,
  tableUuid,
  isEncoded,
  encBuffers,
  encPositions,
  encLimits,
  keyvals,
};
enum class KVField {
  timestamp,
  serializedKeyValue,
  columnOff,
  columnLen,
  valueOff,
  valueLen,
  value,
  qualifier,
  firstCell,
  lastCell,
  deleteColumn,
};
enum class GetField { rowConstraint, key, result, arenaAddr, filter, isEncodedResult };
enum class ScanField {
  rowConstraint,
  startRow,
  stopRow,
  batch,
  caching,
  filter,
  shouldFlush,
  shouldDecompress,
};
enum class RCField {
  families,
  columnsPerFamily,
  columns,
  numFamilies,
  numColumns,
  maxVersions,
  minStamp,
  maxStamp,
  getDeletes,
  idOnlyProjection,
  readAllCfs,
};
enum class IncField { rowConstraint, key, deltas, newValues, timestamp };
enum class UaGField { status, numSuccess, numFailed, opType, conditionSuccess };
enum class ResultField { bufBytes, bufSize, keyLength, familyOffsets, cfIds, isDelete, bbuf };
// A row that the Java side encoded per column family, for bulk loading.
enum class EncodedPutField { key, familyIdList, recordList, nFamilies };

// The process-wide caches, one per Java class.
jni::FieldCache& FieldsInfo(PutField);
jni::FieldCache& FieldsInfo(KVField);
jni::FieldCache& FieldsInfo(GetField);
jni::FieldCache& FieldsInfo(ScanField);
jni::FieldCache& FieldsInfo(RCField);
jni::FieldCache& FieldsInfo(IncField);
jni::FieldCache& FieldsInfo(UaGField);
jni::FieldCache& FieldsInfo(ResultField);
jni::FieldCache& FieldsInfo(EncodedPutField);

// The ids of one object's fields, held by whoever reads the object: the
// cached ids, or ids of the object's own class kept here.
template <typename Field>
class JavaFields {
 public:
  JavaFields() = default;
  JavaFields(const JavaFields&) = delete;
  JavaFields& operator=(const JavaFields&) = delete;

  // False when obj is null or its class lacks a member.
  bool Bind(JNIEnv* env, jobject obj) {
    ids_ = FieldsInfo(Field{}).Resolve(env, obj, scratch_);
    return ids_ != nullptr;
  }
  // Takes ids that the caller knows fit the object's class.
  void Adopt(const jfieldID* ids) { ids_ = ids; }
  bool bound() const { return ids_ != nullptr; }
  jfieldID operator[](Field f) const { return ids_[static_cast<size_t>(f)]; }

 private:
  const jfieldID* ids_ = nullptr;
  // Filled by Bind for an object of another class, read only then: left
  // unset, as an object of the cached class (every one, as a rule) never
  // needs it.
  jfieldID scratch_[jni::FieldCache::MaxFields];
};

using PutFields = JavaFields<PutField>;
using KVFields = JavaFields<KVField>;
using GetFields = JavaFields<GetField>;
using ScanFields = JavaFields<ScanField>;
using RCFields = JavaFields<RCField>;
using IncFields = JavaFields<IncField>;
using UaGFields = JavaFields<UaGField>;
using ResultFields = JavaFields<ResultField>;
using EncodedPutFields = JavaFields<EncodedPutField>;

// TyrnPut's done()V, looked up on first use, which must be on a thread that
// Java called in on (the class is found by name); null, the lookup's error
// cleared, when it cannot be had.
jmethodID PutDoneMethod(JNIEnv* env);

}  // namespace tyrn::fs
