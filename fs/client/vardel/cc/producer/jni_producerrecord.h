// The Java producer's records: one Send native call hands over many records
// in flat arrays; their bytes are copied once into data that all of them
// share, and their completions go back to the Java producer in calls of at
// most 400 records. For files of natives only.
#pragma once

#include <jni.h>

#include <atomic>
#include <cstdint>
#include <memory>

#include "fs/client/vardel/cc/producer/producerrecord.h"

namespace tyrn::fs {

// What the completions need of Java: the context class and the producer's
// completion method. Held from the first OpenProducer until the last
// streams object of the process closes.
struct ProducerJniIds {
  jclass jniProdResult;           // VardelProducerResult, a global reference
  jmethodID jniCbVardelProducer;  // handleJniCallbacks of the producer class
};
// The held ids, or null.
const ProducerJniIds* GetProducerJniIds();

// The data of one Send call, shared by its records: the Java producer that
// hears their completions, its id, the context array and a copy of the
// records' bytes. Counted: each record holds one reference.
class ProducerJavaData {
 public:
  // Copies the first `size` bytes of `topicKeyValue`; `refs` references.
  ProducerJavaData(JNIEnv* env, jobject jproducer, int64_t producerId, jobjectArray ctxs,
                   jbyteArray topicKeyValue, uint32_t size, uint32_t refs);
  ProducerJavaData(const ProducerJavaData&) = delete;
  ProducerJavaData& operator=(const ProducerJavaData&) = delete;

  // Drops one reference; the last deletes the global references and the
  // object.
  void DecRefCount(JNIEnv* env);

  jobject jproducer_;
  const int64_t producerId_;
  jobjectArray jctxArray_;
  std::unique_ptr<uint8_t[]> topicKeyValueVoid_;
  const uint32_t topicKeyValueSize_;

 private:
  ~ProducerJavaData() = default;
  std::atomic<uint32_t> refCount_;
};

class ProducerRecordJNI final : public ProducerRecordCommon {
 public:
  // The record's topic, key and value lie inside the data's copy at the
  // given offsets, which the caller checked; an empty key is none.
  ProducerRecordJNI(ProducerJavaData* data, uint32_t topicStart, uint32_t keyStart,
                    uint32_t valueStart, uint32_t valueEnd, int feedId, int ctxIdx);

  void ReleaseMem(JNIEnv* env) override;
  VardelTopicFeed* topicFeed() override { return nullptr; }
  StringRef topicFullName() override { return topicFullName_; }
  int topicFeedID() override { return topicFeedID_; }
  const uint8_t* key() override { return keyVoid_; }
  uint32_t keySz() override { return keySz_; }
  const uint8_t* value() override { return valueVoid_; }
  uint32_t valueSz() override { return valueSz_; }
  // Reports the records of the chain to their Java producers and deletes
  // them, this one last. Records of different producer ids, or of rows
  // with different outcomes, never share a call.
  void DoCallbacks(PutResponse* reply, ProducerRecordBatch* first, int numBatches, int partition,
                   int err, JNIEnv* env) override;

  ProducerJavaData* javaData_;
  StringRef topicFullName_;
  int topicFeedID_;
  uint32_t keySz_;
  uint32_t valueSz_;
  const uint8_t* keyVoid_;
  const uint8_t* valueVoid_;
  int ctxIdx_;
};

}  // namespace tyrn::fs
