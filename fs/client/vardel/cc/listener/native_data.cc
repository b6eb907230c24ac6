#include "fs/client/vardel/cc/listener/native_data.h"

#include <cerrno>
#include <string>

#include "fs/client/vardel/cc/vardeltopicfeed.h"
#include "fs/common/jni/jni_fields.h"
#include "fs/common/jni/jni_scoped.h"
#include "fs/common/jni/jvm_env.h"
#include "fs/common/mutex.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_VARDEL_LISTENERNATIVEDATA_CC);

namespace tyrn::fs {

namespace {

constexpr char kNativeDataClass[] = "com/tyrn/fs/jni/NativeData";
constexpr char kPartitionsMethodSig[] = "(Lcom/tyrn/fs/jni/NativeData;)V";
// Room for the local references one callback makes.
constexpr jint kCallbackFrame = 16;

// The field ids of NativeData, by their index in the table.
constexpr jni::FieldName kNativeDataFields[] = {{"long_data", "[J"}, {"byte_data", "[B"}};
enum VardelNativeDataFieldsInfo { FID_NATIVEDATAlongData = 0, FID_NATIVEDATAbyteData = 1 };
jni::FieldCache& JavaNativeData() {
  static auto* cache = new jni::FieldCache(kNativeDataFields);
  return *cache;
}

// The NativeData class and its constructor, found once by name and kept
// for the life of the process.
struct NativeClass {
  Mutex mu;
  jclass nativeClass = nullptr;
  jmethodID nativeCtor = nullptr;
};
NativeClass& Native() {
  static auto* n = new NativeClass;
  return *n;
}

bool ResolveNativeClass(JNIEnv* env, jclass* cls, jmethodID* ctor) {
  NativeClass& n = Native();
  MutexLock l(&n.mu);
  if (n.nativeClass == nullptr) {
    jni::ScopedLocalRef<jclass> found(env, env->FindClass(kNativeDataClass));
    if (JavaFailed(env, kNativeDataClass) || found.get() == nullptr) return false;
    jmethodID ctor = env->GetMethodID(found.get(), "<init>", "()V");
    if (JavaFailed(env, "NativeData()") || ctor == nullptr) return false;
    n.nativeClass = static_cast<jclass>(env->NewGlobalRef(found.get()));
    n.nativeCtor = ctor;
  }
  *cls = n.nativeClass;
  *ctor = n.nativeCtor;
  return true;
}

// The environment of a thread the consumer calls back on: the one given,
// else this thread's after attaching it.
JNIEnv* EnvOr(JNIEnv* env) {
  if (env != nullptr) return env;
  int err = 0;
  env = jni::AttachAsDaemon(&err);
  if (env == nullptr) TRACE(StreamsListener, Err, "Cannot attach callback thread, err %d", err);
  return env;
}

jmethodID Method(JNIEnv* env, jobject obj, const char* name, const char* sig) {
  jni::ScopedLocalRef<jclass> cls(env, env->GetObjectClass(obj));
  jmethodID m = env->GetMethodID(cls.get(), name, sig);
  if (JavaFailed(env, name)) return nullptr;
  return m;
}

}  // namespace

bool JavaFailed(JNIEnv* env, const char* what) {
  if (!env->ExceptionCheck()) return false;
  env->ExceptionClear();
  TRACE(StreamsListener, Err, "Java call %s raised an exception, cleared", what);
  return true;
}

int SetListenerNativeData(JNIEnv* env, jobject obj, std::span<const int64_t> numbers,
                          const char* bytes, size_t byteCount) {
  jfieldID scratch[jni::FieldCache::MaxFields];
  const jfieldID* ids = JavaNativeData().Resolve(env, obj, scratch);
  if (ids == nullptr) {
    TRACE(StreamsListener, Err, "NativeData has no long_data and byte_data");
    return EINVAL;
  }
  jni::ScopedLocalRef<jlongArray> longs(env, env->NewLongArray(static_cast<jsize>(numbers.size())));
  if (JavaFailed(env, "NewLongArray") || longs.get() == nullptr) return EINVAL;
  static_assert(sizeof(jlong) == sizeof(int64_t));
  env->SetLongArrayRegion(longs.get(), 0, static_cast<jsize>(numbers.size()),
                          reinterpret_cast<const jlong*>(numbers.data()));
  if (bytes != nullptr) {
    jni::ScopedLocalRef<jbyteArray> b(env, jni::NewByteArray(env, bytes, byteCount));
    if (JavaFailed(env, "NewByteArray") || b.get() == nullptr) return EINVAL;
    env->SetObjectField(obj, ids[FID_NATIVEDATAbyteData], b.get());
  }
  env->SetObjectField(obj, ids[FID_NATIVEDATAlongData], longs.get());
  return JavaFailed(env, "SetObjectField") ? EINVAL : 0;
}

int FeedToNativeResult(JNIEnv* env, VardelTopicFeed* const* feeds, uint32_t n, jobject obj) {
  std::vector<int64_t> numbers;
  numbers.reserve(5 * size_t{n});
  std::string bytes;
  for (uint32_t i = 0; i < n; i++) {
    const StringRef& stream = feeds[i]->normalizedStreamName_;
    const StringRef& topic = feeds[i]->topicName_;
    numbers.push_back(static_cast<int64_t>(stream.size()));
    numbers.push_back(static_cast<int64_t>(bytes.size()));
    bytes.append(stream.data(), stream.size());
    numbers.push_back(static_cast<int64_t>(topic.size()));
    numbers.push_back(static_cast<int64_t>(bytes.size()));
    bytes.append(topic.data(), topic.size());
    numbers.push_back(feeds[i]->topicFeedID_);
  }
  return SetListenerNativeData(env, obj, numbers, bytes.data(), bytes.size());
}

jobject NewNativeData(JNIEnv* env) {
  jclass cls = nullptr;
  jmethodID ctor = nullptr;
  if (!ResolveNativeClass(env, &cls, &ctor)) return nullptr;
  jobject obj = env->NewObject(cls, ctor);
  if (JavaFailed(env, "new NativeData")) return nullptr;
  return obj;
}

int TopicsToVardelStringArrayWrapper(JNIEnv* env, char* const* names, const int32_t* lengths,
                                     const int32_t* counts, uint32_t count, jobject result) {
  // Looked up on each result's own class: callers may pass different ones.
  jmethodID jniSetStringArrayMethod =
      Method(env, result, "SetStringArrayElements", "(Ljava/lang/String;[I[II)V");
  if (jniSetStringArrayMethod == nullptr) return EINVAL;
  std::string joined;
  for (uint32_t i = 0; i < count; i++) joined.append(names[i], static_cast<size_t>(lengths[i]));
  const auto n = static_cast<jsize>(count);
  jni::ScopedLocalRef<jstring> text(env, env->NewStringUTF(joined.c_str()));
  jni::ScopedLocalRef<jintArray> lens(env, env->NewIntArray(n));
  if (JavaFailed(env, "list arrays") || text.get() == nullptr || lens.get() == nullptr) {
    return EINVAL;
  }
  env->SetIntArrayRegion(lens.get(), 0, n, reinterpret_cast<const jint*>(lengths));
  jni::ScopedLocalRef<jintArray> parts(env, counts != nullptr ? env->NewIntArray(n) : nullptr);
  if (counts != nullptr) {
    if (JavaFailed(env, "NewIntArray") || parts.get() == nullptr) return EINVAL;
    env->SetIntArrayRegion(parts.get(), 0, n, reinterpret_cast<const jint*>(counts));
  }
  env->CallVoidMethod(result, jniSetStringArrayMethod, text.get(), lens.get(), parts.get(),
                      static_cast<jint>(n));
  return JavaFailed(env, "SetStringArrayElements") ? EINVAL : 0;
}

ListenerRebalanceCallbackJNI::~ListenerRebalanceCallbackJNI() = default;

int ListenerRebalanceCallbackJNI::Init(JNIEnv* env, jobject callbackObj) {
  jclass cls = nullptr;
  jmethodID ctor = nullptr;
  if (!ResolveNativeClass(env, &cls, &ctor)) return EINVAL;
  if (callbackObj == nullptr) return 0;
  assignCbID_ = Method(env, callbackObj, "onPartitionsAssigned", kPartitionsMethodSig);
  revokeCbID_ = Method(env, callbackObj, "onPartitionsRevoked", kPartitionsMethodSig);
  if (assignCbID_ == nullptr || revokeCbID_ == nullptr) return EINVAL;
  callbackObj_ = env->NewGlobalRef(callbackObj);
  TRACE(StreamsListener, Debug,
        "Assign callback %p, Revoke callback %p, callback listener object %p",
        static_cast<void*>(assignCbID_), static_cast<void*>(revokeCbID_),
        static_cast<void*>(callbackObj_));
  return 0;
}

void ListenerRebalanceCallbackJNI::Call(JNIEnv* env, jmethodID method, const char* name,
                                        VardelTopicFeed** feeds, uint32_t n) {
  if (callbackObj_ == nullptr) return;
  env = EnvOr(env);
  if (env == nullptr || env->PushLocalFrame(kCallbackFrame) != 0) return;
  jobject data = NewNativeData(env);
  if (data != nullptr && FeedToNativeResult(env, feeds, n, data) == 0) {
    env->CallVoidMethod(callbackObj_, method, data);
    (void)JavaFailed(env, name);
  }
  env->PopLocalFrame(nullptr);
}

void ListenerRebalanceCallbackJNI::DoPartitionAssignCallback(JNIEnv* env, VardelTopicFeed** feeds,
                                                             uint32_t n) {
  Call(env, assignCbID_, "onPartitionsAssigned", feeds, n);
}

void ListenerRebalanceCallbackJNI::DoPartitionRevokeCallback(JNIEnv* env, VardelTopicFeed** feeds,
                                                             uint32_t n) {
  Call(env, revokeCbID_, "onPartitionsRevoked", feeds, n);
}

void ListenerRebalanceCallbackJNI::CleanUp(JNIEnv* env) {
  if (callbackObj_ == nullptr) return;
  if ((env = EnvOr(env)) != nullptr) env->DeleteGlobalRef(callbackObj_);
  callbackObj_ = nullptr;
}

ListenerCommitCallbackJNI::ListenerCommitCallbackJNI(std::vector<VardelTopicFeed*> feeds,
                                                     std::vector<int64_t> offsets)
    : ownFeeds_(std::move(feeds)), ownOffsets_(std::move(offsets)) {
  feeds_ = ownFeeds_.data();
  offsets_ = ownOffsets_.data();
  numFeeds_ = static_cast<uint32_t>(ownFeeds_.size());
  feedsSet_ = numFeeds_ != 0;
}

ListenerCommitCallbackJNI::~ListenerCommitCallbackJNI() {
  for (VardelTopicFeed* f : ownFeeds_) delete f;
}

int ListenerCommitCallbackJNI::Init(JNIEnv* env, jobject callbackObj) {
  jclass cls = nullptr;
  jmethodID ctor = nullptr;
  if (!ResolveNativeClass(env, &cls, &ctor)) return EINVAL;
  if (callbackObj == nullptr) return 0;
  cbID_ = Method(env, callbackObj, "onComplete", "(Lcom/tyrn/fs/jni/NativeData;[JI)V");
  if (cbID_ == nullptr) return EINVAL;
  callbackObj_ = env->NewGlobalRef(callbackObj);
  return 0;
}

void ListenerCommitCallbackJNI::OnCommitCompletion(JNIEnv* env, int error) {
  if (callbackObj_ == nullptr) return;
  env = EnvOr(env);
  if (env == nullptr || env->PushLocalFrame(kCallbackFrame) != 0) return;
  jobject data = NewNativeData(env);
  jlongArray offsets = env->NewLongArray(static_cast<jsize>(numFeeds_));
  if (!JavaFailed(env, "NewLongArray") && data != nullptr && offsets != nullptr &&
      FeedToNativeResult(env, feeds_, numFeeds_, data) == 0) {
    env->SetLongArrayRegion(offsets, 0, static_cast<jsize>(numFeeds_),
                            reinterpret_cast<const jlong*>(offsets_));
    env->CallVoidMethod(callbackObj_, cbID_, data, offsets, static_cast<jint>(error));
    (void)JavaFailed(env, "onComplete");
  }
  env->PopLocalFrame(nullptr);
}

void ListenerCommitCallbackJNI::CleanUp(JNIEnv* env) {
  FreeOwnedArrays();
  if (callbackObj_ != nullptr && (env = EnvOr(env)) != nullptr) env->DeleteGlobalRef(callbackObj_);
  callbackObj_ = nullptr;
}

}  // namespace tyrn::fs
