// The read natives of TyrnTableTools: batched gets, the freeing of their
// reply memory, and scanners (made, advanced into result objects, closed).
#include <jni.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "com_tyrn_fs_jni_TyrnTableTools.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/jni/jni_common.h"
#include "fs/client/fileclient/cc/jni/table/jni_ops.h"
#include "fs/client/fileclient/cc/jni/table/jni_result.h"
#include "fs/client/fileclient/cc/jni/table/table_natives.h"
#include "fs/client/fileclient/cc/table/api_get.h"
#include "fs/client/fileclient/cc/table/api_scan.h"
#include "fs/client/fileclient/cc/table/scanner.h"
#include "fs/common/arena.h"
#include "fs/common/error_text.h"
#include "fs/common/jni/jni_scoped.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_JNI_TYRNTABLETOOLS_CC);

namespace tyrn::fs {

namespace {

using ll = long long;

// Rows one ScanNext asks the scanner for at most.
constexpr jint kMaxScanRows = 32768;

// A handle of Java's: a scanner or an arena, or none for 0 and below.
template <typename T>
T* Handle(jlong h) {
  return h > 0 ? reinterpret_cast<T*>(static_cast<uintptr_t>(h)) : nullptr;
}

// Makes room for one local reference per array element the call holds.
bool RoomFor(JNIEnv* env, jsize n) {
  if (env->EnsureLocalCapacity(n + 16) == 0) return true;
  env->ExceptionClear();
  return false;
}

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_TyrnTableTools_GetRPC(JNIEnv* env, jclass, jlong client,
                                                                  jlong table, jobjectArray jgets,
                                                                  jboolean shouldFlush,
                                                                  jobject userInfo) {
  return jni::Guarded(env, jint{-EINVAL}, [&]() -> jint {
    Inode* inode = CheckedTable(client, table);
    if (inode == nullptr) {
      const TableFid f(HandleInode(table));
      TRACE(JniCommon, Debug, "JNI GetRPC, Invalid Inode %llu.%llu.%llu", f.cid, f.cinum, f.uniq);
      return -EINVAL;
    }
    if (TakeBackgroundError(inode) != 0) return EIO;
    FenClient* c = ClientOf(client);
    ScopedThreadUser user(env, c, userInfo);
    if (int err = UserInstallError(user); err != 0) return err;
    const std::string name = TableName(inode);
    const jsize n = jgets != nullptr ? env->GetArrayLength(jgets) : 0;
    if (n == 0) {
      TRACE(JniCommon, Err, "No rows specified in the get request");
      return -EINVAL;
    }
    if (!RoomFor(env, n)) return ENOMEM;
    const bool isJson = inode->json(c);
    std::vector<std::unique_ptr<TyrnJniGet>> owned;
    for (jsize i = 0; i < n; i++) {
      jobject g = env->GetObjectArrayElement(jgets, i);
      if (g == nullptr) {
        // A null get ends the list; the ones before it are read.
        const TableFid f(inode);
        TRACE(JniCommon, Err,
              "Mismatch in number of rows in a get request received for table %s fid "
              "%llu.%llu.%llu",
              name.c_str(), f.cid, f.cinum, f.uniq);
        break;
      }
      owned.push_back(std::make_unique<TyrnJniGet>(env, g));
      if (CheckGet(env, g, isJson) != 0) {
        TRACE(JniCommon, Err, "GetRPC for table %s: get %lld refused", name.c_str(),
              static_cast<ll>(i));
        return -EINVAL;
      }
    }
    std::vector<ApiCommonGet*> gets;
    gets.reserve(owned.size());
    for (auto& g : owned) gets.push_back(g.get());
    SlowCall timer;
    const int err = apiCommonGet(gets, shouldFlush == JNI_TRUE, inode, c, nullptr);
    DropPathOnStale(c, inode, err);
    if (const ll ms = timer.SlowMs(); ms >= 0) {
      TRACE(JniCommon, Err, "Get() operation for table %s took %lld ms", name.c_str(), ms);
    }
    TRACE(JniCommon, Debug, " -- Exit JNI GetRPC -- table %s, error = %lld", name.c_str(),
          static_cast<ll>(err));
    return err;
  });
}

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_TyrnTableTools_FreeArena(JNIEnv* env, jclass,
                                                                     jlong client, jlong table,
                                                                     jlong arena) {
  return jni::Guarded(env, jint{-EINVAL}, [&]() -> jint {
    TRACE(JniCommon, Debug, "-- Enter JNI FreeArena -- table %s, sizeof(jlong)=%d",
          TableName(client > 0 ? HandleInode(table) : nullptr).c_str(),
          static_cast<int>(sizeof(jlong)));
    // The memory goes whatever the table handle: nothing else would free it.
    if (Arena* head = Handle<Arena>(arena)) apiCommonFreeArenas(head);
    return CheckedTable(client, table) != nullptr ? 0 : -EINVAL;
  });
}

JNIEXPORT jlong JNICALL Java_com_tyrn_fs_jni_TyrnTableTools_GetScanner(JNIEnv* env, jclass,
                                                                       jlong client, jlong table,
                                                                       jobject jscan,
                                                                       jobject userInfo) {
  return jni::Guarded(env, jlong{0}, [&]() -> jlong {
    Inode* inode = CheckedTable(client, table);
    if (inode == nullptr) {
      const TableFid f(HandleInode(table));
      TRACE(JniCommon, Err, "Invalid operation GetScanner on %llu.%llu.%llu", f.cid, f.cinum,
            f.uniq);
      return 0;
    }
    const std::string name = TableName(inode);
    if (TakeBackgroundError(inode) != 0) {
      const TableFid f(inode);
      TRACE(JniCommon, Err,
            "Failing the scanner create operation for table %s because periodic flusher had "
            "errors on %llu.%llu.%llu",
            name.c_str(), f.cid, f.cinum, f.uniq);
      return 0;
    }
    if (jscan == nullptr) {
      TRACE(JniCommon, Err, "Invalid scan request for table %s. Empty scan object received.",
            name.c_str());
      return 0;
    }
    FenClient* c = ClientOf(client);
    ScopedThreadUser user(env, c, userInfo);
    // The error itself, as the Java side expects; a handle is never at or
    // below 0.
    if (int err = UserInstallError(user); err != 0) return err;
    if (CheckScan(env, jscan, inode->json(c)) != 0) {
      TRACE(JniCommon, Err, "Invalid scan request for table %s.", name.c_str());
      return 0;
    }
    // The scan adaptor takes a reference of its own: the caller's stays.
    TyrnJniScan scan(env, env->NewLocalRef(jscan));
    return HandleOf(apiCommonGetScanner(&scan, inode, c));
  });
}

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_TyrnTableTools_ScanNext(JNIEnv* env, jclass,
                                                                    jlong client, jlong table,
                                                                    jlong jscanner, jint numRows,
                                                                    jobjectArray jresults,
                                                                    jobject userInfo) {
  return jni::Guarded(env, jint{-EINVAL}, [&]() -> jint {
    Inode* inode = CheckedTable(client, table);
    if (inode == nullptr) return -EINVAL;
    if (TakeBackgroundError(inode) != 0) return -EIO;
    const std::string name = TableName(inode);
    Scanner* scanner = Handle<Scanner>(jscanner);
    if (scanner == nullptr) {
      TRACE(JniCommon, Err, "Invalid Scanner for table %s", name.c_str());
      return -EINVAL;
    }
    FenClient* c = ClientOf(client);
    ScopedThreadUser user(env, c, userInfo);
    if (int err = UserInstallError(user); err != 0) return err;
    const jint count = numRows > kMaxScanRows ? kMaxScanRows : numRows;
    const jsize have = jresults != nullptr ? env->GetArrayLength(jresults) : 0;
    if (count < 0 || count > have) {
      TRACE(JniCommon, Err, "ScanNext for table %s: %lld rows asked of %lld results", name.c_str(),
            static_cast<ll>(count), static_cast<ll>(have));
      return -EINVAL;
    }
    if (count == 0) return 0;
    if (!RoomFor(env, count)) return ENOMEM;
    std::vector<std::unique_ptr<TyrnJniResult>> owned;
    for (jint i = 0; i < count; i++) {
      jobject r = env->GetObjectArrayElement(jresults, i);
      if (r == nullptr) {
        TRACE(JniCommon, Err, "Mismatch in number of rows in a scan request for table %s",
              name.c_str());
        return -EINVAL;
      }
      owned.push_back(std::make_unique<TyrnJniResult>(env, r));
      if (!owned.back()->bound()) return -EINVAL;
    }
    std::vector<ApiCommonResult*> results;
    results.reserve(owned.size());
    for (auto& r : owned) results.push_back(r.get());
    int rows = 0;
    SlowCall timer;
    const int err = apiCommonScanNext(results, inode, scanner, &rows);
    DropPathOnStale(c, inode, err);
    if (const ll ms = timer.SlowMs(); ms >= 0) {
      TRACE(JniCommon, Err, "Scan() operation for table %s took %lld ms", name.c_str(), ms);
    }
    return err;
  });
}

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_TyrnTableTools_ScannerClose(JNIEnv* env, jclass,
                                                                        jlong client, jlong table,
                                                                        jlong jscanner) {
  return jni::Guarded(env, jint{-EINVAL}, [&]() -> jint {
    // The scanner goes first, whatever the table: nothing else would free
    // it. Its destructor closes it.
    delete Handle<Scanner>(jscanner);
    Inode* inode = CheckedTable(client, table);
    if (inode == nullptr) return -EINVAL;
    return TakeBackgroundError(inode) != 0 ? -EIO : 0;
  });
}

}  // extern "C"

}  // namespace tyrn::fs
