// The natives of TyrnTableTools that change one JSON document under a
// condition, or as a whole mutation: the Java side has serialised the
// family records, the condition and the read constraint; these natives
// collect the bytes from Java buffers (each read by its own kind) and hand
// them to the update-and-get engine. They act as the user already installed
// on the thread.
#include <jni.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "com_tyrn_fs_jni_TyrnTableTools.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/jni/jni_common.h"
#include "fs/client/fileclient/cc/jni/table/java_buffers.h"
#include "fs/client/fileclient/cc/jni/table/jni_mutate_ops.h"
#include "fs/client/fileclient/cc/jni/table/table_natives.h"
#include "fs/client/fileclient/cc/table/api_update.h"
#include "fs/common/jni/jni_scoped.h"
#include "fs/common/printable.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_JNI_TYRNTABLETOOLS_CC);

namespace tyrn::fs {

namespace {

using ll = long long;

// What tells the three natives apart.
struct JsonCall {
  const char* checkFailure;
  const char* notJson;
  const char* badKey;        // with the fid and the size
  const char* badDirectKey;  // with the fid, the address and the size
  const char* countMismatch;
  const char* emptyCondition;  // null: the native takes no condition
  const char* keyTrace;
  const char* enterWithFamilies;  // before the checks, or null
  const char* enter;
  const char* exit;
  bool recordsOptionalOnDelete;
  bool terminateKey;
  bool isMutationRecord;
};

constexpr JsonCall kReplace{
    "Invalid operation CheckAndReplaceOrDeleteRPC on %llu.%llu.%llu",
    "CheckAndReplaceOrDeleteRPC not supported for non-json table %s",
    "Invalid key for checkAndReplace/Delete operation %llu.%llu.%llu - %lld",
    "Invalid key for checkAndReplace/Delete operation %llu.%llu.%llu - %p/%lld",
    "Invalid list of family ids - expected%lld, but familyList has %lld",
    "Invalid condition for checkAndReplaceDec operation %llu.%llu.%llu - %lld isDel=%lld",
    "CheckAndReplaceOrDelete key=%s",
    nullptr,
    "-- Enter JNI CheckAndReplaceOrDeleteRPC -- table %s, fid = %llu.%llu.%llu",
    "-- Exit JNI CheckAndReplaceOrDeleteRPC for %s, fid = %llu.%llu.%llu err=%lld",
    true,
    true,
    false};
constexpr JsonCall kMutate{
    "Invalid operation CheckAndMutate on %llu.%llu.%llu",
    "CheckAndMutate not supported for non-json table %s",
    "Invalid key for checkAndMutate operation %llu.%llu.%llu - %lld",
    "Invalid key for checkAndMutate operation %llu.%llu.%llu -%p/%lld",
    "Invalid list of family ids/record mutations, recs=%lld and familyList has %lld",
    "Invalid mutation for update operation %llu.%llu.%llu - %lld",
    "CheckAndMutate Key key=%s",
    nullptr,
    "-- Enter JNI CheckAndMutate -- table %s, fid = %llu.%llu.%llu",
    "-- Exit JNI CheckAndMutate for %s, fid = %llu.%llu.%llu err=%lld",
    false,
    true,
    true};
constexpr JsonCall kUpdateRecord{
    "Invalid operation updateRecord on %llu.%llu.%llu",
    "updateRecord not supported for non-json table %s",
    "Invalid key for updateRecord operation %llu.%llu.%llu - %lld",
    "Invalid key for updateRecord operation %llu.%llu.%llu - %p/%lld",
    "Invalid list of family ids/record mutations, recs=%lld and familyList has %lld",
    nullptr,
    "updateRecord key=%s",
    "-- Enter JNI updateRecord -- table %s,fid = %llu.%llu.%llu fam=%lld",
    "-- Enter JNI updateRecord -- table %s, fid = %llu.%llu.%llu",
    "-- Exit JNI updateRecord for %s, fid = %llu.%llu.%llu err=%lld",
    false,
    false,
    true};

// An empty but present part: the engine sends the family-delete value for
// it. A null record of a mutation deletes its family.
constexpr char kEmptyPart[] = "";

int RunJson(JNIEnv* env, jlong client, jlong table, jobject jkey, jobjectArray jrecords,
            jintArray jfamilyIds, jbyteArray jrc, jobject jcondition, bool shouldFlush,
            bool isDelete, jobject jstatus, const JsonCall& call) {
  TyrnJniUpdateAndGet status(env, jstatus != nullptr ? env->NewLocalRef(jstatus) : nullptr);
  Inode* inode = CheckedTable(client, table);
  const TableFid f(inode);
  if (call.enterWithFamilies != nullptr) {
    TRACE(JniCommon, Debug, call.enterWithFamilies,
          inode != nullptr ? TableName(inode).c_str() : "", f.cid, f.cinum, f.uniq,
          static_cast<ll>(jfamilyIds != nullptr ? env->GetArrayLength(jfamilyIds) : 0));
  }
  if (inode == nullptr || (jstatus != nullptr && !status.bound())) {
    TRACE(JniCommon, Err, call.checkFailure, f.cid, f.cinum, f.uniq);
    return -EINVAL;
  }
  const std::string name = TableName(inode);
  TRACE(JniCommon, Debug, call.enter, name.c_str(), f.cid, f.cinum, f.uniq);
  FenClient* c = ClientOf(client);
  if (!inode->json(c)) {
    TRACE(JniCommon, Err, call.notJson, name.c_str());
    return -EOPNOTSUPP;
  }
  if (TakeBackgroundError(inode) != 0) return -EIO;
  BufferBytes key;
  if (jkey == nullptr || ReadBuffer(env, jkey, call.terminateKey, &key) != 0 || key.size() == 0) {
    if (key.direct()) {
      TRACE(JniCommon, Err, call.badDirectKey, f.cid, f.cinum, f.uniq,
            static_cast<const void*>(key.data()), static_cast<ll>(key.size()));
    } else {
      TRACE(JniCommon, Err, call.badKey, f.cid, f.cinum, f.uniq, static_cast<ll>(key.size()));
    }
    return -EINVAL;
  }
  if (jfamilyIds == nullptr) return -EINVAL;
  const jsize numIds = env->GetArrayLength(jfamilyIds);
  std::vector<jint> familyIds(static_cast<size_t>(numIds));
  if (numIds > 0) env->GetIntArrayRegion(jfamilyIds, 0, numIds, familyIds.data());
  if (jrecords == nullptr && !(call.recordsOptionalOnDelete && isDelete)) {
    if (call.recordsOptionalOnDelete) {
      TRACE(JniCommon, Err,
            "Invalid empty object being inserted in CheckAndReplace request for table %s",
            name.c_str());
    }
    return -EINVAL;
  }
  const jsize numRecords = jrecords != nullptr ? env->GetArrayLength(jrecords) : 0;
  if (jrecords != nullptr && numRecords != numIds) {
    TRACE(JniCommon, Err, call.countMismatch, static_cast<ll>(numRecords), static_cast<ll>(numIds));
    return -EINVAL;
  }
  // Each record goes out under its family's id.
  for (jsize i = 0; i < numRecords && !isDelete; i++) {
    if (familyIds[i] <= 0) {
      TRACE(JniCommon, Err, "Invalid family id %lld for record %lld of table %s",
            static_cast<ll>(familyIds[i]), static_cast<ll>(i), name.c_str());
      return -EINVAL;
    }
  }
  std::vector<BufferBytes> records(static_cast<size_t>(numRecords));
  std::vector<StringRef> recordRefs(static_cast<size_t>(numRecords));
  for (jsize i = 0; i < numRecords; i++) {
    jni::ScopedLocalRef<jobject> r(env, env->GetObjectArrayElement(jrecords, i));
    if (r.get() == nullptr) {
      recordRefs[i] = StringRef(kEmptyPart, 0);
      continue;
    }
    if (ReadBuffer(env, r.get(), false, &records[i]) != 0 ||
        (!records[i].direct() && records[i].size() == 0)) {
      TRACE(JniCommon, Err, "Invalid mutation for update operation %llu.%llu.%llu - %lld", f.cid,
            f.cinum, f.uniq, 0LL);
      return -EINVAL;
    }
    recordRefs[i] = StringRef(records[i].data(), records[i].size());
  }
  BufferBytes condition;
  if (call.emptyCondition != nullptr && jcondition != nullptr) {
    if (ReadBuffer(env, jcondition, false, &condition) != 0 ||
        (!condition.direct() && condition.size() == 0)) {
      TRACE(JniCommon, Err, call.emptyCondition, f.cid, f.cinum, f.uniq, 0LL,
            static_cast<ll>(isDelete));
      return -EINVAL;
    }
  }
  std::string rc;
  if (jrc != nullptr) {
    rc.resize(static_cast<size_t>(env->GetArrayLength(jrc)));
    env->GetByteArrayRegion(jrc, 0, static_cast<jsize>(rc.size()),
                            reinterpret_cast<jbyte*>(rc.data()));
  }
  char kbuf[64];
  TRACE(JniCommon, Debug, call.keyTrace,
        DumpPrintableString(StringRef(key.data(), key.size()), kbuf, sizeof kbuf));
  // The engine only ever clears it.
  status.setConditionSuccess(true);
  StringRef keyRef(key.data(), key.size());
  const int err = apiCommonUpdateAndGetRPC(
      &status, inode, c, shouldFlush, &keyRef, recordRefs.empty() ? nullptr : recordRefs.data(),
      familyIds.empty() ? nullptr : familyIds.data(), numRecords,
      jrc != nullptr ? rc.data() : nullptr, static_cast<int>(rc.size()),
      StringRef(condition.data(), condition.size()), isDelete, call.isMutationRecord);
  TRACE(JniCommon, Debug, call.exit, name.c_str(), f.cid, f.cinum, f.uniq, static_cast<ll>(err));
  return err;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_TyrnTableTools_CheckAndReplaceOrDeleteRPC(
    JNIEnv* env, jclass, jlong client, jlong table, jobject key, jobjectArray records,
    jintArray familyIds, jbyteArray rc, jobject condition, jboolean shouldFlush, jboolean isDelete,
    jobject status) {
  return jni::Guarded(env, jint{-EINVAL}, [&]() -> jint {
    return RunJson(env, client, table, key, records, familyIds, rc, condition,
                   shouldFlush == JNI_TRUE, isDelete == JNI_TRUE, status, kReplace);
  });
}

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_TyrnTableTools_CheckAndMutateRPC(
    JNIEnv* env, jclass, jlong client, jlong table, jobject key, jobjectArray records,
    jintArray familyIds, jbyteArray rc, jobject condition, jboolean shouldFlush, jobject status) {
  return jni::Guarded(env, jint{-EINVAL}, [&]() -> jint {
    return RunJson(env, client, table, key, records, familyIds, rc, condition,
                   shouldFlush == JNI_TRUE, false, status, kMutate);
  });
}

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_TyrnTableTools_UpdateRecordRPC(
    JNIEnv* env, jclass, jlong client, jlong table, jobject key, jobjectArray records,
    jintArray familyIds, jbyteArray rc, jboolean shouldFlush, jobject status) {
  return jni::Guarded(env, jint{-EINVAL}, [&]() -> jint {
    return RunJson(env, client, table, key, records, familyIds, rc, nullptr,
                   shouldFlush == JNI_TRUE, false, status, kUpdateRecord);
  });
}

}  // extern "C"

}  // namespace tyrn::fs
