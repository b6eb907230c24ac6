// The natives of VardelJniListener: the stream consumer for Java. Each
// native takes the consumer's handle (its address, from OpenListener),
// refuses what it cannot use with a trace and 22, and otherwise returns the
// consumer's result; none throws. Partitions come as parallel arrays of
// full names and ids whose length the ids array gives; a names or offsets
// array shorter than that is refused.
#include <jni.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>
#include <vector>

#include "com_tyrn_fs_jni_VardelJniListener.h"
#include "fs/client/vardel/cc/api/consumer_ref.h"
#include "fs/client/vardel/cc/listener/listener.h"
#include "fs/client/vardel/cc/listener/native_data.h"
#include "fs/client/vardel/cc/listener/result_set.h"
#include "fs/client/vardel/cc/vardelconfig.h"
#include "fs/client/vardel/cc/vardeltopicfeed.h"
#include "fs/common/jni/jni_scoped.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_VARDEL_JNILISTENER_CC);

namespace tyrn::fs {

namespace {

constexpr char kInvalid[] = "Listener pointer is invalid";
constexpr char kNoClient[] = "Client cannot be null";
constexpr char kBadJavaData[] = "Error readin Java data";

ListenerImpl* ListenerOf(jlong handle) {
  return reinterpret_cast<ListenerImpl*>(static_cast<uintptr_t>(handle));
}

int Refuse(const char* line) {
  TRACE(StreamsListener, Err, "%s", line);
  return EINVAL;
}

std::string JavaString(JNIEnv* env, jstring s) {
  jni::ScopedUtfChars chars(env, s);
  return chars.c_str() != nullptr ? std::string(chars.c_str()) : std::string();
}

// The partitions the arrays name, each a new value normalised for the
// consumer, in *out (which the caller destroys, also after a failure).
int GetFeedsFromJniData(JNIEnv* env, ListenerImpl* c, jobjectArray names, jintArray feedIds,
                        std::vector<VardelTopicFeed*>* out) {
  if (feedIds == nullptr || names == nullptr) return EINVAL;
  const jsize n = env->GetArrayLength(feedIds);
  if (env->GetArrayLength(names) < n) {
    TRACE(StreamsListener, Err, "getFeedFromJniData failed: %d names for %d partitions",
          static_cast<int>(env->GetArrayLength(names)), static_cast<int>(n));
    return EINVAL;
  }
  std::vector<jint> ids(static_cast<size_t>(n));
  env->GetIntArrayRegion(feedIds, 0, n, ids.data());
  if (JavaFailed(env, "GetIntArrayRegion")) return EINVAL;
  out->reserve(static_cast<size_t>(n));
  for (jsize i = 0; i < n; i++) {
    jni::ScopedLocalRef<jstring> name(env,
                                      static_cast<jstring>(env->GetObjectArrayElement(names, i)));
    if (JavaFailed(env, "GetObjectArrayElement")) return EINVAL;
    jni::ScopedUtfChars chars(env, name.get());
    if (chars.c_str() == nullptr) {
      TRACE(StreamsListener, Err, "getFeedFromJniData failed:  null streamTopicName");
      return EINVAL;
    }
    unsigned streamSz = 0;
    unsigned topicSz = 0;
    if (CheckFullPathIsValid(chars.c_str(), &streamSz, &topicSz, nullptr) != 0) {
      TRACE(StreamsListener, Err, "Creating VardelTopicFeed for %s failed with %d", chars.c_str(),
            EINVAL);
      return EINVAL;
    }
    auto* f = new VardelTopicFeed(chars.c_str(), streamSz, topicSz, ids[static_cast<size_t>(i)],
                                  true, false);
    f->Normalize(c);
    out->push_back(f);
  }
  return 0;
}

void DeleteFeeds(std::vector<VardelTopicFeed*>* feeds) {
  for (VardelTopicFeed* f : *feeds) delete f;
  feeds->clear();
}

// The offsets of a seek or commit: one per partition, no fewer.
int GetOffsets(JNIEnv* env, jlongArray offsets, size_t n, std::vector<int64_t>* out) {
  if (offsets == nullptr || static_cast<size_t>(env->GetArrayLength(offsets)) < n) {
    TRACE(StreamsListener, Err, "offsets array shorter than its %d partitions",
          static_cast<int>(n));
    return EINVAL;
  }
  out->resize(n);
  env->GetLongArrayRegion(offsets, 0, static_cast<jsize>(n), reinterpret_cast<jlong*>(out->data()));
  return JavaFailed(env, "GetLongArrayRegion") ? EINVAL : 0;
}

// Runs `op` on the partitions of the arrays, which are destroyed after.
template <typename Op>
jint OnFeeds(JNIEnv* env, jlong handle, const char* nullLine, jobjectArray names, jintArray ids,
             Op op) {
  return jni::Guarded(env, EINVAL, [&]() -> jint {
    ConsumerRef c(ListenerOf(handle));
    if (!c) return Refuse(nullLine);
    std::vector<VardelTopicFeed*> feeds;
    int err = GetFeedsFromJniData(env, c.get(), names, ids, &feeds);
    if (err != 0) {
      TRACE(StreamsListener, Err, kBadJavaData);
    } else {
      err = op(c.get(), feeds);
    }
    DeleteFeeds(&feeds);
    return err;
  });
}

// QueryPosition and QueryCursor: one partition by name and id, its offset
// written as a one-number NativeData.
template <typename Op>
jint OnOnePartition(JNIEnv* env, jlong handle, jstring jname, jint feedId, jobject result,
                    const char* nullLine, Op op) {
  return jni::Guarded(env, EINVAL, [&]() -> jint {
    ConsumerRef c(ListenerOf(handle));
    if (!c) return Refuse(kInvalid);
    jni::ScopedUtfChars name(env, jname);
    if (name.c_str() == nullptr) return Refuse(nullLine);
    if (result == nullptr) return Refuse("NativeResult for the offset is not valid");
    unsigned streamSz = 0;
    unsigned topicSz = 0;
    if (CheckFullPathIsValid(name.c_str(), &streamSz, &topicSz, nullptr) != 0) {
      TRACE(StreamsListener, Err, "QueryCursor failed, invalid topic name, err %lld",
            static_cast<long long>(EINVAL));
      return EINVAL;
    }
    VardelTopicFeed feed(name.c_str(), streamSz, topicSz, feedId, true, false);
    feed.Normalize(c.get());
    int64_t offset = 0;
    int err = op(c.get(), &feed, &offset);
    if (err != 0) return err;
    const int64_t numbers[] = {offset};
    return SetListenerNativeData(env, result, numbers, nullptr, 0);
  });
}

// A subscription with a rebalance callback for `callbackObj`, which the
// consumer keeps when `subscribe` succeeds.
template <typename Subscribe>
int SubscribeWithCallback(JNIEnv* env, jobject callbackObj, Subscribe subscribe) {
  auto* cb = new ListenerRebalanceCallbackJNI();
  int err = cb->Init(env, callbackObj);
  if (err == 0) err = subscribe(cb);
  if (err != 0) {
    cb->CleanUp(env);
    delete cb;
  }
  return err;
}

// A commit callback for `callbackObj`, or null without one; EINVAL in
// *err when the object cannot be called.
ListenerCommitCallbackJNI* CommitCallback(JNIEnv* env, jobject callbackObj,
                                          std::vector<VardelTopicFeed*>* feeds,
                                          std::vector<int64_t>* offsets, int* err) {
  if (callbackObj == nullptr) return nullptr;
  auto* cb = new ListenerCommitCallbackJNI(std::move(*feeds), std::move(*offsets));
  feeds->clear();
  *err = cb->Init(env, callbackObj);
  if (*err != 0) {
    cb->CleanUp(env);
    delete cb;
    return nullptr;
  }
  return cb;
}

}  // namespace

extern "C" {

JNIEXPORT jlong JNICALL Java_com_tyrn_fs_jni_VardelJniListener_OpenListener(
    JNIEnv* env, jobject self, jstring clientId, jstring groupId, jint rpcTimeout,
    jboolean hardMount, jboolean autoCommitEnabled, jlong autoCommitIntervalMillis,
    jlong metadataMaxAgeMillis, jint fetchMsgMaxBytesPerPartition, jint fetchMinBytes,
    jint fetchMaxWaitMs, jstring autoResetEarliest, jstring defaultStream, jlong bufferMaxSize,
    jboolean zeroOffsetOnEof) {
  return jni::Guarded(env, static_cast<jlong>(0), [&]() -> jlong {
    VardelConfig cfg;
    cfg.clientId_ = JavaString(env, clientId);
    cfg.groupId_ = JavaString(env, groupId);
    cfg.rpcTimeout_ = rpcTimeout;
    cfg.hardMount_ = hardMount;
    cfg.autoCommitEnabled_ = autoCommitEnabled;
    cfg.autoCommitIntervalMS_ = autoCommitIntervalMillis;
    cfg.metadataMaxAgeMillis_ = metadataMaxAgeMillis;
    cfg.fetchMsgMaxBytesPerPartition_ = fetchMsgMaxBytesPerPartition;
    cfg.fetchMinBytes_ = fetchMinBytes;
    cfg.fetchMaxWaitMs_ = fetchMaxWaitMs;
    // A budget the consumer's signed 32-bit counters can hold.
    cfg.bufferMaxSize_ = std::clamp<int64_t>(bufferMaxSize, 0, INT32_MAX);
    cfg.zeroOffsetOnEof_ = zeroOffsetOnEof;
    const std::string reset = JavaString(env, autoResetEarliest);
    if (reset == "earliest") {
      cfg.autoOffsetReset_ = RESET_EARLIEST_OFFSET;
    } else if (reset == "none") {
      cfg.autoOffsetReset_ = RESET_NONE;
    }
    cfg.consumerDefaultStreamName_ = JavaString(env, defaultStream);
    jobject ref = env->NewGlobalRef(self);
    // The copy constructor sets the unknown-topic period from the age.
    return static_cast<jlong>(reinterpret_cast<uintptr_t>(new ListenerImpl(&cfg, env, ref)));
  });
}

JNIEXPORT void JNICALL Java_com_tyrn_fs_jni_VardelJniListener_CloseListener(JNIEnv* env, jobject,
                                                                            jlong clntPtr) {
  jni::Guarded(env, 0, [&] {
    ListenerImpl* c = ListenerOf(clntPtr);
    if (c == nullptr) return 0;
    jobject ref = c->javaObj();
    c->Close(env);
    if (ref != nullptr) env->DeleteGlobalRef(ref);
    return 0;
  });
}

JNIEXPORT void JNICALL Java_com_tyrn_fs_jni_VardelJniListener_Wakeup(JNIEnv* env, jobject,
                                                                     jlong clntPtr) {
  jni::Guarded(env, 0, [&] {
    ConsumerRef c(ListenerOf(clntPtr));
    if (!c) return Refuse("Listener passed is invalid");
    c->Wakeup();
    return 0;
  });
}

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_VardelJniListener_GetTopicInfo(JNIEnv* env, jobject,
                                                                           jlong clntPtr,
                                                                           jstring name) {
  return jni::Guarded(env, static_cast<jint>(-EINVAL), [&]() -> jint {
    ConsumerRef c(ListenerOf(clntPtr));
    if (!c) return -Refuse(kNoClient);
    jni::ScopedUtfChars chars(env, name);
    if (chars.c_str() == nullptr) return -Refuse("GetTopicInfo, streamTopicName is null");
    return c->FeedCount(chars.c_str());
  });
}

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_VardelJniListener_SubscribeTopics(JNIEnv* env, jobject,
                                                                              jlong clntPtr,
                                                                              jobjectArray names,
                                                                              jobject callbackObj) {
  return jni::Guarded(env, EINVAL, [&]() -> jint {
    ConsumerRef c(ListenerOf(clntPtr));
    if (!c) return Refuse(kInvalid);
    if (names == nullptr) return Refuse("StreamTopicNames array is invalid");
    const jsize n = env->GetArrayLength(names);
    std::vector<std::string> topics;
    for (jsize i = 0; i < n; i++) {
      jni::ScopedLocalRef<jstring> s(env,
                                     static_cast<jstring>(env->GetObjectArrayElement(names, i)));
      if (JavaFailed(env, "GetObjectArrayElement")) return EINVAL;
      jni::ScopedUtfChars chars(env, s.get());
      if (chars.c_str() == nullptr) {
        TRACE(StreamsListener, Err, "Received null string for topic subscription %d/%d",
              static_cast<int>(i), static_cast<int>(n));
        return EINVAL;
      }
      topics.emplace_back(chars.c_str());
    }
    std::vector<const char*> ptrs;
    ptrs.reserve(topics.size());
    for (const std::string& t : topics) ptrs.push_back(t.c_str());
    int err = SubscribeWithCallback(env, callbackObj, [&](ListenerRebalanceCallback* cb) {
      return c->SubscribeTopics(env, ptrs.data(), static_cast<uint32_t>(ptrs.size()), cb, false);
    });
    if (err != 0) {
      TRACE(StreamsListener, Err, "TopicSubscription failed with error: %lld",
            static_cast<long long>(err));
    }
    return err;
  });
}

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_VardelJniListener_SubscribeRegex(JNIEnv* env, jobject,
                                                                             jlong clntPtr,
                                                                             jstring regex,
                                                                             jobject callbackObj) {
  return jni::Guarded(env, EINVAL, [&]() -> jint {
    ConsumerRef c(ListenerOf(clntPtr));
    if (!c) return Refuse(kInvalid);
    jni::ScopedUtfChars pattern(env, regex);
    if (pattern.c_str() == nullptr) return Refuse("Regex topic name is invalid");
    int err = SubscribeWithCallback(env, callbackObj, [&](ListenerRebalanceCallback* cb) {
      return c->SubscribeRegex(env, pattern.c_str(), cb);
    });
    if (err != 0) {
      TRACE(StreamsListener, Err, "RegexSubscription failed with error: %lld",
            static_cast<long long>(err));
    }
    return err;
  });
}

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_VardelJniListener_AssignFeeds(JNIEnv* env, jobject,
                                                                          jlong clntPtr,
                                                                          jobjectArray names,
                                                                          jintArray feedIds) {
  if (clntPtr != 0 && feedIds == nullptr) return Refuse("Feeds array is invalid");
  if (clntPtr != 0 && names == nullptr) return Refuse("StreamTopicNames array is invalid");
  return OnFeeds(env, clntPtr, kInvalid, names, feedIds,
                 [&](ListenerImpl* c, std::vector<VardelTopicFeed*>& feeds) {
                   int err =
                       c->SubscribeFeeds(env, feeds.data(), static_cast<uint32_t>(feeds.size()));
                   if (err != 0) {
                     TRACE(StreamsListener, Err, "TopicFeedSubscription failed with error %d", err);
                   }
                   return err;
                 });
}

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_VardelJniListener_Unsubscribe(JNIEnv* env, jobject,
                                                                          jlong clntPtr) {
  return jni::Guarded(env, EINVAL, [&]() -> jint {
    ConsumerRef c(ListenerOf(clntPtr));
    if (!c) return Refuse(kInvalid);
    return c->Unsubscribe(env);
  });
}

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_VardelJniListener_SubscriptionList(JNIEnv* env, jobject,
                                                                               jlong clntPtr,
                                                                               jobject result) {
  return jni::Guarded(env, EINVAL, [&]() -> jint {
    ConsumerRef c(ListenerOf(clntPtr));
    if (!c) return Refuse(kInvalid);
    if (result == nullptr) return Refuse("SubscriptionList result is null");
    char** names = nullptr;
    int32_t* sizes = nullptr;
    uint32_t n = 0;
    int err = c->GetSubscriptionList(env, &names, &sizes, &n);
    if (err == 0) err = TopicsToVardelStringArrayWrapper(env, names, sizes, nullptr, n, result);
    for (uint32_t i = 0; i < n; i++) free(names[i]);
    free(names);
    free(sizes);
    return err;
  });
}

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_VardelJniListener_AssignmentList(JNIEnv* env, jobject,
                                                                             jlong clntPtr,
                                                                             jobject result) {
  return jni::Guarded(env, EINVAL, [&]() -> jint {
    ConsumerRef c(ListenerOf(clntPtr));
    if (!c) return Refuse(kInvalid);
    if (result == nullptr) return Refuse("AssignmentList result is null");
    VardelTopicFeed** feeds = nullptr;
    uint32_t n = 0;
    int err = c->GetAssignmentList(env, &feeds, &n);
    if (err == 0) err = FeedToNativeResult(env, feeds, n, result);
    for (uint32_t i = 0; i < n; i++) delete feeds[i];
    free(feeds);
    return err;
  });
}

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_VardelJniListener_GetTopicsFromStream(
    JNIEnv* env, jobject, jlong clntPtr, jstring streamName, jobject result) {
  return jni::Guarded(env, EINVAL, [&]() -> jint {
    ConsumerRef c(ListenerOf(clntPtr));
    if (!c) return Refuse(kNoClient);
    if (result == nullptr) return Refuse("GetTopicsFromStream result is null");
    jni::ScopedUtfChars stream(env, streamName);
    if (stream.failed()) return Refuse("GetTopicsFromStream, stream name is not readable");
    char** names = nullptr;
    int32_t* sizes = nullptr;
    int32_t* counts = nullptr;
    uint32_t n = 0;
    int err = c->GetTopicsFromStream(env, stream.c_str(), &names, &sizes, &counts, &n);
    if (err == 0) err = TopicsToVardelStringArrayWrapper(env, names, sizes, counts, n, result);
    for (uint32_t i = 0; i < n; i++) free(names[i]);
    free(names);
    free(sizes);
    free(counts);
    return err;
  });
}

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_VardelJniListener_Poll(JNIEnv* env, jobject,
                                                                   jlong clntPtr, jlong timeout,
                                                                   jobject nativeData) {
  return jni::Guarded(env, EINVAL, [&]() -> jint {
    ConsumerRef c(ListenerOf(clntPtr));
    if (!c) return Refuse("Listener passed is invalid");
    if (nativeData == nullptr) return Refuse("NativeResult to be used for resultset is not valid");
    if (timeout < 0) return Refuse("Timout for Listener::Poll cannot be -ve");
    auto* rs = new ListenerResultSet(c.get());
    const int err = c->Poll(rs, static_cast<uint64_t>(timeout));
    std::vector<int64_t> numbers;
    rs->EncodeJniResultSet(&numbers);
    const int set = SetListenerNativeData(
        env, nativeData, numbers, rs->bufferSize() > 0 ? rs->buffer() : nullptr, rs->bufferSize());
    delete rs;
    return set != 0 ? set : err;
  });
}

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_VardelJniListener_Seek(JNIEnv* env, jobject,
                                                                   jlong clntPtr,
                                                                   jobjectArray names,
                                                                   jintArray feedIds,
                                                                   jlongArray offsets) {
  return OnFeeds(env, clntPtr, kInvalid, names, feedIds,
                 [&](ListenerImpl* c, std::vector<VardelTopicFeed*>& feeds) {
                   std::vector<int64_t> to;
                   if (int err = GetOffsets(env, offsets, feeds.size(), &to)) return err;
                   int err = c->Seek(feeds.data(), to.data(), static_cast<uint32_t>(feeds.size()));
                   if (err != 0) {
                     TRACE(StreamsListener, Err, "Seek failed with err:%lld",
                           static_cast<long long>(err));
                   }
                   return err;
                 });
}

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_VardelJniListener_Pause(JNIEnv* env, jobject,
                                                                    jlong clntPtr,
                                                                    jobjectArray topics,
                                                                    jintArray feedIds) {
  return OnFeeds(env, clntPtr, kNoClient, topics, feedIds,
                 [](ListenerImpl* c, std::vector<VardelTopicFeed*>& feeds) {
                   return c->Pause(feeds.data(), static_cast<uint32_t>(feeds.size()));
                 });
}

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_VardelJniListener_Resume(JNIEnv* env, jobject,
                                                                     jlong clntPtr,
                                                                     jobjectArray topics,
                                                                     jintArray feedIds) {
  return OnFeeds(env, clntPtr, kNoClient, topics, feedIds,
                 [](ListenerImpl* c, std::vector<VardelTopicFeed*>& feeds) {
                   return c->Resume(feeds.data(), static_cast<uint32_t>(feeds.size()));
                 });
}

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_VardelJniListener_QueryPosition(
    JNIEnv* env, jobject, jlong clntPtr, jstring name, jint feedId, jobject result) {
  return OnOnePartition(env, clntPtr, name, feedId, result,
                        "QueryPosition failed, streamTopicName is null",
                        [](ListenerImpl* c, VardelTopicFeed* f, int64_t* offset) {
                          int err = c->QueryPosition(f, offset);
                          if (err != 0) {
                            TRACE(StreamsListener, Debug, "QueryPosition failed, err %lld",
                                  static_cast<long long>(err));
                          }
                          return err;
                        });
}

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_VardelJniListener_QueryCursor(JNIEnv* env, jobject,
                                                                          jlong clntPtr,
                                                                          jstring name, jint feedId,
                                                                          jobject result) {
  return OnOnePartition(
      env, clntPtr, name, feedId, result, "QueryCursor failed, streamTopicName is null",
      [](ListenerImpl* c, VardelTopicFeed* f, int64_t* offset) {
        int err = c->QueryCommitted(f, offset);
        if (err != 0) {
          TRACE(StreamsListener, Debug, "QueryCursor failed, err%lld", static_cast<long long>(err));
        }
        return err;
      });
}

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_VardelJniListener_Commit(
    JNIEnv* env, jobject, jlong clntPtr, jobjectArray names, jintArray feedIds, jlongArray offsets,
    jboolean sync, jobject callbackObj) {
  return OnFeeds(
      env, clntPtr, kInvalid, names, feedIds,
      [&](ListenerImpl* c, std::vector<VardelTopicFeed*>& feeds) {
        std::vector<int64_t> to;
        if (int err = GetOffsets(env, offsets, feeds.size(), &to)) {
          TRACE(StreamsListener, Err, kBadJavaData);
          return err;
        }
        const auto n = static_cast<uint32_t>(feeds.size());
        // The partition and offset arrays the commit reads; with a
        // callback they move into it, and it frees them.
        std::vector<VardelTopicFeed*> list = feeds;
        std::vector<int64_t> at = to;
        int err = 0;
        ListenerCommitCallbackJNI* cb = CommitCallback(env, callbackObj, &feeds, &to, &err);
        if (err != 0) return err;
        err = c->CommitFeeds(env, list.data(), at.data(), n, sync, cb);
        if (err != 0) {
          TRACE(StreamsListener, Err, "Commit failed with err:%lld", static_cast<long long>(err));
        }
        return err;
      });
}

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_VardelJniListener_CommitAll(JNIEnv* env, jobject,
                                                                        jlong clntPtr,
                                                                        jboolean sync,
                                                                        jobject callbackObj) {
  return jni::Guarded(env, EINVAL, [&]() -> jint {
    ConsumerRef c(ListenerOf(clntPtr));
    if (!c) return Refuse(kInvalid);
    std::vector<VardelTopicFeed*> none;
    std::vector<int64_t> noOffsets;
    int err = 0;
    ListenerCommitCallbackJNI* cb = CommitCallback(env, callbackObj, &none, &noOffsets, &err);
    if (err != 0) return err;
    return c->CommitAll(env, sync, cb);
  });
}

}  // extern "C"

}  // namespace tyrn::fs
