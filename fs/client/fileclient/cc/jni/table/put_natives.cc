// The put natives of TyrnTableTools: puts and deletes handed to the put
// buffers, and the flush of a table's buffered puts.
#include <jni.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "com_tyrn_fs_jni_TyrnTableTools.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/jni/jni_common.h"
#include "fs/client/fileclient/cc/jni/table/jni_put.h"
#include "fs/client/fileclient/cc/jni/table/table_natives.h"
#include "fs/client/fileclient/cc/table/api_common.h"
#include "fs/client/fileclient/cc/table/api_put.h"
#include "fs/common/error_text.h"
#include "fs/common/jni/jni_scoped.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_JNI_TYRNTABLETOOLS_CC);

namespace tyrn::fs {

namespace {

using ll = long long;

// The puts of one call: the arena their checks read them into, the
// adaptors the engine has not taken, and the native's own references to
// the Java objects, which go when it returns.
struct CallPuts {
  CallPuts() : arena(PutArena::Take()) {}
  ~CallPuts() {
    owned.clear();
    if (arena != nullptr) PutArena::Release(arena);
  }
  CallPuts(const CallPuts&) = delete;
  CallPuts& operator=(const CallPuts&) = delete;

  PutArena* arena;
  std::vector<std::unique_ptr<TyrnJniPut>> owned;
  std::vector<jobject> objects;
};

}  // namespace

extern "C" {

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_TyrnTableTools_PutOrDeleteRPC(
    JNIEnv* env, jclass, jlong client, jlong table, jobjectArray jputs, jboolean shouldBlock,
    jboolean shouldFlush, jboolean isRowMutation, jobject userInfo) {
  return jni::Guarded(env, jint{EINVAL}, [&]() -> jint {
    Inode* inode = CheckedTable(client, table);
    if (inode == nullptr) {
      const TableFid f(HandleInode(table));
      TRACE(JniCommon, Debug, "JNI PutOrDeleteRPC, Invalid inode%llu.%llu.%llu", f.cid, f.cinum,
            f.uniq);
      return EINVAL;
    }
    FenClient* c = ClientOf(client);
    if (TakeBackgroundError(inode) != 0) return EIO;
    ScopedThreadUser user(env, c, userInfo);
    if (int err = UserInstallError(user); err != 0) return err;
    const std::string name = TableName(inode);
    const jsize n = jputs != nullptr ? env->GetArrayLength(jputs) : 0;
    TRACE(JniCommon, Debug,
          " -- Enter JNI PutOrDeleteRPC -- table %s, numRows = %lld, block=%lld, flush=%lld, "
          "rowMut=%lld",
          name.c_str(), static_cast<ll>(n), static_cast<ll>(shouldBlock),
          static_cast<ll>(shouldFlush), static_cast<ll>(isRowMutation));
    if (n == 0) {
      TRACE(JniCommon, Debug, " -- Exit JNI PutOrDeleteRPC -- table %s, error = %lld", name.c_str(),
            0LL);
      return 0;
    }
    // One reference per put lives until the call ends.
    if (env->EnsureLocalCapacity(n + 16) != 0) {
      env->ExceptionClear();
      return ENOMEM;
    }
    const bool isJson = inode->json(c);
    JavaVM* vm = nullptr;
    if (env->GetJavaVM(&vm) != JNI_OK) vm = nullptr;
    PutCallClasses classes(env, jputs);
    CallPuts call;
    if (call.arena == nullptr) return ENOMEM;
    call.owned.reserve(static_cast<size_t>(n));
    call.objects.reserve(static_cast<size_t>(n));
    // The puts' own references first, in the call's frame: the checks'
    // frames hold only what the checks read.
    for (jsize i = 0; i < n; i++) {
      jobject obj = env->GetObjectArrayElement(jputs, i);
      if (obj == nullptr) {
        TRACE(JniCommon, Err,
              "PutRowMut failed for table %s, error: Mismatch in number of rows in a put request "
              "received",
              name.c_str());
        return EINVAL;
      }
      call.objects.push_back(obj);
    }
    {
      CheckFrames frames(env);
      for (jsize i = 0; i < n; i++) {
        std::unique_ptr<TyrnJniPut> put(new (call.arena)
                                            TyrnJniPut(env, call.objects[i], vm, classes.putIds()));
        if (const int bad = put->check(isJson, call.arena, &classes, &frames); bad != 0) {
          TRACE(JniCommon, Err, "PutOrDeleteRPC failed for table %s: put %lld refused",
                name.c_str(), static_cast<ll>(i));
          return bad == ENOMEM ? ENOMEM : EINVAL;
        }
        call.owned.push_back(std::move(put));
      }
    }
    std::vector<ApiCommonPut*> puts;
    puts.reserve(call.owned.size());
    for (auto& p : call.owned) puts.push_back(p.get());
    std::vector<bool> taken;
    SlowCall timer;
    int err = apiCommonPutOrDelete(puts, inode, c, shouldFlush == JNI_TRUE, shouldBlock == JNI_TRUE,
                                   isRowMutation == JNI_TRUE, &taken);
    for (size_t i = 0; i < call.owned.size(); i++) {
      if (taken[i]) {
        (void)call.owned[i].release();  // the engine's now
        continue;
      }
      call.owned[i]->completeUntaken(env, call.objects[i], err);
    }
    DropPathOnStale(c, inode, err);
    if (const ll ms = timer.SlowMs(); ms >= 0) {
      TRACE(JniCommon, Err, "PutOrDelete() operation for table %s took %lld ms", name.c_str(), ms);
    }
    if (err == 0 && TakeBackgroundError(inode) != 0) err = EIO;
    TRACE(JniCommon, Debug, " -- Exit JNI PutOrDeleteRPC -- table %s, error = %lld", name.c_str(),
          static_cast<ll>(err));
    return err;
  });
}

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_TyrnTableTools_FlushPuts(JNIEnv* env, jclass,
                                                                     jlong client, jlong table) {
  return jni::Guarded(env, jint{-EINVAL}, [&]() -> jint {
    // No table check, as the Java side expects; a handle of 0 or below is
    // no table.
    if (client <= 0 || table <= 0) return -EINVAL;
    FenClient* c = ClientOf(client);
    Inode* inode = InodeOf(table);
    if (const int pending = TakeBackgroundError(inode); pending != 0) {
      DropPathOnStale(c, inode, pending);
      return pending;
    }
    return apiCommonFlushPuts(c, inode);
  });
}

}  // extern "C"

}  // namespace tyrn::fs
