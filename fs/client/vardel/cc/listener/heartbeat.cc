#include "fs/client/vardel/cc/listener/heartbeat.h"

#include <string>
#include <vector>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/process/async_req_buffer.h"
#include "fs/client/fileclient/cc/process/write_queue.h"
#include "fs/client/vardel/cc/listener/group_queue.h"
#include "fs/client/vardel/cc/listener/topic_entry.h"
#include "fs/common/error_text.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/stream_server.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_VARDEL_SUBSCRWORKQ_CC);

namespace tyrn::fs {

namespace {

constexpr uint32_t kStreamBuckets = 16;
// After the first rediscovery, every this many further failures log again.
constexpr int kRelogEvery = 60;

}  // namespace

MetaServerHBWorkItem::MetaServerHBWorkItem(ListenerImpl* listener, RpcBinding* binding,
                                           FenClient* client)
    : listener_(listener),
      rpcBindingAndFenClientStruct_{client, binding},
      subscrQMap_(kStreamBuckets, VardelHashFid, FidEquals) {
  TRACE(StreamsListener, Info, "Created heartbeat WI for server %p", static_cast<void*>(binding));
}

MetaServerHBWorkItem::~MetaServerHBWorkItem() {
  deleting_ = true;
  TRACE(StreamsListener, Info, "Stopping heartbeats for server %p",
        static_cast<void*>(rpcBindingAndFenClientStruct_.binding));
  std::vector<SubscrWorkQueue*> queues;
  for (decltype(subscrQMap_)::Iterator it(&subscrQMap_); it.IsValid(); it.Next()) {
    queues.push_back(it.Value());
  }
  for (SubscrWorkQueue* q : queues) RemoveStream(q);
  if (hbHandle_ != nullptr) hbHandle_->Free(nullptr);
}

void MetaServerHBWorkItem::AddStream(SubscrWorkQueue* q) {
  if (subscrQMap_.Lookup(&q->fid_) != nullptr) return;
  subscrQMap_.Insert(&q->fid_, q);
  q->heartbeatWI_ = this;
  nStreams_++;
}

void MetaServerHBWorkItem::RemoveStream(SubscrWorkQueue* q) {
  // Caller holds the consumer's listenerMtx_.
  listener_->listenerMtx()->AssertHeld();

  subscrQMap_.Remove(&q->fid_);
  q->heartbeatWI_ = nullptr;
  nStreams_--;
  if (nStreams_ == 0 && !deleting_) listener_->RemoveHeartbeatWI(this);
}

void MetaServerHBWorkItem::EnqueuHeartbeat() {
  if (hbEnqueued_ || retired_) return;
  if (hbHandle_ != nullptr) hbHandle_->Free(nullptr);
  hbEnqueued_ = true;
  listener_->Ref();  // held by the queued heartbeat
  hbHandle_ = g_WriteQueue.ScheduleAsyncRequest(sendHeartbeat, this);
}

void MetaServerHBWorkItem::sendHeartbeat(JNIEnv* env, void* item, int) {
  auto* wi = static_cast<MetaServerHBWorkItem*>(item);
  ListenerImpl* l = wi->listener_;
  wi->SendHeartbeat(env);
  l->Unref();
}

void MetaServerHBWorkItem::SendHeartbeat(JNIEnv* env) {
  ListenerImpl* l = listener_;
  MutexLock s(&l->subscriptionMtx_);
  MutexLock lock(&l->listenerMtx_);
  if (!l->closed_ && nStreams_ > 0 && !retired_) {
    HeartbeatRequest req;
    req.set_listenerid(l->listenerId_);
    req.set_listenergrpid(l->config().groupId_);
    for (decltype(subscrQMap_)::Iterator it(&subscrQMap_); it.IsValid(); it.Next()) {
      *req.add_streamfids() = *it.Key();
    }
    RpcBinding* binding = rpcBindingAndFenClientStruct_.binding;
    l->listenerMtx_.Unlock();
    TRACE(StreamsListener, Debug, "Sending heartbeat to server %p", static_cast<void*>(binding));
    HeartbeatResponse resp;
    int err = rpcBindingAndFenClientStruct_.fenclient->VardelHeartbeat(binding, &req, &resp);
    if (err == 0) err = ServerStatus(resp.status());
    l->listenerMtx_.Lock();
    if (!l->closed_) ApplyReply(env, err, resp);
  }
  hbEnqueued_ = false;
  l->listenerGrpCV_.SignalAll();
  // Retired while this heartbeat was queued or running: it is ours to free.
  if (retired_) delete this;
}

void MetaServerHBWorkItem::ApplyReply(JNIEnv* env, int err, const HeartbeatResponse& resp) {
  ListenerImpl* l = listener_;
  l->subscriptionMtx()->AssertHeld();
  l->listenerMtx()->AssertHeld();
  std::vector<std::string> streams;
  for (decltype(subscrQMap_)::Iterator it(&subscrQMap_); it.IsValid(); it.Next()) {
    streams.emplace_back(it.Value()->streamName_.view());
  }
  if (err != 0) {
    TRACE(StreamsListener, Debug, "Got a heartbeat error %d from server %p", err,
          static_cast<void*>(rpcBindingAndFenClientStruct_.binding));
    const int m = ++missedServerHB_;
    if (err != ENOENT && m <= kMaxMissedHeartbeats) return;
    if (err == ENOENT || (m - kMaxMissedHeartbeats) % kRelogEvery == 1) {
      TRACE(StreamsListener, Err,
            "Running full rediscovery because server %p sent err %d and missHBs %d",
            static_cast<void*>(rpcBindingAndFenClientStruct_.binding), err, m);
    }
    for (const std::string& name : streams) {
      TRACE(StreamsListener, Debug, "Enqueuing a DISCOVER_FOR_STREAM work item for %s",
            name.c_str());
      StringRef ref(name.data(), name.size());
      l->RefreshTopicSubscriptions(env, DISCOVER_FOR_STREAM, &ref);
    }
    return;
  }
  missedServerHB_ = 0;
  ListenerImpl::TopicLists lists;
  for (const SubscriptionResponse& r : resp.perstreamsubscrresp()) {
    const FidMsg fid = r.has_fid() ? r.fid() : FidMsg();
    SubscrWorkQueue* q = subscrQMap_.Lookup(&fid);
    if (q == nullptr) {
      TRACE(StreamsListener, Err,
            "Vardelserver sent subscription updates for an unknown stream. Fid %llu.%llu.%llu",
            static_cast<unsigned long long>(fid.cid()),
            static_cast<unsigned long long>(fid.cinum()),
            static_cast<unsigned long long>(fid.uniq()));
      continue;
    }
    if (r.status() != 0) {
      TRACE(StreamsListener, Debug, "Got stream err %d on hb response for stream %s", r.status(),
            q->streamName_.data_);
      StringRef name = q->streamName_;
      l->RefreshTopicSubscriptions(env, DISCOVER_FOR_STREAM, &name);
      continue;
    }
    if (r.subscriptions_size() == 0) continue;
    std::vector<ListenerTopicEntry*> topics;
    for (const TopicSubscription& t : r.subscriptions()) {
      std::string full(q->streamName_.view());
      full += ':';
      full += t.topic();
      ListenerTopicEntry* e = l->LookupTopic(StringRef(full.data(), full.size()));
      if (e == nullptr) continue;
      (void)OfferTopicUpdate(e, t);
      e->refCount_++;
      topics.push_back(e);
    }
    if (!topics.empty()) lists.emplace_back(std::string(q->streamName_.view()), std::move(topics));
  }
  if (!lists.empty()) l->EnqueueSubscriptionWorkItem(PROCESS_UPDATE, &lists);
}

}  // namespace tyrn::fs
