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

// The puts of one call: the arena their checks read them into, and the
// adaptors the engine has not taken (each made by the thread that checks
// it). A put that the engine needs later holds a global reference of its
// own, which a put that the engine refuses keeps for its completion.
struct CallPuts {
  CallPuts(JNIEnv* e, JavaVM* v, const jfieldID* ids, jsize n)
      : arena(PutArena::Take()), owned(static_cast<size_t>(n)), env(e), vm(v), putIds(ids) {}
  ~CallPuts() {
    owned.clear();
    if (arena != nullptr) PutArena::Release(arena);
  }
  CallPuts(const CallPuts&) = delete;
  CallPuts& operator=(const CallPuts&) = delete;

  PutArena* arena;
  std::vector<std::unique_ptr<TyrnJniPut>> owned;
  // The caller's environment, the machine and the put class's field ids.
  JNIEnv* env;
  JavaVM* vm;
  const jfieldID* putIds;
};

// The first put a range of checks refused, and why.
struct Verdict {
  jsize at = 0;
  int err = 0;
  bool nullElement = false;  // the array held no put there
  PutRefusal why;
};

// The adaptor of put i over `obj`, `e`'s reference to it, and its check:
// 0, EINVAL or ENOMEM (also when memory runs out on the way). A checked
// put ends holding a global reference of its own, or none when the engine
// needs no object.
int CheckPut(JNIEnv* e, jobject obj, bool deferJson, bool isJson, PutArena* arena,
             PutCallClasses* classes, CheckFrames* frames, CallPuts* call, jsize i) {
  auto& put = call->owned[static_cast<size_t>(i)];
  try {
    put.reset(new (arena) TyrnJniPut(call->env, obj, call->vm, call->putIds, e, obj));
    int bad = put->check(isJson, arena, classes, frames, e, obj, deferJson);
    if (bad == 0) bad = put->holdObject(e, obj);
    return bad;
  } catch (const std::bad_alloc&) {
    // A put's check reads arrays of any length.
    return ENOMEM;
  }
}

// A call of fewer puts is checked on the caller's thread alone; more go in
// chunks of this many, shared with the check helpers.
constexpr jsize kCheckChunk = 32;

// Puts [from, to) of the call checked through `e`, on the caller's thread
// (`caller`) or a helper's. Each put is fetched from `puts` once, by the
// thread that checks it, and never again: the caller keeps its references
// in the call's frame, a helper in a frame of its own. A put after `stop`
// (the first put refused so far) is not checked. 0, or the first refusal
// in *v.
int CheckRange(JNIEnv* e, bool caller, jobjectArray puts, bool isJson, PutArena* arena,
               PutCallClasses* classes, CallPuts* call, jsize from, jsize to,
               const std::atomic<jsize>& stop, bool collect, Verdict* v) {
  jobject fetched[kCheckChunk];
  if (!caller && e->PushLocalFrame(kCheckChunk + 8) != 0) {
    e->ExceptionClear();
    v->at = from;
    v->err = ENOMEM;
    return ENOMEM;
  }
  for (jsize i = from; i < to; i++) {
    fetched[i - from] = e->GetObjectArrayElement(puts, i);
  }
  int bad = 0;
  {
    std::optional<ScopedRefusalNote> note;
    if (collect) note.emplace(&v->why);
    CheckFrames frames(e);
    for (jsize i = from; i < to && bad == 0; i++) {
      // A put after one refused need not be checked.
      if (i > stop.load(std::memory_order_relaxed)) break;
      jobject obj = fetched[i - from];
      if (obj == nullptr) {
        v->nullElement = true;
        bad = EINVAL;
      } else {
        // Only the caller's thread calls into Java.
        bad = CheckPut(e, obj, !caller, isJson, arena, classes, &frames, call, i);
      }
      if (bad != 0) {
        v->at = i;
        v->err = bad;
      }
    }
  }
  if (!caller) e->PopLocalFrame(nullptr);
  return bad;
}

// A global reference, deleted at the end of the scope.
class GlobalRef {
 public:
  GlobalRef(JNIEnv* env, jobject obj) : env_(env), ref_(env->NewGlobalRef(obj)) {
    if (ref_ == nullptr) env_->ExceptionClear();
  }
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

// What each thread on a call's chunks keeps across them.
struct Slot {
  PutArena* arena = nullptr;
  std::optional<PutCallClasses> classes;
  ~Slot() {
    // The puts hold their own references to the arenas they point into.
    if (arena != nullptr) PutArena::Release(arena);
  }
};

// Checks the puts of a large call in chunks shared with the helpers: the
// first refusal in *first (first->at == n when none). Requires `shared`,
// a global reference to the call's array.
void CheckShared(JNIEnv* env, JavaVM* vm, jobject shared, bool isJson, PutCallClasses* classes,
                 CallPuts* call, Verdict* first) {
  const auto n = static_cast<jsize>(call->owned.size());
  const auto chunks = static_cast<size_t>((n + kCheckChunk - 1) / kCheckChunk);
  std::atomic<jsize> stop{n};
  Slot slots[kMaxCheckSlots];
  // At most one refusal a chunk: its first.
  std::vector<Verdict> verdicts(chunks);
  RunCheckChunks(env, vm, chunks, [&](JNIEnv* e, int s, size_t chunk) {
    const auto from = static_cast<jsize>(chunk) * kCheckChunk;
    const jsize to = std::min(n, from + kCheckChunk);
    if (from > stop.load(std::memory_order_relaxed)) return;
    Slot& slot = slots[s];
    const bool caller = s == 0;
    Verdict& v = verdicts[chunk];
    try {
      if (!caller && slot.arena == nullptr) slot.arena = PutArena::Take();
      if (!caller && !slot.classes) slot.classes.emplace(e, static_cast<jobjectArray>(shared));
    } catch (const std::bad_alloc&) {
      // Left for the arena check below.
    }
    const bool ready = caller || (slot.arena != nullptr && slot.classes);
    int bad = 0;
    if (!ready) {
      v.at = from;
      v.err = bad = ENOMEM;
    } else {
      bad = CheckRange(e, caller, static_cast<jobjectArray>(shared), isJson,
                       caller ? call->arena : slot.arena, caller ? classes : &*slot.classes, call,
                       from, to, stop, true, &v);
    }
    if (bad == 0) return;
    jsize cur = stop.load();
    while (v.at < cur && !stop.compare_exchange_weak(cur, v.at)) {
      // cur now holds the other thread's refusal.
    }
  });
  const jsize at = stop.load();
  first->at = at;
  if (at == n) return;
  Verdict& v = verdicts[static_cast<size_t>(at / kCheckChunk)];
  first->err = v.err;
  first->nullElement = v.nullElement;
  first->why = v.why;
}

// Checks every put of the call, and reads each into an arena for its
// encoder, in the order of the array: 0, or the refusal of the first put
// refused, which *first describes. Nothing after it counts. Every call
// into Java stays on the caller's thread.
int CheckPuts(JNIEnv* env, JavaVM* vm, jobjectArray jputs, bool isJson, PutCallClasses* classes,
              CallPuts* call, Verdict* first) {
  const auto n = static_cast<jsize>(call->owned.size());
  first->at = n;
  std::optional<GlobalRef> shared;
  // The helpers' own reference to the array; without one the caller
  // checks every put.
  if (n >= 2 * kCheckChunk && vm != nullptr) shared.emplace(env, jputs);
  if (!shared || shared->get() == nullptr) {
    std::atomic<jsize> stop{n};
    CheckRange(env, true, jputs, isJson, call->arena, classes, call, 0, n, stop, true, first);
    if (first->err == 0) first->at = n;
    return first->err;
  }
  CheckShared(env, vm, shared->get(), isJson, classes, call, first);
  // The JSON buffers of the puts the helpers checked, which only Java code
  // tells about: here, in the array's order, before the first refusal.
  for (jsize i = 0; isJson && i < first->at; i++) {
    TyrnJniPut* p = call->owned[static_cast<size_t>(i)].get();
    if (p == nullptr) continue;
    PutRefusal why;
    ScopedRefusalNote note(&why);
    int bad = 0;
    try {
      bad = p->checkJsonBuffers(env);
    } catch (const std::bad_alloc&) {
      bad = ENOMEM;
    }
    if (bad != 0) {
      *first = Verdict();
      first->at = i;
      first->err = bad;
      first->why = why;
    }
  }
  return first->at < n ? first->err : 0;
}

// Traces the one line of a refused call: the put refused first and why.
void TraceRefusal(const std::string& name, const Verdict& v) {
  if (v.nullElement) {
    TRACE(JniCommon, Err,
          "PutRowMut failed for table %s, error: Mismatch in number of rows in a put request "
          "received",
          name.c_str());
    return;
  }
  const char* why = v.why.module != nullptr ? v.why.text
                    : v.err == ENOMEM       ? "no memory for its check"
                                            : "bad put";
  TRACE(JniCommon, Err, "PutOrDeleteRPC failed for table %s: %s; put %lld refused", name.c_str(),
        why, static_cast<ll>(v.at));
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
    CallPuts call(env, vm, classes.putIds(), n);
    if (call.arena == nullptr) return ENOMEM;
    // A flusher that completes a put finds its done() resolved here.
    PutDoneMethod(env);
    Verdict refused;
    if (const int bad = CheckPuts(env, vm, jputs, isJson, &classes, &call, &refused); bad != 0) {
      TraceRefusal(name, refused);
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
      // Through the reference its check took, whatever the array holds now.
      call.owned[i]->completeUntaken(env, err);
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
