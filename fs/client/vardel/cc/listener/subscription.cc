// Subscribing by topic list, pattern or explicit partitions, and the
// partitions of one topic coming and going with the rebalance callback.
#include <cstdlib>
#include <cstring>

#include "fs/client/vardel/cc/listener/feed_buffer.h"
#include "fs/client/vardel/cc/listener/listener.h"
#include "fs/client/vardel/cc/listener/topic_entry.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_VARDEL_LISTENERIMPL_CC);

namespace tyrn::fs {

namespace {

// A name without a leading '/' lives in the consumer's default stream.
std::string Resolve(const VardelConfig& config, const char* name) {
  if (name[0] != '/' && !config.consumerDefaultStreamName_.empty()) {
    return config.consumerDefaultStreamName_ + ":" + name;
  }
  return name;
}

std::string Normalized(const std::string& name) {
  StringRef norm;
  VardelClient::GetNormalizedStreamName(StringRef(name.data(), name.size()), &norm);
  return std::string(norm.data_, norm.size_);
}

}  // namespace

bool ListenerImpl::GroupManaged() const {
  return !config().groupId_.empty() && (hasTopicSubscr_ || hasRegexSubscr_) && !hasFeedSubscr_;
}

void ListenerImpl::ReplaceRebalanceCallback(JNIEnv* env, ListenerRebalanceCallback* callback) {
  ListenerRebalanceCallback::Ref(callback);
  ListenerRebalanceCallback* old = rebalanceCallback_;
  rebalanceCallback_ = callback;
  ListenerRebalanceCallback::Unref(old, env);
  TRACE(StreamsListener, Debug, "Setting callback %p", static_cast<void*>(callback));
}

int ListenerImpl::SubscribeTopics(JNIEnv* env, const char* const* names, uint32_t count,
                                  ListenerRebalanceCallback* callback, bool fromRegexSubscription) {
  MutexLock s(&subscriptionMtx_);
  MutexLock l(&listenerMtx_);
  return SubscribeTopicsLockHeld(env, names, count, callback, fromRegexSubscription);
}

int ListenerImpl::SubscribeTopicsLockHeld(JNIEnv* env, const char* const* names, uint32_t count,
                                          ListenerRebalanceCallback* callback,
                                          bool fromRegexSubscription) {
  if (closed_) {
    TRACE(StreamsListener, Err, "Subscribe failed as ListenerImpl is marked for close");
    return EINVAL;
  }
  // Checked before the current subscription is touched, so that a refused
  // call changes nothing.
  if (hasFeedSubscr_ || (hasRegexSubscr_ && !fromRegexSubscription)) {
    TRACE(StreamsListener, Err,
          "Can not subscribe to topics after subscribing to partitions (%d) or regex (%d/%d)",
          hasFeedSubscr_, hasRegexSubscr_, fromRegexSubscription);
    return EINVAL;
  }
  if (!fromRegexSubscription) {
    int err = UnsubscribeInternal();
    if (err != 0) {
      TRACE(StreamsListener, Err, "unsubscribe before subscribing failed, err %d", err);
      return EINVAL;
    }
  }
  for (uint32_t i = 0; i < count; i++) {
    if (names[i] == nullptr) continue;
    TRACE(StreamsListener, Debug, "subscribing to topic %s (%d/%d)", names[i], i, count);
    std::string name = Normalized(Resolve(config(), names[i]));
    unsigned streamSz = 0;
    unsigned topicSz = 0;
    if (CheckFullPathIsValid(name.c_str(), &streamSz, &topicSz, nullptr) != 0) {
      TRACE(StreamsListener, Err, "Invalid stream/topic name %s, unable to subscribe", names[i]);
      continue;
    }
    ListenerTopicEntry* entry = LookupTopic(StringRef(name.data(), name.size()));
    if (entry != nullptr) {
      if (entry->state_ == STATE_UNSUBSCRIBING) entry->state_ = STATE_SUBSCRIBED;
      continue;
    }
    entry = new ListenerTopicEntry(
        StringRef(name.data(), name.size()),
        config().groupId_.empty() ? NONE_LG_TOPIC_SUBSCRIPTION : LG_TOPIC_SUBSCRIPTION);
    entry->state_ = STATE_SUBSCRIBING;
    AddToSubscriptionHashMap(entry);
  }
  if (fromRegexSubscription) return 0;
  hasTopicSubscr_ = true;
  ReplaceRebalanceCallback(env, callback);
  firstPollPending_ = true;
  RefreshTopicSubscriptions(env, DISCOVER_CHANGELIST, nullptr);
  return 0;
}

int ListenerImpl::SubscribeRegex(JNIEnv* env, const char* pattern,
                                 ListenerRebalanceCallback* callback) {
  MutexLock s(&subscriptionMtx_);
  MutexLock l(&listenerMtx_);
  if (closed_) {
    TRACE(StreamsListener, Err, "subscribe failed as ListenerImpl is marked for close");
    return EINVAL;
  }
  if (hasTopicSubscr_ || hasFeedSubscr_ || pattern == nullptr) {
    TRACE(StreamsListener, Err,
          "Can not subscribe to regex after subscribing to topics (%d) or partitions (%d)",
          hasTopicSubscr_, hasFeedSubscr_);
    return EINVAL;
  }
  std::string name = Normalized(Resolve(config(), pattern));
  unsigned streamSz = 0;
  unsigned topicSz = 0;
  bool isRegex = false;
  int err = CheckFullPathIsValid(name.c_str(), &streamSz, &topicSz, &isRegex);
  if (err != 0) {
    TRACE(StreamsListener, Err, "RegexSubscription for %s failed with %d while checking full path",
          name.c_str(), err);
    return err;
  }
  err = UnsubscribeInternal();
  if (err != 0) {
    TRACE(StreamsListener, Err, "unsubscribing before subscribe failed, err %d", err);
    return EINVAL;
  }
  auto* regex = new RegexSubscription();
  regex->regexFullPath.CopyMem(StringRef(name.data(), name.size()), nullptr);
  regex->streamName = StringRef(regex->regexFullPath.data_, streamSz);
  regex->regexTopicName = StringRef(regex->regexFullPath.data_ + streamSz + 1, topicSz);
  FormatRegexTopicName(regex->regexTopicName, keyFormat(), &regex->regexTopicNameWithPrefix);
  regexTopicSubscription_ = regex;
  TRACE(StreamsListener, Debug, "Added regex subscription for %s", regex->regexFullPath.data_);
  hasRegexSubscr_ = true;
  ReplaceRebalanceCallback(env, callback);
  firstPollPending_ = true;
  RefreshTopicSubscriptions(env, DISCOVER_CHANGELIST, nullptr);
  return 0;
}

int ListenerImpl::SubscribeFeeds(JNIEnv* env, VardelTopicFeed* const* feeds, uint32_t count) {
  MutexLock s(&subscriptionMtx_);
  MutexLock l(&listenerMtx_);
  if (closed_) {
    TRACE(StreamsListener, Err, "subscribe failed as ListenerImpl is marked for close");
    return EINVAL;
  }
  if (hasTopicSubscr_ || hasRegexSubscr_) {
    TRACE(StreamsListener, Err,
          "Can not subscribe to partitions after subscribing to topics (%d) or regex (%d)",
          hasTopicSubscr_, hasRegexSubscr_);
    return EINVAL;
  }
  int err = UnsubscribeInternal();
  if (err != 0) {
    TRACE(StreamsListener, Err, "unsubscribing before subscribe failed, err %d", err);
    RefreshTopicSubscriptions(env, DISCOVER_CHANGELIST, nullptr);
    return EINVAL;
  }
  // The previous assignment goes before the new one is built.
  RefreshTopicSubscriptions(env, DISCOVER_CHANGELIST, nullptr);
  for (uint32_t i = 0; i < count; i++) {
    VardelTopicFeed* feed = feeds[i];
    if (feed == nullptr) continue;
    feed->Normalize(this);
    ListenerTopicEntry* entry = LookupTopic(feed->normalizedTopicFullName_);
    if (entry == nullptr) {
      entry = new ListenerTopicEntry(feed->normalizedTopicFullName_, EXPLICIT_FEED_SUBSCRIPTION);
      entry->explicitFeeds_.push_back(feed->topicFeedID_);
      entry->state_ = STATE_SUBSCRIBING;
      AddToSubscriptionHashMap(entry);
      continue;
    }
    bool have = false;
    for (int id : entry->explicitFeeds_) have = have || id == feed->topicFeedID_;
    if (!have) {
      entry->explicitFeeds_.push_back(feed->topicFeedID_);
      entry->state_ = STATE_SUBSCRIBING;
    }
  }
  hasFeedSubscr_ = true;
  ReplaceRebalanceCallback(env, nullptr);
  firstPollPending_ = true;
  RefreshTopicSubscriptions(env, DISCOVER_CHANGELIST, nullptr);
  return 0;
}

int ListenerImpl::UnsubscribeInternal() {
  if (closed_) {
    TRACE(StreamsListener, Err, "Unsubscribe failed as ListenerImpl is marked for close");
    return EINVAL;
  }
  if (hasRegexSubscr_) {
    delete regexTopicSubscription_;
    regexTopicSubscription_ = nullptr;
  }
  for (TopicNameToTopic::Iterator it(&topicSubscriptions_); it.IsValid(); it.Next()) {
    it.Value()->state_ = STATE_UNSUBSCRIBING;
  }
  return 0;
}

int ListenerImpl::Unsubscribe(JNIEnv* env) {
  MutexLock s(&subscriptionMtx_);
  MutexLock l(&listenerMtx_);
  int err = UnsubscribeInternal();
  if (err == 0) RefreshTopicSubscriptions(env, DISCOVER_CHANGELIST, nullptr);
  hasTopicSubscr_ = false;
  hasFeedSubscr_ = false;
  hasRegexSubscr_ = false;
  return err;
}

int ListenerImpl::GetSubscriptionList(JNIEnv* /*env*/, char*** names, int32_t** sizes,
                                      uint32_t* count) {
  *names = nullptr;
  if (sizes != nullptr) *sizes = nullptr;
  *count = 0;
  MutexLock s(&subscriptionMtx_);
  MutexLock l(&listenerMtx_);
  if (closed_) {
    TRACE(StreamsListener, Err, "GetSubscriptionList failed as ListenerImpl is marked for close");
    return EINVAL;
  }
  if (!hasTopicSubscr_ && !hasRegexSubscr_) {
    TRACE(StreamsListener, Err,
          "GetSubscriptionList failed as Listener does not have topic or regex subscription");
    return EINVAL;
  }
  const uint32_t n = topicSubscriptions_.size();
  *names = static_cast<char**>(calloc(n == 0 ? 1 : n, sizeof(char*)));
  if (sizes != nullptr) *sizes = static_cast<int32_t*>(calloc(n == 0 ? 1 : n, sizeof(int32_t)));
  uint32_t i = 0;
  for (TopicNameToTopic::Iterator it(&topicSubscriptions_); it.IsValid(); it.Next(), i++) {
    const StringRef& name = it.Value()->streamTopicName_;
    (*names)[i] = strndup(name.data_, name.size_);
    if (sizes != nullptr) (*sizes)[i] = static_cast<int32_t>(name.size_);
  }
  *count = n;
  return 0;
}

int ListenerImpl::GetAssignmentList(JNIEnv* /*env*/, VardelTopicFeed*** feeds, uint32_t* count) {
  *feeds = nullptr;
  *count = 0;
  MutexLock s(&subscriptionMtx_);
  MutexLock l(&listenerMtx_);
  if (closed_) {
    TRACE(StreamsListener, Err, "GetAssignmentList failed as ListenerImpl is marked for close");
    return EINVAL;
  }
  const uint32_t n = subscrToFeedBufferMap_.size();
  // NOLINTNEXTLINE(bugprone-sizeof-expression): an array of pointers
  *feeds = static_cast<VardelTopicFeed**>(calloc(n == 0 ? 1 : n, sizeof(VardelTopicFeed*)));
  uint32_t i = 0;
  for (TopicFeedToFeedBuffer::Iterator it(&subscrToFeedBufferMap_); it.IsValid(); it.Next(), i++) {
    const VardelTopicFeed* f = it.Key();
    auto* copy =
        new VardelTopicFeed(f->normalizedStreamName_, f->topicName_, f->topicFeedID_, true, false);
    copy->Normalize(this);
    (*feeds)[i] = copy;
  }
  *count = n;
  return 0;
}

int ListenerImpl::SubscribeLockHeld(JNIEnv* env, VardelTopicFeed* const* feeds, uint32_t count,
                                    ListenerTopicEntry* parentTopic,
                                    ListenerRebalanceCallback* callback) {
  if (closed_) return EINVAL;
  if (count == 0) return 0;
  for (uint32_t i = 0; i < count; i++) {
    if (subscrToFeedBufferMap_.Lookup(feeds[i]) != nullptr) continue;
    TRACE(StreamsListener, Info, "Subscribing %s to topic %s partition %d", listenerId_.c_str(),
          feeds[i]->normalizedTopicFullName_.data_, feeds[i]->topicFeedID_);
    FeedBuffer* buffer = nullptr;
    int err = CreateNewFeedBuffer(feeds[i], parentTopic, nullptr, &buffer);
    if (err != 0) {
      TRACE(StreamsListener, Err, "CreateNewFeedBuffer failed with err:%lld",
            static_cast<long long>(err));
      return err;
    }
    AddFeedBufferToSubscriptionMap(buffer, nullptr);
  }
  if (callback != nullptr) {
    listenerMtx_.Unlock();
    callback->DoPartitionAssignCallback(env, const_cast<VardelTopicFeed**>(feeds), count);
    listenerMtx_.Lock();
  }
  return 0;
}

int ListenerImpl::UnsubscribeLockHeld(JNIEnv* env, VardelTopicFeed* const* feeds, uint32_t count,
                                      ListenerRebalanceCallback* callback) {
  if (closed_) return EINVAL;
  if (count == 0) return 0;
  if (callback != nullptr) {
    listenerMtx_.Unlock();
    (void)CommitAll(env, true, nullptr);
    callback->DoPartitionRevokeCallback(env, const_cast<VardelTopicFeed**>(feeds), count);
    listenerMtx_.Lock();
  }
  for (uint32_t i = 0; i < count; i++) {
    TRACE(StreamsListener, Info, "Unsubscribing %s from topic %s partition %d", listenerId_.c_str(),
          feeds[i]->normalizedTopicFullName_.data_, feeds[i]->topicFeedID_);
    RemoveFeedFromSubcriptionMap(feeds[i]);
  }
  return 0;
}

void ListenerImpl::AddToSubscriptionHashMap(ListenerTopicEntry* entry) {
  TRACE(StreamsListener, Debug, "%s:Adding topic %s to topic hash map", listenerId_.c_str(),
        entry->streamTopicName_.data_);
  entry->refCount_++;
  topicSubscriptions_.Insert(&entry->streamTopicName_, entry);
}

void ListenerImpl::RemoveFromSubscriptionHashMap(ListenerTopicEntry* entry) {
  TRACE(StreamsListener, Debug, "%s:Removing topic %s from topic hash  map", listenerId_.c_str(),
        entry->streamTopicName_.data_);
  if (entry->isOnUnknownList_) RemoveFromUnknownSubscriptionList(entry);
  topicSubscriptions_.Remove(&entry->streamTopicName_);
  UnrefTopic(entry);
}

ListenerTopicEntry* ListenerImpl::LookupTopic(const StringRef& name) {
  return topicSubscriptions_.Lookup(&name);
}

void ListenerImpl::UnrefTopic(ListenerTopicEntry* entry) {
  if (--entry->refCount_ == 0) delete entry;
}

void ListenerImpl::RevokeTopic(JNIEnv* env, ListenerTopicEntry* entry) {
  std::vector<VardelTopicFeed*> copy = entry->feeds_;
  entry->refCount_++;
  (void)UnsubscribeLockHeld(env, copy.data(), static_cast<uint32_t>(copy.size()),
                            rebalanceCallback_);
  entry->ClearFeeds();
  UnrefTopic(entry);
}

int ListenerImpl::AssignGrownTopic(JNIEnv* env, ListenerTopicEntry* entry) {
  if (entry->isOnUnknownList_) RemoveFromUnknownSubscriptionList(entry);
  std::vector<VardelTopicFeed*> copy = entry->feeds_;
  int err = SubscribeLockHeld(env, copy.data(), static_cast<uint32_t>(copy.size()), entry,
                              rebalanceCallback_);
  if (err != 0) {
    (void)UnsubscribeLockHeld(env, copy.data(), static_cast<uint32_t>(copy.size()),
                              rebalanceCallback_);
    entry->ClearFeeds();
  }
  return err;
}

}  // namespace tyrn::fs
