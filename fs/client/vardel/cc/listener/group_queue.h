// A group consumer's work for one stream, run one item at a time in
// arrival order on the write queue: subscription and unsubscription
// requests to the stream's meta server, full discoveries, and the
// application of the assignments that replies and heartbeats carry.
//
// Queues and items are guarded by the consumer's listenerMtx_. A queued or
// running item holds a reference to the consumer.
#pragma once

#include <cstdint>
#include <vector>

#include "fs/client/vardel/cc/listener/listener.h"
#include "fs/common/string_ref.h"
#include "fs/proto/common.pb.h"

namespace tyrn::fs {

class AsyncReqBuffer;
class ListenerTopicEntry;
class MetaServerHBWorkItem;
class SubscrWorkQueue;
class TopicSubscription;

// An assignment received for one topic, waiting to be applied.
struct SubscriptionUpdateWorkItem {
  std::vector<int> feedArr;
  int64_t updateSeqNum = 0;
  int topicUniq = 0;
  bool newTopic = false;
  int err = 0;
};

// Gives the entry the assignment `t` unless it already holds a newer one.
// Caller holds listenerMtx_. True when `t` was taken.
bool OfferTopicUpdate(ListenerTopicEntry* entry, const TopicSubscription& t);

class SubscrWorkItem {
  friend class SubscrWorkQueue;

 public:
  SubscrWorkItem(SubscriptionWorkItemType type, std::vector<ListenerTopicEntry*> topics)
      : type_(type), topicList_(std::move(topics)) {}

  static void DoSubscrWork(JNIEnv* env, void* item, int);
  void DoWork(JNIEnv* env);

  SubscriptionWorkItemType type_;
  std::vector<ListenerTopicEntry*> topicList_;
  SubscrWorkItem* next_ = nullptr;
  SubscrWorkQueue* parentQ_ = nullptr;
  AsyncReqBuffer* rbuf_ = nullptr;
  ListenerImpl* listener_ = nullptr;

 private:
  int ProcessSubscriptionRequest(JNIEnv* env);
  void ProcessUpdateWorkItems(JNIEnv* env);
  // Applies the entry's waiting assignment. False when the consumer closed
  // meanwhile. `l` is listener_, named so that the analysis sees its locks.
  bool ApplyUpdate(JNIEnv* env, ListenerImpl* l, ListenerTopicEntry* entry)
      REQUIRES(l->subscriptionMtx_, l->listenerMtx_);
  void SendAck(JNIEnv* env);
  void RevokeRemaining(JNIEnv* env);
};

class SubscrWorkQueue {
 public:
  SubscrWorkQueue(ListenerImpl* listener, const StringRef& streamName, const FidMsg& fid);
  ~SubscrWorkQueue();
  SubscrWorkQueue(const SubscrWorkQueue&) = delete;
  SubscrWorkQueue& operator=(const SubscrWorkQueue&) = delete;

  // Caller holds listenerMtx_ for all of these.
  void AddWorkItem(SubscrWorkItem* item);
  void ScheduleWorkItem(SubscrWorkItem* item);
  // The end of `item`: starts the next, frees the item and its references.
  void FreeWorkItem(SubscrWorkItem* item);
  // Waits for an item in progress, then destroys the queue.
  void DeleteWorkQueue();

  ListenerImpl* listener_;
  StringRef streamName_;  // owned
  bool workInProgress_ = false;
  bool deleting_ = false;
  SubscrWorkItem* head_ = nullptr;
  SubscrWorkItem* tail_ = nullptr;
  MetaServerHBWorkItem* heartbeatWI_ = nullptr;
  FidMsg fid_;
};

}  // namespace tyrn::fs
