// What the producer core needs of Java, without jni.h: the Java producer
// natives supply it (once, before their first producer), and a C program
// has none. The core keeps its own global reference to the Java producer
// object for each of its threads and reports topics' partition counts to
// that object from its metadata refresher.
#pragma once

#include <span>

#include "fs/common/string_ref.h"

// As jni.h declares them for C++, so that both headers may be included.
struct JNIEnv_;
typedef JNIEnv_ JNIEnv;
class _jobject;
typedef _jobject* jobject;

namespace tyrn::fs {

class ProducerJava {
 public:
  virtual ~ProducerJava() = default;

  // A new global reference to `javaProducer` (null for null).
  virtual jobject NewGlobalRef(JNIEnv* env, jobject javaProducer) = 0;
  virtual void DeleteGlobalRef(JNIEnv* env, jobject ref) = 0;
  // Whether the Java producer takes topic reports: its class has the
  // method "handleJniTopicMetadata" "(Ljava/lang/String;[I[II)V". Asked
  // once per refresher thread.
  virtual bool TakesTopicMetadata(JNIEnv* env, jobject javaProducer) = 0;
  // Reports topics by full name with their partition counts, names[i]
  // with counts[i], through that method: the names joined into one
  // string, their lengths in bytes, the counts and their number. Never
  // called with none; leaves no local reference and no pending exception
  // behind.
  virtual void ReportTopicMetadata(JNIEnv* env, jobject javaProducer,
                                   std::span<const StringRef> names,
                                   std::span<const int> counts) = 0;
};

// Installs the process's Java side; it must live for the process. Called
// by the Java natives before they make their first producer.
void SetProducerJava(ProducerJava* java);
// The installed Java side, or null.
ProducerJava* GetProducerJava();

}  // namespace tyrn::fs
