// Turning subscribed topics into assigned partitions and keeping them
// current: metadata reads for a subscription the consumer manages itself,
// group work for one the servers manage, pattern scans, and the list of
// topics that cannot be read yet.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fs/client/vardel/cc/listener/feed_buffer.h"
#include "fs/client/vardel/cc/listener/group_queue.h"
#include "fs/client/vardel/cc/listener/heartbeat.h"
#include "fs/client/vardel/cc/listener/listener.h"
#include "fs/client/vardel/cc/listener/topic_entry.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/stream_server.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_VARDEL_LISTENERIMPL_CC);

namespace tyrn::fs {

namespace {

// Metadata rows are read in batches of this many topics.
constexpr size_t kMetaBatch = 100;
// At most this many errors and end records wait for the next poll.
constexpr size_t kMaxFeedErrors = 100;

void AddToLists(std::vector<std::pair<std::string, std::vector<ListenerTopicEntry*>>>* lists,
                ListenerTopicEntry* entry) {
  std::string stream(entry->streamName_.data_, entry->streamName_.size_);
  for (auto& [name, v] : *lists) {
    if (name == stream) {
      v.push_back(entry);
      return;
    }
  }
  lists->emplace_back(std::move(stream), std::vector<ListenerTopicEntry*>{entry});
}

// Statuses that say the topic is gone or cannot be read; any other failure
// of a metadata read passes, and the topic keeps its partitions.
bool TopicUnreadable(int err) { return err == ENOENT || err == EIO || err == EACCES; }

}  // namespace

void ListenerImpl::RefreshTopicSubscriptions(JNIEnv* env, DiscoveryType type,
                                             const StringRef* streamName) {
  TRACE(StreamsListener, Debug, "RefreshTopicSubscriptions: discoveryType %d, streamName %s", type,
        streamName != nullptr ? std::string(streamName->view()).c_str() : "NULL");
  TopicLists subscribe;
  TopicLists unsubscribe;
  TRACE(StreamsListener, Debug, "RefreshTopicSubscriptions: try regex %d", hasRegexSubscr_);
  if (hasRegexSubscr_ && regexTopicSubscription_ != nullptr) {
    TRACE(StreamsListener, Debug, "RefreshTopicSubscriptions: has regex");
    FetchTopicsForRegexAndSubscribe(regexTopicSubscription_);
  }
  const bool grouped = GroupManaged();
  std::vector<ListenerTopicEntry*> entries;
  for (TopicNameToTopic::Iterator it(&topicSubscriptions_); it.IsValid(); it.Next()) {
    entries.push_back(it.Value());
  }
  for (ListenerTopicEntry* entry : entries) {
    TRACE(StreamsListener, Debug, "RefreshTopicSubscriptions: topic refresh %s, topic state %d",
          entry->streamTopicName_.data_, entry->state_);
    if (type == DISCOVER_CHANGELIST) {
      if (entry->state_ == STATE_SUBSCRIBING) {
        entry->refCount_++;
        AddToLists(&subscribe, entry);
        entry->state_ = STATE_SUBSCRIBED;
      } else if (entry->state_ == STATE_UNSUBSCRIBING) {
        std::vector<VardelTopicFeed*> copy = entry->feeds_;
        const auto n = static_cast<uint32_t>(copy.size());
        if (!grouped) {
          entry->refCount_++;
          (void)UnsubscribeLockHeld(env, copy.data(), n, rebalanceCallback_);
          UnrefTopic(entry);
        } else {
          entry->refCount_++;
          AddToLists(&unsubscribe, entry);
          MarkFeedForUnsubscribe(copy.data(), n);
        }
        entry->state_ = STATE_UNSUBSCRIBED;
        RemoveFromSubscriptionHashMap(entry);
      }
      continue;
    }
    if (entry->state_ != STATE_SUBSCRIBING && entry->state_ != STATE_SUBSCRIBED) continue;
    if (type == DISCOVER_FOR_STREAM &&
        (streamName == nullptr || entry->streamName_.view() != streamName->view())) {
      continue;
    }
    entry->refCount_++;
    AddToLists(&subscribe, entry);
    if (entry->state_ == STATE_SUBSCRIBING) {
      TRACE(StreamsListener, Debug, "A new regex subscription: %s", entry->streamTopicName_.data_);
      entry->state_ = STATE_SUBSCRIBED;
    }
  }
  TRACE(StreamsListener, Debug, "RefreshTopicSubscriptions: Check for subscribework");
  if (!subscribe.empty()) {
    if (!grouped) {
      RefreshMetadataFromServer(env, &subscribe);
    } else if (type == DISCOVER_CHANGELIST) {
      TRACE(StreamsListener, Debug, "EnqueueSubscriptionWorkItem");
      EnqueueSubscriptionWorkItem(SUBSCRIBE_TOPICS, &subscribe);
    } else {
      TRACE(StreamsListener, Debug, "Setting type to FULL_DISCOVERY because discoveryType is %d",
            type);
      EnqueueSubscriptionWorkItem(FULL_DISCOVERY, &subscribe);
    }
  }
  TRACE(StreamsListener, Debug, "RefreshTopicSubscriptions: Check for unsubscribework");
  if (!unsubscribe.empty()) EnqueueSubscriptionWorkItem(UNSUBSCRIBE_TOPICS, &unsubscribe);
  TRACE(StreamsListener, Debug, "RefreshTopicSubscriptions: delete maps");
}

void ListenerImpl::RefreshMetadataFromServer(JNIEnv* env, TopicLists* lists) {
  const bool latest = config().autoOffsetReset_ == RESET_LATEST_OFFSET;
  for (auto& [stream, topics] : *lists) {
    VardelStreamInfo* sinfo = nullptr;
    const int openErr = OpenStream(StringRef(stream.data(), stream.size()), true, &sinfo);
    for (size_t done = 0; done < topics.size(); done += kMetaBatch) {
      const size_t n = std::min(kMetaBatch, topics.size() - done);
      TRACE(StreamsListener, Debug,
            "Refreshing topic meta entry for stream %s, numtopics %d, numTopicsProcessedSoFar %d, "
            "numTopicsBeingProcessed %d",
            stream.c_str(), static_cast<int>(topics.size()), static_cast<int>(done),
            static_cast<int>(n));
      std::vector<VardelTopicMetaEntry> metas(n);
      std::vector<int> errs(n, openErr);
      if (openErr == 0) {
        std::vector<StringRef> keys(n);
        std::vector<StringRef> names(n);
        for (size_t i = 0; i < n; i++) {
          names[i] = topics[done + i]->topicName_;
          keyFormat()->EncodeTopicMetaKey(names[i], &keys[i]);
        }
        listenerMtx_.Unlock();
        (void)LookupTopicMetaEntries(sinfo, keys.data(), names.data(), static_cast<int>(n), latest,
                                     metas.data(), errs.data());
        listenerMtx_.Lock();
        for (StringRef& k : keys) k.FreeCopy();
      }
      for (size_t i = 0; i < n; i++) {
        ListenerTopicEntry* entry = topics[done + i];
        int err = errs[i] < 0 ? -errs[i] : errs[i];
        if (err == EACCES && feedWithErrorList_.size() < kMaxFeedErrors) {
          AddTopicFeedToFeedWithErrorList(
              new VardelTopicFeed(entry->streamName_, entry->topicName_, 0, true, false), EACCES);
        }
        if (entry->state_ == STATE_SUBSCRIBED && !closed_) {
          const int oldUniq = entry->topicUniq_;
          const bool gone =
              (err == 0 && metas[i].isdeleted()) || TopicUnreadable(err) || (openErr != 0);
          if (gone) {
            RevokeTopic(env, entry);
            AddToUnknownSubscriptionList(entry);
          } else if (err == 0) {
            // A new incarnation of the topic starts afresh.
            if (oldUniq != 0 && metas[i].topicuniq() != oldUniq) RevokeTopic(env, entry);
            const size_t before = entry->feeds_.size();
            entry->UpdateTopic(&metas[i], this, 0);
            if (entry->feeds_.size() > before) (void)AssignGrownTopic(env, entry);
          }
        }
        UnrefTopic(entry);
      }
    }
    if (openErr == 0) CloseStream(sinfo, 0);
  }
  lists->clear();
}

void ListenerImpl::FetchTopicsForRegexAndSubscribe(RegexSubscription* regex) {
  VardelStreamInfo* sinfo = nullptr;
  int err = OpenStream(regex->streamName, true, &sinfo);
  if (err != 0) {
    TRACE(StreamsListener, Err, "Cannot get inode (err %d), cannot process regex subscription %s",
          err, regex->regexFullPath.data_);
    return;
  }
  TRACE(StreamsListener, Debug, "Fetch topic for regex : %s",
        std::string(regex->regexTopicNameWithPrefix.view()).c_str());
  regex->matchingSubscribedTopics.clear();
  // The matching names are gathered first and subscribed once the scanner
  // is closed.
  struct Ctx {
    RegexSubscription* regex;
    std::vector<std::string> found;
  } ctx{regex, {}};
  int initErr = 0;
  err = ScanTopicMetaRows(
      sinfo, &regex->regexTopicNameWithPrefix,
      [](void* p, const StringRef& topic, rowfmt::JsonRecord*) -> int {
        auto* c = static_cast<Ctx*>(p);
        std::string full(c->regex->streamName.view());
        full += ':';
        full += topic.view();
        TRACE(StreamsListener, Debug, "Regex subscribe %s, found matching topic %s",
              c->regex->regexFullPath.data_, full.c_str());
        c->found.push_back(std::move(full));
        return 0;
      },
      &ctx, false, &initErr);
  if (initErr != 0) {
    TRACE(StreamsListener, Err,
          "Cannot initialize scanner (err %d), cannot process regex subscription %s", initErr,
          regex->regexFullPath.data_);
  }
  for (std::string& full : ctx.found) {
    const char* name = full.c_str();
    int e = SubscribeTopicsLockHeld(nullptr, &name, 1, nullptr, true);
    if (e == 0) {
      regex->matchingSubscribedTopics.push_back(full);
    } else {
      TRACE(StreamsListener, Err, "Regex %s subscribe for %s failed, error %d",
            regex->regexFullPath.data_, full.c_str(), e);
    }
  }
  CloseStream(sinfo, err);
}

void ListenerImpl::EnqueueSubscriptionWorkItem(SubscriptionWorkItemType type, TopicLists* lists) {
  for (auto& [stream, topics] : *lists) {
    StringRef name(stream.data(), stream.size());
    SubscrWorkQueue* q = perStreamSubscrWorkQMap_.Lookup(&name);
    if (q == nullptr) {
      FidMsg fid;
      if (GetMetaServerTablet(name, &fid) != 0) {
        for (ListenerTopicEntry* e : topics) UnrefTopic(e);
        continue;
      }
      q = new SubscrWorkQueue(this, name, fid);
      perStreamSubscrWorkQMap_.Insert(&q->streamName_, q);
    }
    auto* item = new SubscrWorkItem(type, std::move(topics));
    TRACE(StreamsListener, Debug, "Created wi with %d topics. type %d",
          static_cast<int>(item->topicList_.size()), type);
    q->AddWorkItem(item);
  }
  lists->clear();
}

void ListenerImpl::AddToUnknownSubscriptionList(ListenerTopicEntry* entry) {
  // Only a topic still in the subscription map: leaving that map is what
  // takes an entry off this list. An assignment that arrives for a topic
  // unsubscribed meanwhile would otherwise leave the entry here for good,
  // in the way of a later subscription to the same name.
  if (entry->state_ == STATE_UNSUBSCRIBED) return;
  if (unknownTopics_.Lookup(&entry->streamTopicName_) != nullptr) return;
  // The list holds a reference, so that the scan never meets a freed entry.
  entry->refCount_++;
  unknownTopics_.Insert(&entry->streamTopicName_, entry);
  entry->isOnUnknownList_ = true;
}

void ListenerImpl::RemoveFromUnknownSubscriptionList(ListenerTopicEntry* entry) {
  if (!entry->isOnUnknownList_) return;
  unknownTopics_.Remove(&entry->streamTopicName_);
  entry->isOnUnknownList_ = false;
  UnrefTopic(entry);
}

void ListenerImpl::ScanUnknownTopics(JNIEnv* env) {
  MutexLock s(&subscriptionMtx_);
  MutexLock l(&listenerMtx_);
  std::vector<ListenerTopicEntry*> entries;
  for (TopicNameToTopic::Iterator it(&unknownTopics_); it.IsValid(); it.Next()) {
    entries.push_back(it.Value());
    it.Value()->refCount_++;
  }
  for (ListenerTopicEntry* entry : entries) {
    if (closed_) {
      UnrefTopic(entry);
      continue;
    }
    listenerMtx_.Unlock();
    VardelStreamInfo* sinfo = nullptr;
    VardelTopicMetaEntry meta;
    int status = OpenStream(entry->streamName_, true, &sinfo);
    if (status == 0) {
      StringRef key;
      keyFormat()->EncodeTopicMetaKey(entry->topicName_, &key);
      status = LookupTopicMetaEntry(sinfo, key, &entry->topicName_, false, &meta);
      key.FreeCopy();
      if (status == 0 && meta.isdeleted()) status = ENOENT;
    }
    listenerMtx_.Lock();
    if (status == 0 && entry->state_ == STATE_SUBSCRIBED && entry->isOnUnknownList_ && !closed_) {
      if (!GroupManaged()) {
        const size_t before = entry->feeds_.size();
        entry->UpdateTopic(&meta, this, 0);
        if (entry->feeds_.size() > before) status = AssignGrownTopic(env, entry);
      } else {
        TRACE(StreamsListener, Debug, "EnqueueSubscriptionWorkItem");
        entry->refCount_++;
        TopicLists lists;
        AddToLists(&lists, entry);
        EnqueueSubscriptionWorkItem(SUBSCRIBE_TOPICS, &lists);
      }
    }
    UnrefTopic(entry);
    if (sinfo != nullptr) CloseStream(sinfo, status);
  }
}

void ListenerImpl::UpdateStreamHeartbeatWI(SubscrWorkQueue* workQ) {
  RpcBinding* binding = nullptr;
  if (FindMetaServerBinding(workQ->streamName_, &binding) != 0) return;
  VardelStreamInfo* sinfo = nullptr;
  if (OpenStream(workQ->streamName_, true, &sinfo) != 0) return;
  if (workQ->heartbeatWI_ != nullptr) {
    if (workQ->heartbeatWI_->rpcBindingAndFenClientStruct_.binding == binding) {
      CloseStream(sinfo, 0);
      return;
    }
    workQ->heartbeatWI_->RemoveStream(workQ);
  }
  RpcBindingAndFenClient key{sinfo->fenclient_, binding};
  MetaServerHBWorkItem* wi = perServerHBWorkItemMap_.Lookup(&key);
  if (wi == nullptr) {
    wi = new MetaServerHBWorkItem(this, binding, sinfo->fenclient_);
    perServerHBWorkItemMap_.Insert(&wi->rpcBindingAndFenClientStruct_, wi);
  }
  wi->AddStream(workQ);
  CloseStream(sinfo, 0);
}

void ListenerImpl::RemoveHeartbeatWI(MetaServerHBWorkItem* wi) {
  perServerHBWorkItemMap_.Remove(&wi->rpcBindingAndFenClientStruct_);
  // A heartbeat queued or running needs the subscription lock that our
  // caller may hold: it frees the item itself when it ends.
  if (wi->hbEnqueued_) {
    wi->retired_ = true;
    return;
  }
  delete wi;
}

}  // namespace tyrn::fs
