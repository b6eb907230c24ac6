// The natives of VardelJniProducer: open and close a producer, send records
// handed over in flat arrays, flush, count a topic's partitions and name
// the default cluster; and the Java side of the producer core (global
// references, the topic reports of its refresher).
//
// Everything Java hands over is checked before use: arrays that disagree
// with the record count or the byte count refuse the whole call, as a null
// handle does; a record whose offsets are out of order or outside the bytes
// is refused alone. Refused records hear their completion (offset -1,
// partition -1) before Send returns.
#include <jni.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "com_tyrn_fs_jni_VardelJniProducer.h"
#include "fs/client/vardel/cc/producer/jni_producerrecord.h"
#include "fs/client/vardel/cc/producer/producerjava.h"
#include "fs/client/vardel/cc/producer/producerrecordbatch.h"
#include "fs/client/vardel/cc/producer/vardelproducer.h"
#include "fs/client/vardel/cc/vardelconfig.h"
#include "fs/common/counted_name.h"
#include "fs/common/jni/jni_scoped.h"
#include "fs/common/mutex.h"
#include "fs/common/string_ref.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_VARDEL_JNIPRODUCER_CC);

namespace tyrn::fs {

namespace {

constexpr char kResultClass[] = "com/tyrn/fs/jni/VardelProducerResult";
constexpr char kCallbacksName[] = "handleJniCallbacks";
constexpr char kCallbacksSig[] = "(I[J[Lcom/tyrn/fs/jni/VardelProducerResult;II)V";
constexpr char kTopicsName[] = "handleJniTopicMetadata";
constexpr char kTopicsSig[] = "(Ljava/lang/String;[I[II)V";

// The ids the completions use; filled by the first OpenProducer, dropped
// when the last streams object closes.
struct IdCache {
  Mutex mu;
  ProducerJniIds ids GUARDED_BY(mu){nullptr, nullptr};
  std::atomic<const ProducerJniIds*> published{nullptr};
};

IdCache& Ids() {
  static IdCache* c = new IdCache;
  return *c;
}

// Runs under the streams' process lock when the last streams object
// closes.
void DropIds(JNIEnv* env) {
  IdCache& c = Ids();
  MutexLock l(&c.mu);
  if (c.ids.jniProdResult == nullptr) return;
  if (env != nullptr) env->DeleteGlobalRef(c.ids.jniProdResult);
  c.published.store(nullptr);
  c.ids = {nullptr, nullptr};
}

// Fills the ids from the producer object's class: false, with the lookup
// error cleared, when a member is missing.
bool CacheIds(JNIEnv* env, jobject jproducer) {
  IdCache& c = Ids();
  if (c.published.load() != nullptr) return true;
  MutexLock l(&c.mu);
  if (c.ids.jniProdResult != nullptr) return true;
  jni::ScopedLocalRef<jclass> result(env, env->FindClass(kResultClass));
  jni::ScopedLocalRef<jclass> producer(env, env->GetObjectClass(jproducer));
  jmethodID cb = result.get() != nullptr && producer.get() != nullptr
                     ? env->GetMethodID(producer.get(), kCallbacksName, kCallbacksSig)
                     : nullptr;
  if (cb == nullptr) {
    env->ExceptionClear();
    TRACE(StreamsClient, Err, "OpenProducer: %s or its %s is missing", kResultClass,
          kCallbacksName);
    return false;
  }
  c.ids.jniProdResult = static_cast<jclass>(env->NewGlobalRef(result.get()));
  c.ids.jniCbVardelProducer = cb;
  SetVardelLastCloseHook(DropIds);
  c.published.store(&c.ids);
  return true;
}

// The producer core's way to Java.
class JavaSide final : public ProducerJava {
 public:
  jobject NewGlobalRef(JNIEnv* env, jobject javaProducer) override {
    return javaProducer != nullptr ? env->NewGlobalRef(javaProducer) : nullptr;
  }
  void DeleteGlobalRef(JNIEnv* env, jobject ref) override {
    if (ref != nullptr) env->DeleteGlobalRef(ref);
  }
  bool TakesTopicMetadata(JNIEnv* env, jobject javaProducer) override {
    return TopicsMethod(env, javaProducer) != nullptr;
  }
  void ReportTopicMetadata(JNIEnv* env, jobject javaProducer, std::span<const StringRef> names,
                           std::span<const int> counts) override {
    jmethodID m = TopicsMethod(env, javaProducer);
    if (m == nullptr || names.empty()) return;
    const jsize n = static_cast<jsize>(names.size());
    std::string joined;
    std::vector<jint> lengths;
    for (const StringRef& name : names) {
      joined.append(name.data(), name.size());
      lengths.push_back(static_cast<jint>(name.size()));
    }
    jni::ScopedLocalRef<jstring> topics(env, env->NewStringUTF(joined.c_str()));
    jni::ScopedLocalRef<jintArray> lens(env, env->NewIntArray(n));
    jni::ScopedLocalRef<jintArray> parts(env, env->NewIntArray(n));
    if (topics.get() != nullptr && lens.get() != nullptr && parts.get() != nullptr) {
      env->SetIntArrayRegion(lens.get(), 0, n, lengths.data());
      env->SetIntArrayRegion(parts.get(), 0, n, counts.data());
      env->CallVoidMethod(javaProducer, m, topics.get(), lens.get(), parts.get(), n);
    }
    if (env->ExceptionCheck()) {
      env->ExceptionClear();
      TRACE(StreamsClient, Err, "%s of %d topics failed", kTopicsName, static_cast<int>(n));
    }
  }

 private:
  static jmethodID TopicsMethod(JNIEnv* env, jobject javaProducer) {
    if (javaProducer == nullptr) return nullptr;
    jni::ScopedLocalRef<jclass> cls(env, env->GetObjectClass(javaProducer));
    jmethodID m = env->GetMethodID(cls.get(), kTopicsName, kTopicsSig);
    if (m == nullptr) env->ExceptionClear();
    return m;
  }
};

VardelProducer* ProducerOf(jlong handle) {
  return reinterpret_cast<VardelProducer*>(static_cast<uintptr_t>(handle));
}

std::string StringOf(JNIEnv* env, jstring s) {
  jni::ScopedUtfChars chars(env, s);
  return chars.c_str() != nullptr ? chars.c_str() : "";
}

// Reports `count` records of a refused call as failed with `err`: offset
// -1 each, partition -1, as far as the context array reaches.
void ReportRefused(JNIEnv* env, jobject jproducer, jobjectArray ctxs, jint numrecords, int err) {
  if (ctxs == nullptr || numrecords <= 0) return;
  const jsize count = std::min(numrecords, env->GetArrayLength(ctxs));
  jni::ScopedLocalRef<jclass> cls(env, env->GetObjectClass(jproducer));
  jmethodID cb = env->GetMethodID(cls.get(), kCallbacksName, kCallbacksSig);
  if (cb == nullptr) {
    env->ExceptionClear();
    return;
  }
  jni::ScopedLocalRef<jlongArray> offsets(env, env->NewLongArray(count));
  if (offsets.get() == nullptr) {
    env->ExceptionClear();
    return;
  }
  const std::vector<jlong> none(static_cast<size_t>(count), -1);
  env->SetLongArrayRegion(offsets.get(), 0, count, none.data());
  env->CallVoidMethod(jproducer, cb, count, offsets.get(), ctxs, -1, err);
  if (env->ExceptionCheck()) env->ExceptionClear();
}

// Whether the arrays hold what `numrecords` records of `size` bytes need.
bool ArraysAgree(JNIEnv* env, jbyteArray topicKeyValue, jint size, jintArray offsets,
                 jintArray feedids, jobjectArray ctxs, jint numrecords) {
  if (topicKeyValue == nullptr || offsets == nullptr || feedids == nullptr || ctxs == nullptr) {
    return false;
  }
  const int64_t n = numrecords;
  return size >= 0 && env->GetArrayLength(topicKeyValue) >= size &&
         env->GetArrayLength(offsets) >= 3 * n && env->GetArrayLength(feedids) >= n &&
         env->GetArrayLength(ctxs) >= n;
}

}  // namespace

const ProducerJniIds* GetProducerJniIds() { return Ids().published.load(); }

extern "C" {

JNIEXPORT jlong JNICALL Java_com_tyrn_fs_jni_VardelJniProducer_OpenProducer(
    JNIEnv* env, jobject self, jstring clientid, jint rpcTimeout, jboolean hardMount,
    jboolean parallelFlushersPerPartition, jlong bufferMaxSize, jlong bufferMaxMillis,
    jlong metadataMaxAgeMillis, jstring producerDefaultStreamName) {
  return jni::Guarded(env, static_cast<jlong>(0), [&]() -> jlong {
    static JavaSide* java = new JavaSide;
    SetProducerJava(java);
    CacheIds(env, self);
    VardelConfig config;
    config.clientId_ = StringOf(env, clientid);
    config.rpcTimeout_ = rpcTimeout;
    config.hardMount_ = hardMount == JNI_TRUE;
    config.parallelFlushersPerPartition_ = parallelFlushersPerPartition == JNI_TRUE;
    config.bufferMaxSize_ = bufferMaxSize;
    config.bufferMaxMillis_ = bufferMaxMillis;
    // The copy the producer makes derives the consumer's scan interval.
    config.metadataMaxAgeMillis_ = metadataMaxAgeMillis;
    if (producerDefaultStreamName != nullptr) {
      config.producerDefaultStreamName_ = StringOf(env, producerDefaultStreamName);
    }
    auto* p = new VardelProducer(&config, self, env);
    TRACE(StreamsClient, Debug, "----- Exiting jni OpenProducer -----");
    return static_cast<jlong>(reinterpret_cast<uintptr_t>(p));
  });
}

JNIEXPORT void JNICALL Java_com_tyrn_fs_jni_VardelJniProducer_CloseProducer(JNIEnv* env, jobject,
                                                                            jlong clntPtr) {
  jni::Guarded(env, 0, [&] {
    VardelProducer* p = ProducerOf(clntPtr);
    if (p == nullptr) return 0;
    TRACE(StreamsClient, Debug, "----- Enter JNI CloseProducer -----");
    p->Close(env);
    TRACE(StreamsClient, Debug, "----- Exit JNI CloseProducer -----");
    return 0;
  });
}

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_VardelJniProducer_Flush(JNIEnv* env, jobject,
                                                                    jlong clntPtr) {
  return jni::Guarded(env, 0, [&]() -> jint {
    VardelProducer* p = ProducerOf(clntPtr);
    if (p == nullptr) {
      TRACE(StreamsClient, Err, "---- jni Flush: null clntPtr -----");
      return 0;
    }
    TRACE(StreamsClient, Debug, "----- Entering jni Flush -----");
    const int err = p->Flush(env);
    TRACE(StreamsClient, Debug, "----- Exiting jni Flush -----");
    return err;
  });
}

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_VardelJniProducer_Send(
    JNIEnv* env, jobject self, jlong clntPtr, jlong producerId, jbyteArray topicKeyValue,
    jint topicKeyValueSz, jintArray offsets, jintArray feedids, jobjectArray ctxs,
    jint numrecords) {
  return jni::Guarded(env, static_cast<jint>(EINVAL), [&]() -> jint {
    VardelProducer* p = ProducerOf(clntPtr);
    if (p == nullptr) {
      TRACE(StreamsClient, Err, "----- jni Send failed: null clntPtr -----");
      ReportRefused(env, self, ctxs, numrecords, EINVAL);
      return EINVAL;
    }
    TRACE(StreamsClient, Debug, "----- Entering jni Send -----");
    TRACE(StreamsClient, Debug, "----- Entering jni Send %d records -----",
          static_cast<int>(numrecords));
    if (numrecords <= 0) return 0;
    if (!ArraysAgree(env, topicKeyValue, topicKeyValueSz, offsets, feedids, ctxs, numrecords)) {
      TRACE(StreamsClient, Err, "----- jni Send: arrays disagree with %d records of %d bytes -----",
            static_cast<int>(numrecords), static_cast<int>(topicKeyValueSz));
      ReportRefused(env, self, ctxs, numrecords, EINVAL);
      return EINVAL;
    }
    const auto size = static_cast<uint32_t>(topicKeyValueSz);
    auto* data = new ProducerJavaData(env, self, producerId, ctxs, topicKeyValue, size,
                                      static_cast<uint32_t>(numrecords));
    jni::ScopedIntElements feeds(env, feedids, jni::ScopedIntElements::Abort);
    jni::ScopedIntElements offs(env, offsets, jni::ScopedIntElements::Abort);
    ProducerRecordBatch failed(-1);
    ProducerRecordJNI* firstFailed = nullptr;
    int lastErr = 0;
    for (jint i = 0; i < numrecords; i++) {
      const jint* o = offs.data() + 3 * static_cast<size_t>(i);
      const int64_t topicStart = i == 0 ? 0 : o[-1];
      const bool inOrder = 0 <= topicStart && topicStart <= o[0] && o[0] <= o[1] && o[1] <= o[2] &&
                           static_cast<int64_t>(o[2]) <= topicKeyValueSz &&
                           !HasNulByte(data->topicKeyValueVoid_.get() + topicStart,
                                       static_cast<size_t>(o[0] - topicStart));
      ProducerRecordJNI* r =
          inOrder ? new ProducerRecordJNI(data, static_cast<uint32_t>(topicStart),
                                          static_cast<uint32_t>(o[0]), static_cast<uint32_t>(o[1]),
                                          static_cast<uint32_t>(o[2]), feeds.data()[i], i)
                  : new ProducerRecordJNI(data, 0, 0, 0, 0, -1, i);
      const int err = inOrder ? p->Send(r, nullptr, nullptr, self, env) : EINVAL;
      if (err == 0) continue;
      TRACE(StreamsClient, Err, "----- jni Send:  error on message %d out of %d, error %d -----",
            static_cast<int>(i), static_cast<int>(numrecords), err);
      lastErr = err;
      r->cbCtx_ = RecordCallbackCtx{r, nullptr, nullptr, nullptr};
      failed.AddRecordToBatch(&r->cbCtx_);
      if (firstFailed == nullptr) firstFailed = r;
    }
    if (firstFailed != nullptr) {
      // Bytes the refused records still held go back before they report.
      if (failed.claim_.myPool_ != nullptr) failed.claim_.myPool_->ReleaseClaim(&failed.claim_);
      firstFailed->DoCallbacks(nullptr, &failed, 1, -1, lastErr, env);
    }
    TRACE(StreamsClient, Debug, "----- Exiting jni Send -----");
    return 0;
  });
}

JNIEXPORT jint JNICALL Java_com_tyrn_fs_jni_VardelJniProducer_GetTopicInfo(
    JNIEnv* env, jobject, jlong clntPtr, jstring streamTopicName) {
  return jni::Guarded(env, static_cast<jint>(-EINVAL), [&]() -> jint {
    VardelProducer* p = ProducerOf(clntPtr);
    if (p == nullptr) {
      TRACE(StreamsClient, Err, "----- jni GetTopicInfo: null clntPtr -----");
      return -EINVAL;
    }
    jni::ScopedUtfChars name(env, streamTopicName);
    if (name.c_str() == nullptr) {
      TRACE(StreamsClient, Err, "GetTopicInfo, streamTopicName is null");
      return -EINVAL;
    }
    int count = 0;
    const int err =
        p->GetNumPartitions(StringRef(name.c_str(), std::strlen(name.c_str())), &count, env);
    return err != 0 ? -std::abs(err) : count;
  });
}

JNIEXPORT jstring JNICALL
Java_com_tyrn_fs_jni_VardelJniProducer_GetDefaultClusterPath(JNIEnv* env, jobject, jlong clntPtr) {
  return jni::Guarded(env, static_cast<jstring>(nullptr), [&]() -> jstring {
    if (ProducerOf(clntPtr) == nullptr) {
      TRACE(StreamsClient, Err, "----- jni GetDefaultClusterPath: null clntPtr -----");
      return nullptr;
    }
    const char* prefix = nullptr;
    unsigned size = 0;
    VardelClient::GetDefaultClusterPrefixInfo(&prefix, &size);
    if (size == 0) return nullptr;
    const std::string path(prefix, size);
    jstring s = env->NewStringUTF(path.c_str());
    if (s == nullptr) {
      env->ExceptionClear();
      TRACE(StreamsClient, Err, "----- jni GetDefaultClusterPath: failed create string %s",
            path.c_str());
    }
    return s;
  });
}

}  // extern "C"

}  // namespace tyrn::fs
