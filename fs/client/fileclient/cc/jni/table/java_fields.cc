#include "fs/client/fileclient/cc/jni/table/java_fields.h"

#include <atomic>

#include "fs/common/jni/jni_scoped.h"

namespace tyrn::fs {

namespace {

// Each table lists its fields in the order of its enum.
constexpr jni::FieldName kPutNames[] = {
    {"key", "[B"},
    {"families", "[I"},
    {"cellsPerFamily", "[I"},
    {"rowTotalBytes", "J"},
    {"numFamilies", "I"},
    {"numCells", "I"},
    {"status", "I"},
    {"type", "B"},
    {"rowTimeStamp", "J"},
    {"next", "Lcom/tyrn/fs/jni/TyrnPut;"},
    {"tableUuid", "[B"},
    {"isEncoded", "Z"},
    {"encBuffers", "[Ljava/nio/ByteBuffer;"},
    {"encPositions", "[I"},
    {"encLimits", "[I"},
    {"keyvals", "[Lcom/tyrn/fs/jni/TyrnKeyValue;"},
};
constexpr jni::FieldName kKVNames[] = {
    {"timestamp", "J"},    {"serializedKeyValue", "[B"},
    {"columnOff", "I"},    {"columnLen", "I"},
    {"valueOff", "I"},     {"valueLen", "I"},
    {"value", "[B"},       {"qualifier", "[B"},
    {"firstCell", "Z"},    {"lastCell", "Z"},
    {"deleteColumn", "Z"},
};
constexpr jni::FieldName kGetNames[] = {
    {"rowConstraint", "Lcom/tyrn/fs/jni/TyrnRowConstraint;"},
    {"key", "[B"},
    {"result", "Lcom/tyrn/fs/jni/TyrnResult;"},
    {"arenaAddr", "J"},
    {"filter", "[B"},
    {"isEncodedResult", "Z"},
};
constexpr jni::FieldName kScanNames[] = {
    {"rowConstraint", "Lcom/tyrn/fs/jni/TyrnRowConstraint;"},
    {"startRow", "[B"},
    {"stopRow", "[B"},
    {"batch", "I"},
    {"caching", "I"},
    {"filter", "[B"},
    {"shouldFlush", "Z"},
    {"shouldDecompress", "Z"},
};
constexpr jni::FieldName kRCNames[] = {
    {"families", "[I"},  {"columnsPerFamily", "[I"}, {"columns", "[[B"},  {"numFamilies", "I"},
    {"numColumns", "I"}, {"maxVersions", "I"},       {"minStamp", "J"},   {"maxStamp", "J"},
    {"getDeletes", "Z"}, {"idOnlyProjection", "Z"},  {"readAllCfs", "Z"},
};
constexpr jni::FieldName kIncNames[] = {
    {"rowConstraint", "Lcom/tyrn/fs/jni/TyrnRowConstraint;"},
    {"key", "[B"},
    {"deltas", "[J"},
    {"newValues", "[J"},
    {"timestamp", "J"},
};
constexpr jni::FieldName kUaGNames[] = {
    {"status", "I"}, {"numSuccess", "I"},       {"numFailed", "I"},
    {"opType", "B"}, {"conditionSuccess", "Z"},
};
constexpr jni::FieldName kResultNames[] = {
    {"bufBytes", "[B"},
    {"bufSize", "I"},
    {"keyLength", "I"},
    {"familyOffsets", "[I"},
    {"cfIds", "[I"},
    {"isDelete", "Z"},
    {"bbuf", "Ljava/nio/ByteBuffer;"},
};
constexpr jni::FieldName kEncodedPutNames[] = {
    {"key", "[B"},
    {"familyIdList", "[I"},
    {"recordList", "[Ljava/nio/ByteBuffer;"},
    {"nFamilies", "I"},
};

// Caches live for the process and are never destroyed, so that exit is
// quiet while Java threads still call in.
template <size_t N>
jni::FieldCache* NewCache(const jni::FieldName (&names)[N]) {
  static_assert(N <= jni::FieldCache::MaxFields);
  return new jni::FieldCache(names);
}

std::atomic<jmethodID> FID_PUTdone{nullptr};

}  // namespace

jni::FieldCache& FieldsInfo(PutField) {
  static jni::FieldCache* cache = NewCache(kPutNames);
  return *cache;
}
jni::FieldCache& FieldsInfo(KVField) {
  static jni::FieldCache* cache = NewCache(kKVNames);
  return *cache;
}
jni::FieldCache& FieldsInfo(GetField) {
  static jni::FieldCache* cache = NewCache(kGetNames);
  return *cache;
}
jni::FieldCache& FieldsInfo(ScanField) {
  static jni::FieldCache* cache = NewCache(kScanNames);
  return *cache;
}
jni::FieldCache& FieldsInfo(RCField) {
  static jni::FieldCache* cache = NewCache(kRCNames);
  return *cache;
}
jni::FieldCache& FieldsInfo(IncField) {
  static jni::FieldCache* cache = NewCache(kIncNames);
  return *cache;
}
jni::FieldCache& FieldsInfo(UaGField) {
  static jni::FieldCache* cache = NewCache(kUaGNames);
  return *cache;
}
jni::FieldCache& FieldsInfo(ResultField) {
  static jni::FieldCache* cache = NewCache(kResultNames);
  return *cache;
}
jni::FieldCache& FieldsInfo(EncodedPutField) {
  static jni::FieldCache* cache = NewCache(kEncodedPutNames);
  return *cache;
}

jmethodID PutDoneMethod(JNIEnv* env) {
  jmethodID id = FID_PUTdone.load(std::memory_order_acquire);
  if (id != nullptr) return id;
  // The put class's own method, so that it serves puts of every subclass:
  // a subclass's id would be wrong for the others.
  jni::ScopedLocalRef<jclass> cls(env, env->FindClass("com/tyrn/fs/jni/TyrnPut"));
  if (cls.get() == nullptr) {
    env->ExceptionClear();
    return nullptr;
  }
  id = env->GetMethodID(cls.get(), "done", "()V");
  if (id == nullptr) {
    env->ExceptionClear();
    return nullptr;
  }
  // Every thread finds the same id.
  FID_PUTdone.store(id, std::memory_order_release);
  return id;
}

}  // namespace tyrn::fs
