#include "fs/client/vardel/cc/listener/group_queue.h"

#include <algorithm>

#include "fs/client/fileclient/cc/process/async_req_buffer.h"
#include "fs/client/fileclient/cc/process/write_queue.h"
#include "fs/client/vardel/cc/listener/topic_entry.h"
#include "fs/common/error_text.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/stream_server.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_VARDEL_SUBSCRWORKQ_CC);

namespace tyrn::fs {

bool OfferTopicUpdate(ListenerTopicEntry* entry, const TopicSubscription& t) {
  SubscriptionUpdateWorkItem* old = entry->updateWorkItem_;
  if (old != nullptr && old->updateSeqNum >= t.assignseqnum()) return false;
  // An assignment older than the one applied would undo it.
  if (t.error() == 0 && t.assignseqnum() < entry->updateSeqNum_) return false;
  auto* u = new SubscriptionUpdateWorkItem();
  u->err = static_cast<int>(t.error());
  if (u->err == 0) {
    u->updateSeqNum = t.assignseqnum();
    u->topicUniq = t.topicuniq();
    u->newTopic = t.newtopic();
    u->feedArr.assign(t.feedids().begin(), t.feedids().end());
  }
  if (old == nullptr || old->updateSeqNum < u->updateSeqNum) {
    delete old;
    entry->updateWorkItem_ = u;
    return true;
  }
  delete u;
  return false;
}

SubscrWorkQueue::SubscrWorkQueue(ListenerImpl* listener, const StringRef& streamName,
                                 const FidMsg& fid)
    : listener_(listener), fid_(fid) {
  streamName_.CopyMem(streamName, nullptr);
}

SubscrWorkQueue::~SubscrWorkQueue() {
  TRACE(StreamsListener, Debug, "deleting subsc Q for %s", streamName_.data_);
  streamName_.FreeCopy();
}

void SubscrWorkQueue::AddWorkItem(SubscrWorkItem* item) {
  // Caller holds the consumer's listenerMtx_.
  listener_->listenerMtx()->AssertHeld();

  item->parentQ_ = this;
  item->listener_ = listener_;
  listener_->nSubscrWorkItems_++;
  if (!workInProgress_) {
    ScheduleWorkItem(item);
    return;
  }
  if (tail_ != nullptr) {
    tail_->next_ = item;
  } else {
    head_ = item;
  }
  tail_ = item;
}

void SubscrWorkQueue::ScheduleWorkItem(SubscrWorkItem* item) {
  workInProgress_ = true;
  listener_->Ref();  // held by the queued job
  item->rbuf_ = g_WriteQueue.ScheduleAsyncRequest(SubscrWorkItem::DoSubscrWork, item);
}

void SubscrWorkQueue::FreeWorkItem(SubscrWorkItem* item) {
  ListenerImpl* l = listener_;
  l->listenerMtx()->AssertHeld();
  workInProgress_ = false;
  if (!deleting_ && head_ != nullptr) {
    SubscrWorkItem* next = head_;
    head_ = next->next_;
    if (head_ == nullptr) tail_ = nullptr;
    next->next_ = nullptr;
    ScheduleWorkItem(next);
  }
  l->nSubscrWorkItems_--;
  l->listenerGrpCV_.SignalAll();
  for (ListenerTopicEntry* e : item->topicList_) l->UnrefTopic(e);
  if (item->rbuf_ != nullptr) item->rbuf_->Free(nullptr);
  delete item;
}

void SubscrWorkQueue::DeleteWorkQueue() {
  // Caller holds the consumer's listenerMtx_.
  listener_->listenerMtx()->AssertHeld();

  deleting_ = true;
  while (workInProgress_) listener_->listenerGrpCV_.Wait(listener_->listenerMtx(), -1);
  delete this;
}

void SubscrWorkItem::DoSubscrWork(JNIEnv* env, void* arg, int) {
  auto* item = static_cast<SubscrWorkItem*>(arg);
  ListenerImpl* l = item->listener_;
  item->DoWork(env);
  {
    MutexLock lock(l->listenerMtx());
    item->parentQ_->FreeWorkItem(item);
  }
  l->Unref();
}

void SubscrWorkItem::DoWork(JNIEnv* env) {
  bool closed = false;
  {
    MutexLock lock(listener_->listenerMtx());
    closed = listener_->closed_;
  }
  if (closed && type_ != UNSUBSCRIBE_TOPICS) return;
  if (type_ != PROCESS_UPDATE) {
    int err = ProcessSubscriptionRequest(env);
    if (err != 0) {
      TRACE(StreamsListener, Debug, "Got an err %d from ProcessSubscriptionRequest", err);
      if (type_ == UNSUBSCRIBE_TOPICS) RevokeRemaining(env);
      return;
    }
  }
  ProcessUpdateWorkItems(env);
  if (type_ == UNSUBSCRIBE_TOPICS) RevokeRemaining(env);
}

int SubscrWorkItem::ProcessSubscriptionRequest(JNIEnv* env) {
  ListenerImpl* l = listener_;
  SubscriptionRequest req;
  req.set_listenerid(l->listenerId_);
  req.set_listenergrpid(l->config().groupId_);
  req.set_clientid(l->config().clientId_);
  req.set_clientpid(static_cast<int32_t>(l->pid_));
  req.set_fulldiscovery(type_ == FULL_DISCOVERY);
  TRACE(StreamsListener, Debug, "Full rediscovery rpc %d for %s", type_ == FULL_DISCOVERY,
        parentQ_->streamName_.data_);
  for (ListenerTopicEntry* e : topicList_) {
    std::string topic(e->topicName_.view());
    if (type_ == UNSUBSCRIBE_TOPICS) {
      TRACE(StreamsListener, Debug, "sending unsubscription request for topic %s", topic.c_str());
      req.add_unsubscriptiontopics(topic);
    } else {
      TRACE(StreamsListener, Debug, "sending subscription request for topic %s", topic.c_str());
      req.add_subscriptiontopics(topic);
    }
  }
  SubscriptionResponse resp;
  int err = l->VardelSubscriptionRequest(parentQ_->streamName_, &req, &resp);
  if (err == 0) err = ServerStatus(resp.status());
  MutexLock s(&l->subscriptionMtx_);
  MutexLock lock(&l->listenerMtx_);
  if (l->closed_) return err;
  if (err != 0) {
    TRACE(StreamsListener, Debug,
          "Got a %d error from server, calling full rediscovery for  stream %s", err,
          parentQ_->streamName_.data_);
    if (type_ == FULL_DISCOVERY) {
      TopicSubscription failed;
      failed.set_error(static_cast<uint32_t>(err < 0 ? -err : err));
      for (ListenerTopicEntry* e : topicList_) (void)OfferTopicUpdate(e, failed);
    } else {
      l->RefreshTopicSubscriptions(env, DISCOVER_FOR_STREAM, &parentQ_->streamName_);
    }
    return err;
  }
  for (const TopicSubscription& t : resp.subscriptions()) {
    ListenerTopicEntry* match = nullptr;
    for (ListenerTopicEntry* e : topicList_) {
      if (e->topicName_.view() == t.topic()) {
        match = e;
        break;
      }
    }
    if (match == nullptr) {
      TRACE(StreamsListener, Err, "Server sent an unknown topic %s", t.topic().c_str());
      continue;
    }
    if (OfferTopicUpdate(match, t)) {
      TRACE(StreamsListener, Debug, "Server assignSeqNum %ld, nFeeds %d",
            static_cast<long>(t.assignseqnum()), t.feedids_size());
    }
  }
  // Heartbeats start (or move to the stream's current meta server) after
  // any accepted subscription, so that the server hears from the member.
  if (type_ != UNSUBSCRIBE_TOPICS) l->UpdateStreamHeartbeatWI(parentQ_);
  return 0;
}

// listenerMtx_ is released around the reads of the partitions' ends.
bool SubscrWorkItem::ApplyUpdate(JNIEnv* env, ListenerImpl* l, ListenerTopicEntry* entry) {
  SubscriptionUpdateWorkItem* u = entry->updateWorkItem_;
  entry->updateWorkItem_ = nullptr;
  TRACE(StreamsListener, Debug, "%s:Processing for topic %s updateSeqNum %ld",
        l->listenerId_.c_str(), entry->streamTopicName_.data_, static_cast<long>(u->updateSeqNum));
  // A new incarnation of the topic starts afresh, even with the same ids.
  if (u->err == 0 && entry->topicUniq_ != 0 && u->topicUniq != entry->topicUniq_) {
    l->RevokeTopic(env, entry);
  }
  std::vector<VardelTopicFeed*> toSub;
  for (int id : u->feedArr) {
    bool have = false;
    for (VardelTopicFeed* f : entry->feeds_) have = have || f->topicFeedID_ == id;
    if (have) continue;
    auto* f = new VardelTopicFeed(
        entry->streamTopicName_.data_, static_cast<unsigned>(entry->streamName_.size_),
        static_cast<unsigned>(entry->topicName_.size_), id, 0, false, false);
    f->Normalize(l);
    entry->feeds_.push_back(f);
    toSub.push_back(f);
  }
  std::vector<VardelTopicFeed*> kept;
  std::vector<VardelTopicFeed*> toUnsub;
  for (VardelTopicFeed* f : entry->feeds_) {
    const bool assigned =
        std::find(u->feedArr.begin(), u->feedArr.end(), f->topicFeedID_) != u->feedArr.end();
    (assigned ? kept : toUnsub).push_back(f);
  }
  entry->feeds_ = kept;
  entry->updateSeqNum_ = u->updateSeqNum;
  entry->topicUniq_ = u->topicUniq;
  const int err = u->err;
  const bool newTopic = u->newTopic;
  const int topicUniq = u->topicUniq;
  delete u;
  TRACE(StreamsListener, Debug, "%s:Adding %d feeds and removing %d feeds. newTopic %d. err %d",
        l->listenerId_.c_str(), static_cast<int>(toSub.size()), static_cast<int>(toUnsub.size()),
        newTopic, err);
  (void)l->DisablePolling(toUnsub.data(), static_cast<uint32_t>(toUnsub.size()));
  ListenerRebalanceCallback* cb = l->rebalanceCallback_;
  ListenerRebalanceCallback::Ref(cb);
  if (l->config().autoOffsetReset_ == RESET_LATEST_OFFSET && !toSub.empty()) {
    l->listenerMtx_.Unlock();
    for (VardelTopicFeed* f : toSub) {
      if (newTopic) continue;
      int64_t seq = 0;
      // Unknown when the end cannot be read: the start-offset lookup asks.
      f->maxSeqNumAtCreate_ = l->FindLastSeqNum(f, topicUniq, &seq) == 0 ? seq + 1 : -1;
    }
    l->listenerMtx_.Lock();
  }
  if (l->closed_) {
    for (VardelTopicFeed* f : toUnsub) delete f;
    ListenerRebalanceCallback::Unref(cb, env);
    return false;
  }
  (void)l->UnsubscribeLockHeld(env, toUnsub.data(), static_cast<uint32_t>(toUnsub.size()), cb);
  for (VardelTopicFeed* f : toUnsub) delete f;
  (void)l->SubscribeLockHeld(env, toSub.data(), static_cast<uint32_t>(toSub.size()), entry, cb);
  ListenerRebalanceCallback::Unref(cb, env);
  if (err != 0) l->AddToUnknownSubscriptionList(entry);
  return true;
}

void SubscrWorkItem::ProcessUpdateWorkItems(JNIEnv* env) {
  ListenerImpl* l = listener_;
  {
    MutexLock s(&l->subscriptionMtx_);
    MutexLock lock(&l->listenerMtx_);
    for (ListenerTopicEntry* entry : topicList_) {
      if (l->closed_) return;
      if (entry->updateWorkItem_ == nullptr) continue;
      if (!ApplyUpdate(env, l, entry)) return;
    }
  }
  if (type_ == UNSUBSCRIBE_TOPICS) return;
  SendAck(env);
}

void SubscrWorkItem::SendAck(JNIEnv* /*env*/) {
  ListenerImpl* l = listener_;
  SubscriptionUpdateAck ack;
  ack.set_listenerid(l->listenerId_);
  ack.set_listenergrpid(l->config().groupId_);
  {
    MutexLock lock(&l->listenerMtx_);
    for (ListenerTopicEntry* e : topicList_) {
      TopicSubscription* t = ack.add_topicacks();
      t->set_topic(std::string(e->topicName_.view()));
      t->set_assignseqnum(e->updateSeqNum_);
    }
  }
  if (l->VardelSubscriptionAck(parentQ_->streamName_, &ack) != 0) {
    MutexLock lock(&l->listenerMtx_);
    for (ListenerTopicEntry* e : topicList_) e->updateSeqNum_ = 0;
  }
}

void SubscrWorkItem::RevokeRemaining(JNIEnv* env) {
  // Topics the servers did not release, or whose release failed, would
  // keep partitions that block their next subscription.
  ListenerImpl* l = listener_;
  MutexLock s(&l->subscriptionMtx_);
  MutexLock lock(&l->listenerMtx_);
  for (ListenerTopicEntry* e : topicList_) {
    if (e->feeds_.empty()) continue;
    std::vector<VardelTopicFeed*> copy = e->feeds_;
    (void)l->UnsubscribeLockHeld(env, copy.data(), static_cast<uint32_t>(copy.size()),
                                 l->rebalanceCallback_);
    e->ClearFeeds();
  }
}

}  // namespace tyrn::fs
