#include "fs/client/vardel/cc/producer/jni_producerrecord.h"

#include <array>
#include <optional>

#include "fs/client/vardel/cc/producer/producerrecordbatch.h"
#include "fs/common/jni/jni_scoped.h"
#include "fs/common/jni/jvm_env.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_VARDEL_PRODUCERRECORDJNI_CC);

namespace tyrn::fs {

namespace {

constexpr jsize kChunk = 400;

// One handleJniCallbacks call in the making: up to 400 records of one
// Java producer, of one outcome.
class Chunk {
 public:
  Chunk(JNIEnv* env, const ProducerJniIds* ids, int partition)
      : env_(env), ids_(ids), partition_(partition) {}
  Chunk(const Chunk&) = delete;
  Chunk& operator=(const Chunk&) = delete;
  ~Chunk() { Deliver(); }

  // Adds the record's context and offset, delivering first what does not
  // go with it.
  void Add(const ProducerJavaData* data, int err, int ctxIdx, int64_t offset) {
    if (data_ != nullptr &&
        (k_ == kChunk || data->producerId_ != data_->producerId_ || err != err_)) {
      Deliver();
    }
    if (data_ == nullptr) Start(data, err);
    if (results_ == nullptr) return;
    jni::ScopedLocalRef<jobject> ctx(env_, env_->GetObjectArrayElement(data->jctxArray_, ctxIdx));
    env_->SetObjectArrayElement(results_, k_, ctx.get());
    offsets_[static_cast<size_t>(k_)] = offset;
    k_++;
  }

  void Deliver() {
    if (data_ != nullptr && results_ != nullptr && k_ > 0) {
      jni::ScopedLocalRef<jlongArray> offsets(env_, env_->NewLongArray(kChunk));
      if (offsets.get() != nullptr) {
        env_->SetLongArrayRegion(offsets.get(), 0, k_, offsets_.data());
        env_->CallVoidMethod(data_->jproducer_, ids_->jniCbVardelProducer, k_, offsets.get(),
                             results_, partition_, err_);
      }
      if (env_->ExceptionCheck()) {
        env_->ExceptionClear();
        TRACE(StreamsClient, Err, "handleJniCallbacks of %d records threw", static_cast<int>(k_));
      }
    }
    if (results_ != nullptr) env_->DeleteLocalRef(results_);
    results_ = nullptr;
    data_ = nullptr;
    k_ = 0;
  }

 private:
  void Start(const ProducerJavaData* data, int err) {
    data_ = data;
    err_ = err;
    results_ = env_->NewObjectArray(kChunk, ids_->jniProdResult, nullptr);
    if (results_ == nullptr) env_->ExceptionClear();
  }

  JNIEnv* env_;
  const ProducerJniIds* ids_;
  const int partition_;
  const ProducerJavaData* data_ = nullptr;
  int err_ = 0;
  jobjectArray results_ = nullptr;
  jsize k_ = 0;
  std::array<jlong, kChunk> offsets_{};
};

}  // namespace

ProducerJavaData::ProducerJavaData(JNIEnv* env, jobject jproducer, int64_t producerId,
                                   jobjectArray ctxs, jbyteArray topicKeyValue, uint32_t size,
                                   uint32_t refs)
    : jproducer_(env->NewGlobalRef(jproducer)),
      producerId_(producerId),
      jctxArray_(static_cast<jobjectArray>(env->NewGlobalRef(ctxs))),
      topicKeyValueVoid_(new uint8_t[size > 0 ? size : 1]),
      topicKeyValueSize_(size),
      refCount_(refs) {
  env->GetByteArrayRegion(topicKeyValue, 0, static_cast<jsize>(size),
                          reinterpret_cast<jbyte*>(topicKeyValueVoid_.get()));
}

void ProducerJavaData::DecRefCount(JNIEnv* env) {
  const uint32_t prevCnt = refCount_.fetch_sub(1, std::memory_order_acq_rel);
  if (prevCnt < 1) {
    // Every record releases once: a release more is a fault of ours.
    TRACE(StreamsClient, Fatal, "ProducerJavaData released too often: prevCnt >= 1 fails");
    return;
  }
  if (prevCnt != 1) return;
  int error = 0;
  if (env == nullptr) env = jni::AttachAsDaemon(&error);
  if (env != nullptr) {
    env->DeleteGlobalRef(jproducer_);
    env->DeleteGlobalRef(jctxArray_);
  }
  delete this;
}

ProducerRecordJNI::ProducerRecordJNI(ProducerJavaData* data, uint32_t topicStart, uint32_t keyStart,
                                     uint32_t valueStart, uint32_t valueEnd, int feedId, int ctxIdx)
    : javaData_(data),
      topicFullName_(reinterpret_cast<const char*>(data->topicKeyValueVoid_.get()) + topicStart,
                     keyStart - topicStart),
      topicFeedID_(feedId),
      keySz_(valueStart - keyStart),
      valueSz_(valueEnd - valueStart),
      keyVoid_(keySz_ > 0 ? data->topicKeyValueVoid_.get() + keyStart : nullptr),
      valueVoid_(data->topicKeyValueVoid_.get() + valueStart),
      ctxIdx_(ctxIdx) {}

void ProducerRecordJNI::ReleaseMem(JNIEnv* env) {
  if (javaData_ != nullptr) javaData_->DecRefCount(env);
  javaData_ = nullptr;
}

void ProducerRecordJNI::DoCallbacks(PutResponse* reply, ProducerRecordBatch* first, int numBatches,
                                    int partition, int err, JNIEnv* env) {
  int error = 0;
  if (env == nullptr) env = jni::AttachAsDaemon(&error);
  const ProducerJniIds* ids = GetProducerJniIds();
  {
    // Without a Java machine or its ids the records are only released.
    std::optional<Chunk> chunk;
    if (env != nullptr && ids != nullptr) chunk.emplace(env, ids, partition);
    ProducerRecordBatch* b = first;
    for (int i = 0; i < numBatches && b != nullptr; i++, b = b->next_) {
      BatchOutcome o = OutcomeOfBatch(reply, i, err);
      for (RecordCallbackCtx* c = b->records_; c != nullptr; c = c->next_) {
        auto* r = static_cast<ProducerRecordJNI*>(c->record_);
        if (chunk) chunk->Add(r->javaData_, o.err, r->ctxIdx_, o.offset);
        if (o.err == 0) o.offset++;
      }
    }
  }
  // The chain runs through the records' contexts: a second walk deletes
  // them, each after its successor is known, this one last.
  ProducerRecordBatch* b = first;
  for (int i = 0; i < numBatches && b != nullptr; i++, b = b->next_) {
    for (RecordCallbackCtx* c = b->records_; c != nullptr;) {
      RecordCallbackCtx* next = c->next_;
      auto* r = static_cast<ProducerRecordJNI*>(c->record_);
      if (r != this) {
        r->ReleaseMem(env);
        delete r;
      }
      c = next;
    }
  }
  ReleaseMem(env);
  delete this;
}

}  // namespace tyrn::fs
