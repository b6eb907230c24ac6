// The two callbacks a consumer calls back through. The front ends (C and
// Java) derive from them.
//
// A rebalance callback is shared by the consumer and the group work that
// applies assignments; each holder counts itself in `refCount_` (Ref and
// Unref below), and the holder that drops the last reference calls
// CleanUp(env) and deletes it. A fresh callback has no reference.
//
// A commit callback belongs to the consumer from the commit call on: it is
// called once with the outcome, then cleaned up and deleted.
#pragma once

#include <atomic>
#include <cstdint>

// As jni.h declares them for C++, so that both headers may be included.
struct JNIEnv_;
typedef JNIEnv_ JNIEnv;

namespace tyrn::fs {

class VardelTopicFeed;

class ListenerRebalanceCallback {
 public:
  ListenerRebalanceCallback() = default;
  virtual ~ListenerRebalanceCallback() = default;
  ListenerRebalanceCallback(const ListenerRebalanceCallback&) = delete;
  ListenerRebalanceCallback& operator=(const ListenerRebalanceCallback&) = delete;

  // The partitions belong to the consumer and are valid during the call.
  // Called with the consumer's subscription lock held: the callback may
  // poll, seek and commit, but not subscribe, unsubscribe or close.
  virtual void DoPartitionAssignCallback(JNIEnv* env, VardelTopicFeed** feeds, uint32_t n) = 0;
  virtual void DoPartitionRevokeCallback(JNIEnv* env, VardelTopicFeed** feeds, uint32_t n) = 0;
  virtual void CleanUp(JNIEnv* env) = 0;

  static void Ref(ListenerRebalanceCallback* cb) {
    if (cb != nullptr) cb->refCount_.fetch_add(1, std::memory_order_relaxed);
  }
  // Drops one reference; the last one cleans up and deletes.
  static void Unref(ListenerRebalanceCallback* cb, JNIEnv* env) {
    if (cb == nullptr) return;
    if (cb->refCount_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      cb->CleanUp(env);
      delete cb;
    }
  }

  std::atomic<uint32_t> refCount_{0};
};

class ListenerCommitCallback {
 public:
  ListenerCommitCallback() = default;
  virtual ~ListenerCommitCallback() = default;
  ListenerCommitCallback(const ListenerCommitCallback&) = delete;
  ListenerCommitCallback& operator=(const ListenerCommitCallback&) = delete;

  // Called once: 0, 22 for a closed consumer, 1 when a cursor's condition
  // failed (the consumer lost the partition), or the first write error.
  virtual void OnCommitCompletion(JNIEnv* env, int error) = 0;
  // Releases feeds_ and offsets_ when the consumer filled them
  // (ownsArrays_); never the caller's own arrays.
  virtual void CleanUp(JNIEnv* env) = 0;

  // Filled by the consumer when feedsSet_ is false (commit of everything
  // consumed); the consumer then sets ownsArrays_ too.
  VardelTopicFeed** feeds_ = nullptr;
  const int64_t* offsets_ = nullptr;
  uint32_t numFeeds_ = 0;
  bool feedsSet_ = false;
  bool ownsArrays_ = false;

 protected:
  // Frees arrays the consumer made: the partition copies, both arrays.
  void FreeOwnedArrays();
};

}  // namespace tyrn::fs
