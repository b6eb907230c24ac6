// A subscribed topic of a consumer, and the pattern subscription.
//
// An entry is counted: one reference for the consumer's topic map, one per
// partition buffer of it, one while it is on the unknown-topic list, and one
// per pending refresh or work list that holds it. All fields are guarded by
// the consumer's listenerMtx_; the last reference is dropped under it
// (ListenerImpl::UnrefTopic).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fs/client/vardel/cc/vardeltopicfeed.h"
#include "fs/common/string_ref.h"

namespace tyrn::fs {

class ListenerImpl;
class VardelTopicMetaEntry;
struct SubscriptionUpdateWorkItem;

enum TopicSubscriptionType {
  EXPLICIT_FEED_SUBSCRIPTION = 0,
  LG_TOPIC_SUBSCRIPTION = 1,
  NONE_LG_TOPIC_SUBSCRIPTION = 3,
};

enum ListenerTopicState {
  STATE_NONE = 0,
  STATE_SUBSCRIBING = 1,
  STATE_SUBSCRIBED = 2,
  STATE_UNSUBSCRIBING = 3,
  STATE_UNSUBSCRIBED = 4,
};

class ListenerTopicEntry {
 public:
  // `name` is a normalised full name; an invalid one leaves the stream and
  // topic parts empty.
  ListenerTopicEntry(const StringRef& name, TopicSubscriptionType type);
  ~ListenerTopicEntry();
  ListenerTopicEntry(const ListenerTopicEntry&) = delete;
  ListenerTopicEntry& operator=(const ListenerTopicEntry&) = delete;

  bool valid() const { return topicName_.size_ > 0; }
  // Applies a meta entry: partitions are added (never removed) in the
  // entry's order, only the explicitly named ones for an assignment. With
  // `err` or a deleted mark the partitions and the meta state go. A
  // partition without a last offset in the entry gets 0 (unknown).
  void UpdateTopic(const VardelTopicMetaEntry* meta, ListenerImpl* consumer, int err);
  // Deletes the partition values and forgets the meta state.
  void ClearFeeds();

  StringRef streamTopicName_;  // owned, NUL-terminated
  StringRef streamName_;
  StringRef topicName_;
  std::vector<VardelTopicFeed*> feeds_;
  std::vector<int> explicitFeeds_;
  uint64_t hashCode_ = 0;
  int64_t updateSeqNum_ = 0;
  int32_t topicUniq_ = 0;
  int32_t refCount_ = 0;
  bool isOnUnknownList_ = false;
  TopicSubscriptionType type_;
  ListenerTopicState state_ = STATE_NONE;
  SubscriptionUpdateWorkItem* updateWorkItem_ = nullptr;
};

struct RegexSubscription {
  RegexSubscription() = default;
  ~RegexSubscription();
  RegexSubscription(const RegexSubscription&) = delete;
  RegexSubscription& operator=(const RegexSubscription&) = delete;

  StringRef regexFullPath;  // owned, NUL-terminated
  StringRef streamName;
  StringRef regexTopicName;
  StringRef regexTopicNameWithPrefix;  // owned
  std::vector<std::string> matchingSubscribedTopics;
};

}  // namespace tyrn::fs
