// The put natives of TyrnTableTools: puts and deletes handed to the put
// buffers, and the flush of a table's buffered puts.
#include <jni.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "com_tyrn_fs_jni_TyrnTableTools.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/jni/jni_common.h"
#include "fs/client/fileclient/cc/jni/table/check_helpers.h"
#include "fs/client/fileclient/cc/jni/table/java_fields.h"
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
// adaptors the engine has not taken (each made by the thread that checks
// it), and the native's own references to the Java objects, which go when
// it returns.
struct CallPuts {
  CallPuts(JNIEnv* e, JavaVM* v, const jfieldID* ids)
      : arena(PutArena::Take()), env(e), vm(v), putIds(ids) {}
  ~CallPuts() {
    owned.clear();
    if (arena != nullptr) PutArena::Release(arena);
  }
  CallPuts(const CallPuts&) = delete;
  CallPuts& operator=(const CallPuts&) = delete;

  PutArena* arena;
  std::vector<std::unique_ptr<TyrnJniPut>> owned;
  std::vector<jobject> objects;
  // The caller's environment, the machine and the put class's field ids.
  JNIEnv* env;
  JavaVM* vm;
  const jfieldID* putIds;
};

// The adaptor of put i over the caller's reference, its kind read through
// `e` and `obj` (the checking thread's): 0, or ENOMEM when `arena` has no
// room.
int MakePut(JNIEnv* e, jobject obj, PutArena* arena, CallPuts* call, jsize i) {
  try {
    call->owned[static_cast<size_t>(i)].reset(new (arena) TyrnJniPut(
        call->env, call->objects[static_cast<size_t>(i)], call->vm, call->putIds, e, obj));
  } catch (const std::bad_alloc&) {
    return ENOMEM;
  }
  return 0;
}

// A call of fewer puts is checked on the caller's thread alone; more go in
// chunks of this many, shared with the check helpers.
constexpr jsize kCheckChunk = 32;

// Puts [from, to) of the call checked through `e`: with the caller's own
// references to the puts, or (`caller` false) references fetched from
// `puts`, a global reference, into a frame of their own below the check's
// frames, which come and go. 0, or the first refusal, its put's index in
// *at.
int CheckRange(JNIEnv* e, bool caller, jobjectArray puts, bool isJson, PutArena* arena,
               PutCallClasses* classes, CallPuts* call, jsize from, jsize to,
               const std::atomic<jsize>& stop, jsize* at) {
  jobject fetched[kCheckChunk];
  if (!caller) {
    if (e->PushLocalFrame(kCheckChunk + 8) != 0) {
      e->ExceptionClear();
      *at = from;
      return ENOMEM;
    }
    for (jsize i = from; i < to; i++) fetched[i - from] = e->GetObjectArrayElement(puts, i);
  }
  int bad = 0;
  {
    CheckFrames frames(e);
    for (jsize i = from; i < to && bad == 0; i++) {
      // A put after one refused need not be checked.
      if (i > stop.load(std::memory_order_relaxed)) break;
      jobject obj = caller ? call->objects[static_cast<size_t>(i)] : fetched[i - from];
      // Null only when Java emptied the slot since the call began.
      bad = obj == nullptr ? EINVAL : MakePut(e, obj, arena, call, i);
      if (bad == 0) {
        bad = call->owned[static_cast<size_t>(i)]->check(isJson, arena, classes, &frames, e, obj);
      }
      if (bad != 0) *at = i;
    }
  }
  if (!caller) e->PopLocalFrame(nullptr);
  return bad;
}

// A global reference, deleted at the end of the scope.
class GlobalRef {
 public:
  GlobalRef(JNIEnv* env, jobject obj) : env_(env), ref_(env->NewGlobalRef(obj)) {}
  ~GlobalRef() {
    if (ref_ != nullptr) env_->DeleteGlobalRef(ref_);
  }
  GlobalRef(const GlobalRef&) = delete;
  GlobalRef& operator=(const GlobalRef&) = delete;
  jobject get() const { return ref_; }

 private:
  JNIEnv* env_;
  jobject ref_;
};

// Checks every put of the call, and reads each into an arena for its
// encoder: 0, or the refusal of the first put refused, its index in
// *refused. Nothing after it counts.
int CheckPuts(JNIEnv* env, JavaVM* vm, jobjectArray jputs, bool isJson, PutCallClasses* classes,
              CallPuts* call, jsize* refused) {
  const auto n = static_cast<jsize>(call->owned.size());
  std::atomic<jsize> stop{n};
  if (n < 2 * kCheckChunk || vm == nullptr) {
    jsize at = n;
    const int bad =
        CheckRange(env, true, jputs, isJson, call->arena, classes, call, 0, n, stop, &at);
    *refused = at;
    return bad;
  }
  // The helpers' own reference to the array.
  GlobalRef shared(env, jputs);
  if (shared.get() == nullptr) return ENOMEM;
  struct Slot {
    PutArena* arena = nullptr;
    std::optional<PutCallClasses> classes;
  };
  Slot slots[kMaxCheckSlots];
  std::vector<int> verdicts(static_cast<size_t>(n), 0);
  const auto chunks = static_cast<size_t>((n + kCheckChunk - 1) / kCheckChunk);
  RunCheckChunks(env, vm, chunks, [&](JNIEnv* e, int s, size_t chunk) {
    const auto from = static_cast<jsize>(chunk) * kCheckChunk;
    const jsize to = std::min(n, from + kCheckChunk);
    if (from > stop.load(std::memory_order_relaxed)) return;
    Slot& slot = slots[s];
    const bool caller = s == 0;
    if (caller) slot.arena = call->arena;
    if (!caller && slot.arena == nullptr) slot.arena = PutArena::Take();
    if (!caller && !slot.classes) slot.classes.emplace(e, static_cast<jobjectArray>(shared.get()));
    jsize at = to;
    int bad = !caller && slot.arena == nullptr ? ENOMEM : 0;
    if (bad != 0) {
      at = from;
    } else {
      bad = CheckRange(e, caller, static_cast<jobjectArray>(shared.get()), isJson, slot.arena,
                       caller ? classes : &*slot.classes, call, from, to, stop, &at);
    }
    if (bad == 0) return;
    verdicts[static_cast<size_t>(at)] = bad;
    jsize cur = stop.load();
    while (at < cur && !stop.compare_exchange_weak(cur, at)) {
      // cur now holds the other thread's refusal.
    }
  });
  // The puts hold their own references to the arenas they point into.
  for (int s = 1; s < kMaxCheckSlots; s++) {
    if (slots[s].arena != nullptr) PutArena::Release(slots[s].arena);
  }
  const jsize at = stop.load();
  *refused = at;
  return at < n ? verdicts[static_cast<size_t>(at)] : 0;
}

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
    CallPuts call(env, vm, classes.putIds());
    if (call.arena == nullptr) return ENOMEM;
    call.owned.resize(static_cast<size_t>(n));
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
    // Each adaptor keeps the caller's reference to its put, which the
    // engine later uses, wherever it is made; the flusher that completes a
    // put finds its done() resolved here.
    PutDoneMethod(env);
    jsize refused = n;
    if (const int bad = CheckPuts(env, vm, jputs, isJson, &classes, &call, &refused); bad != 0) {
      TRACE(JniCommon, Err, "PutOrDeleteRPC failed for table %s: put %lld refused", name.c_str(),
            static_cast<ll>(refused));
      return bad == ENOMEM ? ENOMEM : EINVAL;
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
