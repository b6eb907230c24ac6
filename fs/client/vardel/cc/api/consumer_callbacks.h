// The consumer's callbacks in their C form: plain function pointers with
// the caller's context, behind the consumer's callback interfaces.
#pragma once

#include "fs/client/vardel/cc/api/streams_handles.h"
#include "fs/client/vardel/cc/listener/callbacks.h"
#include "fs/client/vardel/cc/vardeltopicfeed.h"
#include "tyrn/streams.h"

namespace tyrn::fs {

// A partition handle is the address of the object's VardelMagic base, its
// first and only base, so an array of partitions reads as an array of
// handles.
inline streams_topic_partition_t* AsHandles(VardelTopicFeed** feeds) {
  return reinterpret_cast<streams_topic_partition_t*>(feeds);
}

// The partitions that a callback is handed, lent to it for the call: live
// handles while it runs, and no longer.
class CallbackLoans {
 public:
  CallbackLoans(VardelTopicFeed** feeds, uint32_t n) : feeds_(feeds), n_(feeds != nullptr ? n : 0) {
    for (uint32_t i = 0; i < n_; i++) {
      if (feeds_[i] != nullptr) LendHandle(feeds_[i]);
    }
  }
  ~CallbackLoans() {
    for (uint32_t i = 0; i < n_; i++) {
      if (feeds_[i] != nullptr) EndLoan(feeds_[i]);
    }
  }
  CallbackLoans(const CallbackLoans&) = delete;
  CallbackLoans& operator=(const CallbackLoans&) = delete;

 private:
  VardelTopicFeed** feeds_;
  uint32_t n_;
};

using VardelListenerRebalanceCallback = streams_rebalance_cb;
using VardelListenerCommitCallback = streams_commit_cb;

class ListenerRebalanceCallbackC : public ListenerRebalanceCallback {
 public:
  ListenerRebalanceCallbackC(VardelListenerRebalanceCallback assign,
                             VardelListenerRebalanceCallback revoke, void* ctx)
      : assignCb_(assign), revokeCb_(revoke), ctx_(ctx) {}

  void DoPartitionAssignCallback(JNIEnv*, VardelTopicFeed** feeds, uint32_t n) override {
    if (assignCb_ == nullptr) return;
    CallbackLoans lent(feeds, n);
    assignCb_(AsHandles(feeds), n, ctx_);
  }
  void DoPartitionRevokeCallback(JNIEnv*, VardelTopicFeed** feeds, uint32_t n) override {
    if (revokeCb_ == nullptr) return;
    CallbackLoans lent(feeds, n);
    revokeCb_(AsHandles(feeds), n, ctx_);
  }
  void CleanUp(JNIEnv*) override {}

 private:
  VardelListenerRebalanceCallback assignCb_;
  VardelListenerRebalanceCallback revokeCb_;
  void* ctx_;
};

// Over the caller's arrays (commit of given partitions), or over arrays the
// consumer fills and then owns (commit of everything consumed); CleanUp
// frees only the latter.
class ListenerCommitCallbackC : public ListenerCommitCallback {
 public:
  ListenerCommitCallbackC(VardelListenerCommitCallback cb, void* ctx) : cb_(cb), ctx_(ctx) {}
  ListenerCommitCallbackC(VardelListenerCommitCallback cb, void* ctx,
                          const streams_topic_partition_t* tps, const int64_t* offsets, uint32_t n)
      : cb_(cb), ctx_(ctx) {
    feeds_ = const_cast<VardelTopicFeed**>(reinterpret_cast<VardelTopicFeed* const*>(tps));
    offsets_ = offsets;
    numFeeds_ = n;
    feedsSet_ = n != 0;
  }

  void OnCommitCompletion(JNIEnv*, int error) override {
    if (cb_ != nullptr) {
      // The caller's own handles are live already; the consumer's are lent.
      CallbackLoans lent(ownsArrays_ ? feeds_ : nullptr, numFeeds_);
      cb_(error, AsHandles(feeds_), const_cast<int64_t*>(offsets_), numFeeds_, ctx_);
    }
  }
  void CleanUp(JNIEnv*) override { FreeOwnedArrays(); }

 private:
  VardelListenerCommitCallback cb_;
  void* ctx_;
};

}  // namespace tyrn::fs
