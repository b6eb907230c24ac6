// The single-row mutation natives of TyrnTableTools: appends, increments,
// check-and-put (or delete) and the conditional update of one row's puts.
// Each sends one request at once, bypassing the put buffers.
#include <jni.h>

#include <cerrno>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "com_tyrn_fs_jni_TyrnTableTools.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/jni/jni_common.h"
#include "fs/client/fileclient/cc/jni/table/jni_mutate_ops.h"
#include "fs/client/fileclient/cc/jni/table/jni_ops.h"
#include "fs/client/fileclient/cc/jni/table/jni_put.h"
#include "fs/client/fileclient/cc/jni/table/table_natives.h"
#include "fs/client/fileclient/cc/table/api_mutate.h"
#include "fs/client/fileclient/cc/table/api_update.h"
#include "fs/common/jni/jni_scoped.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_JNI_TYRNTABLETOOLS_CC);

namespace tyrn::fs {

namespace {

using ll = long long;

// The bytes of a byte array, or nothing for a null one.
bool Bytes(JNIEnv* env, jbyteArray a, std::string* out) {
  if (a == nullptr) return false;
  out->resize(static_cast<size_t>(env->GetArrayLength(a)));
  env->GetByteArrayRegion(a, 0, static_cast<jsize>(out->size()),
                          reinterpret_cast<jbyte*>(out->data()));
  return true;
}

// Traces a refused table handle with the fid it names.
void TraceBadTable(const char* text, jlong client, jlong table) {
  const TableFid f(client > 0 ? HandleInode(table) : nullptr);
  TRACE(JniCommon, Err, text, f.cid, f.cinum, f.uniq);
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_TyrnTableTools_AppendRPC(
    JNIEnv* env, jclass, jlong client, jlong table, jobject jput, jboolean needResult,
    jboolean shouldFlush, jobject userInfo) {
  return jni::Guarded(env, jint{-EINVAL}, [&]() -> jint {
    Inode* inode = CheckedTable(client, table);
    if (inode == nullptr) {
      TraceBadTable("Invalid operation AppendRPC on %llu.%llu.%llu", client, table);
      return -EINVAL;
    }
    const std::string name = TableName(inode);
    if (jput == nullptr) {
      TRACE(JniCommon, Err, "Invalid Append request for table %s", name.c_str());
      return -EINVAL;
    }
    FenClient* c = ClientOf(client);
    // An append carries cells to add to: no JSON parts, no other kind.
    if (inode->json(c)) {
      TRACE(JniCommon, Err, "Append not supported for json table %s", name.c_str());
      return -EOPNOTSUPP;
    }
    if (TakeBackgroundError(inode) != 0) return -EIO;
    ScopedThreadUser user(env, c, userInfo);
    if (int err = UserInstallError(user); err != 0) return err;
    PutArena arena;
    TyrnJniPut put(env, jput);
    if (put.getType() != 0 || put.check(false, &arena) != 0) {
      TRACE(JniCommon, Err, "Invalid Append request for table %s", name.c_str());
      return -EINVAL;
    }
    put.setNeedResult(needResult == JNI_TRUE);
    const int err =
        apiCommonAppend(&put, inode, c, shouldFlush == JNI_TRUE, needResult == JNI_TRUE);
    DropPathOnStale(c, inode, err);
    // The caller's reference stays the caller's.
    put.forgetObject();
    return err;
  });
}

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_TyrnTableTools_IncrementRPC(JNIEnv* env, jclass,
                                                                        jlong client, jlong table,
                                                                        jobject jinc,
                                                                        jboolean shouldFlush,
                                                                        jobject userInfo) {
  return jni::Guarded(env, jint{-EINVAL}, [&]() -> jint {
    Inode* inode = CheckedTable(client, table);
    if (inode == nullptr) {
      TraceBadTable("Invalid operation IncrementRPC on %llu.%llu.%llu", client, table);
      return -EINVAL;
    }
    const std::string name = TableName(inode);
    if (jinc == nullptr) {
      TRACE(JniCommon, Err, "Empty increment object received for table %s", name.c_str());
      return -EINVAL;
    }
    FenClient* c = ClientOf(client);
    if (inode->json(c)) {
      TRACE(JniCommon, Err, "Increment is not allowed on json type table %s", name.c_str());
      return -EOPNOTSUPP;
    }
    if (TakeBackgroundError(inode) != 0) return -EIO;
    ScopedThreadUser user(env, c, userInfo);
    if (int err = UserInstallError(user); err != 0) return err;
    if (CheckIncrement(env, jinc) != 0) {
      TRACE(JniCommon, Err, "Invalid increment request for table %s", name.c_str());
      return -EINVAL;
    }
    TyrnJniIncrement inc(env, env->NewLocalRef(jinc));
    const int err = apiCommonIncrement(&inc, inode, c, shouldFlush == JNI_TRUE);
    DropPathOnStale(c, inode, err);
    return err;
  });
}

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_TyrnTableTools_CheckAndPutOrDeleteRPC(
    JNIEnv* env, jclass, jlong client, jlong table, jbyteArray jkey, jboolean useCf, jint familyId,
    jbyteArray jcolumn, jbyteArray jvalue, jobject jput, jboolean shouldFlush, jobject userInfo) {
  return jni::Guarded(env, jint{-EINVAL}, [&]() -> jint {
    Inode* inode = CheckedTable(client, table);
    if (inode == nullptr) {
      TraceBadTable("Invalid operation CheckAndPutOrDeleteRPC on %llu.%llu.%llu", client, table);
      return -EINVAL;
    }
    const std::string name = TableName(inode);
    FenClient* c = ClientOf(client);
    if (inode->json(c)) {
      TRACE(JniCommon, Err, "CheckAndPutOrDelete not supported for json table %s", name.c_str());
      return -EOPNOTSUPP;
    }
    if (jput == nullptr || jkey == nullptr) {
      TRACE(JniCommon, Err, "Invalid CheckAndPutOrDelete request for table %s", name.c_str());
      return -EINVAL;
    }
    if (TakeBackgroundError(inode) != 0) return -EIO;
    ScopedThreadUser user(env, c, userInfo);
    if (int err = UserInstallError(user); err != 0) return err;
    PutArena arena;
    TyrnJniPut put(env, jput);
    if (put.check(false, &arena) != 0) {
      TRACE(JniCommon, Err, "Invalid CheckAndPutOrDelete request for table %s", name.c_str());
      return -EINVAL;
    }
    std::string key;
    std::string column;
    std::string value;
    Bytes(env, jkey, &key);
    const bool hasColumn = Bytes(env, jcolumn, &column);
    const bool hasValue = Bytes(env, jvalue, &value);
    StringRef keyRef(key.c_str(), key.size());
    StringRef columnRef(column.data(), column.size());
    StringRef valueRef(value.data(), value.size());
    const int err = apiCommonCheckAndPutOrDeleteRPC(
        &put, inode, c, shouldFlush == JNI_TRUE, &keyRef, familyId,
        hasColumn ? &columnRef : nullptr, hasValue ? &valueRef : nullptr, useCf == JNI_TRUE);
    put.forgetObject();
    return err;
  });
}

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_TyrnTableTools_UpdateAndGetRPC(
    JNIEnv* env, jclass, jlong client, jlong table, jbyteArray jkey, jboolean useCf,
    jboolean checkForNonExist, jobject jrc, jbyteArray jfilter, jobjectArray jputs,
    jboolean shouldFlush, jobject userInfo) {
  return jni::Guarded(env, jint{-EINVAL}, [&]() -> jint {
    Inode* inode = CheckedTable(client, table);
    if (inode == nullptr) {
      TraceBadTable("Invalid operation UpdateAndGetRPC on %llu.%llu.%llu", client, table);
      return -EINVAL;
    }
    if (TakeBackgroundError(inode) != 0) return -EIO;
    const std::string name = TableName(inode);
    if (jkey == nullptr) {
      TRACE(JniCommon, Err, "Invalid UpdateAndGet request for table %s, missing row key",
            name.c_str());
      return -EINVAL;
    }
    if (jfilter != nullptr && checkForNonExist == JNI_TRUE) {
      TRACE(JniCommon, Err,
            "Invalid UpdateAndGet request for table %s, filter should not be set when check for "
            "lack of column",
            name.c_str());
      return -EINVAL;
    }
    FenClient* c = ClientOf(client);
    ScopedThreadUser user(env, c, userInfo);
    if (int err = UserInstallError(user); err != 0) return err;
    const jsize n = jputs != nullptr ? env->GetArrayLength(jputs) : 0;
    if (n == 0) {
      TRACE(JniCommon, Debug,
            " -- Exit JNI UpdateAndGetRPC -- table %s, mutation is empty, error = %lld",
            name.c_str(), static_cast<ll>(EINVAL));
      return -EINVAL;
    }
    if (jrc == nullptr || CheckRowConstraint(env, jrc, false) != 0) {
      TRACE(JniCommon, Err, "Invalid UpdateAndGet request for table %s, bad row constraint",
            name.c_str());
      return -EINVAL;
    }
    if (env->EnsureLocalCapacity(n + 16) != 0) {
      env->ExceptionClear();
      return ENOMEM;
    }
    std::deque<jni::ScopedLocalRef<jobject>> objects;
    PutArena arena;  // outlives the puts that point into it
    std::vector<std::unique_ptr<TyrnJniPut>> owned;
    for (jsize i = 0; i < n; i++) {
      objects.emplace_back(env, env->GetObjectArrayElement(jputs, i));
      if (objects.back().get() == nullptr) {
        TRACE(JniCommon, Err,
              "UpdateAndGet failed for table %s, error: Mismatch in number of rows in a put "
              "request received",
              name.c_str());
        return EINVAL;
      }
      owned.push_back(std::make_unique<TyrnJniPut>(env, objects.back().get()));
      if (owned.back()->check(false, &arena) != 0) return EINVAL;
    }
    std::vector<ApiCommonPut*> puts;
    puts.reserve(owned.size());
    for (auto& p : owned) puts.push_back(p.get());
    std::string key;
    std::string filter;
    Bytes(env, jkey, &key);
    const bool hasFilter = Bytes(env, jfilter, &filter);
    StringRef keyRef(key.c_str(), key.size());
    StringRef filterRef(filter.data(), filter.size());
    TyrnJniRowConstraint rc(env, env->NewLocalRef(jrc), true);
    SlowCall timer;
    const int err = apiCommonUpdateAndGetRPC(puts, inode, c, shouldFlush == JNI_TRUE, &keyRef,
                                             checkForNonExist == JNI_TRUE, &rc,
                                             hasFilter ? &filterRef : nullptr, useCf == JNI_TRUE);
    DropPathOnStale(c, inode, err);
    if (const ll ms = timer.SlowMs(); ms >= 0) {
      TRACE(JniCommon, Err, "UpdateAndGet() operation for table %s took %lld ms", name.c_str(), ms);
    }
    for (auto& p : owned) p->forgetObject();
    const TableFid f(inode);
    TRACE(JniCommon, Debug, "-- Exit JNI UpdateAndGetRPC table %s, fid = %llu.%llu.%llu err=%lld",
          name.c_str(), f.cid, f.cinum, f.uniq, static_cast<ll>(err));
    return err;
  });
}

}  // extern "C"

}  // namespace tyrn::fs
