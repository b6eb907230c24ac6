// What the consumer's Java natives hand to Java: NativeData objects (a
// long array and a byte array addressed by it), name lists through a
// result object's SetStringArrayElements, and the rebalance and commit
// callbacks in their Java form.
//
// Every call into Java is followed by an exception check: a pending
// exception is traced and cleared, and the caller reports EINVAL. For
// files of natives only.
#pragma once

#include <jni.h>

#include <cstdint>
#include <span>
#include <vector>

#include "fs/client/vardel/cc/listener/callbacks.h"

namespace tyrn::fs {

class VardelTopicFeed;

// True when the last call into Java left an exception, which is then
// traced with `what` and cleared.
bool JavaFailed(JNIEnv* env, const char* what);

// Stores a new long array of `numbers` in obj.long_data and, when `bytes`
// is not null, a new byte array of them in obj.byte_data. 0 or EINVAL.
int SetListenerNativeData(JNIEnv* env, jobject obj, std::span<const int64_t> numbers,
                          const char* bytes, size_t byteCount);
// Writes the partitions as a partition list (five numbers each: stream
// name length and offset, topic name length and offset, partition id).
int FeedToNativeResult(JNIEnv* env, VardelTopicFeed* const* feeds, uint32_t n, jobject obj);
// A new NativeData object, or null (traced).
jobject NewNativeData(JNIEnv* env);
// Calls result.SetStringArrayElements(joined names, lengths, counts or
// null, count). 0 or EINVAL.
int TopicsToVardelStringArrayWrapper(JNIEnv* env, char* const* names, const int32_t* lengths,
                                     const int32_t* counts, uint32_t count, jobject result);

// Calls onPartitionsAssigned and onPartitionsRevoked of a Java object, or
// nothing without one.
class ListenerRebalanceCallbackJNI : public ListenerRebalanceCallback {
 public:
  ListenerRebalanceCallbackJNI() = default;
  ~ListenerRebalanceCallbackJNI() override;
  // 0, or EINVAL when the object lacks either method.
  int Init(JNIEnv* env, jobject callbackObj);

  void DoPartitionAssignCallback(JNIEnv* env, VardelTopicFeed** feeds, uint32_t n) override;
  void DoPartitionRevokeCallback(JNIEnv* env, VardelTopicFeed** feeds, uint32_t n) override;
  void CleanUp(JNIEnv* env) override;

 private:
  void Call(JNIEnv* env, jmethodID method, const char* name, VardelTopicFeed** feeds, uint32_t n);

  jobject callbackObj_ = nullptr;
  jmethodID assignCbID_ = nullptr;
  jmethodID revokeCbID_ = nullptr;
};

// Calls onComplete(partitions, offsets, error) of a Java object. Owns the
// partitions and offsets it is made with (a commit of given partitions);
// with none the consumer fills its arrays and the callback frees them.
class ListenerCommitCallbackJNI : public ListenerCommitCallback {
 public:
  ListenerCommitCallbackJNI(std::vector<VardelTopicFeed*> feeds, std::vector<int64_t> offsets);
  ~ListenerCommitCallbackJNI() override;
  // 0, or EINVAL when the object lacks the method.
  int Init(JNIEnv* env, jobject callbackObj);

  void OnCommitCompletion(JNIEnv* env, int error) override;
  void CleanUp(JNIEnv* env) override;

 private:
  std::vector<VardelTopicFeed*> ownFeeds_;
  std::vector<int64_t> ownOffsets_;
  jobject callbackObj_ = nullptr;
  jmethodID cbID_ = nullptr;
};

}  // namespace tyrn::fs
