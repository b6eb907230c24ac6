// The consumer's life: construction, Close, the teardown on the consumer's
// own thread, and the counted references that decide when it is freed.
#include "fs/client/vardel/cc/listener/listener.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/identity/api_common_user.h"
#include "fs/client/vardel/cc/listener/feed_buffer.h"
#include "fs/client/vardel/cc/listener/fetcher.h"
#include "fs/client/vardel/cc/listener/group_queue.h"
#include "fs/client/vardel/cc/listener/heartbeat.h"
#include "fs/client/vardel/cc/listener/topic_entry.h"
#include "fs/common/guid.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/common.pb.h"
#include "fs/proto/stream_server.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_VARDEL_LISTENERIMPL_CC);

namespace tyrn::fs {

namespace {
constexpr uint32_t kMapBuckets = 127;
}  // namespace

std::atomic<int> ListenerImpl::live_{0};

namespace {

// The layout record's texts are built on first read; the consumer's
// threads read them at once from many threads, so they are built here,
// before any of those threads runs.
void WarmLayoutTexts() {
  const VardelInternalDefaults* d = VardelDefaults();
  for (const std::string* s :
       {&d->keyassignprefix(), &d->keycursorprefix(), &d->keyprefixfeedid(), &d->keyprefixgroup(),
        &d->keyprefixtopicmeta(), &d->keyprefixtopicmetaend(), &d->keyprefixtopicname(),
        &d->keyseqinfinity(), &d->fmsgslist(), &d->fmsgskey(), &d->fmsgsvalue(), &d->fmsgsprod(),
        &d->cfcursors(), &d->fcursor(), &d->ftimestamp(), &d->fassignseqnum(), &d->cftopicmeta()}) {
    (void)s->size();
  }
}

}  // namespace

uint64_t RpcBindingAndFenClientHash(const RpcBindingAndFenClient* k) {
  if (k->binding == nullptr) return 0;
  return reinterpret_cast<uintptr_t>(k->binding) + reinterpret_cast<uintptr_t>(k->fenclient);
}

bool RpcBindingAndFenClientEquals(const RpcBindingAndFenClient* a,
                                  const RpcBindingAndFenClient* b) {
  if (a->binding == nullptr && b->binding == nullptr) return true;
  return a->binding == b->binding && a->fenclient == b->fenclient;
}

uint64_t RpcBindingsAndFenClientHash(const RpcBindingsAndFenClient* k) {
  if (k->bindings == nullptr) return 0;
  return reinterpret_cast<uintptr_t>(k->bindings) + reinterpret_cast<uintptr_t>(k->fenclient);
}

bool RpcBindingsAndFenClientEquals(const RpcBindingsAndFenClient* a,
                                   const RpcBindingsAndFenClient* b) {
  if (a->bindings == nullptr && b->bindings == nullptr) return true;
  return a->bindings == b->bindings && a->fenclient == b->fenclient;
}

void VardelGetNextKey(const StringRef& lastKey, StringRef* nextKey) {
  (void)VardelProcessKeyFormat()->GetNextMsgKey(lastKey, 1, nextKey);
}

ListenerImpl::ListenerImpl(const VardelConfig* config, JNIEnv* env, jobject javaObj)
    : VardelClient(config, kVardelListenerMagic, env),
      javaObj_(javaObj),
      pid_(getpid()),
      msgFetcherMap_(kMapBuckets, RpcBindingsAndFenClientHash, RpcBindingsAndFenClientEquals),
      subscrToFeedBufferMap_(kMapBuckets, VardelTopicFeed::FeedHashFunction,
                             VardelTopicFeed::Equals),
      topicSubscriptions_(kMapBuckets, VardelStrRefHashFunction, StringRefEquals),
      perStreamSubscrWorkQMap_(kMapBuckets, VardelStrRefHashFunction, StringRefEquals),
      unknownTopics_(kMapBuckets, VardelStrRefHashFunction, StringRefEquals),
      perServerHBWorkItemMap_(kMapBuckets, RpcBindingAndFenClientHash,
                              RpcBindingAndFenClientEquals) {
  live_.fetch_add(1, std::memory_order_relaxed);
  static std::once_flag warm;
  std::call_once(warm, WarmLayoutTexts);
  char guid[kGuidStringSize];
  int len = GenerateGuidAsString(guid);
  listenerId_.assign(guid, static_cast<size_t>(len));
  TRACE(StreamsListener, Debug, "Set the listener id to %s", listenerId_.c_str());

  if (this->config().clientId_.empty()) {
    FenClient* client = GetDefaultFenClient(env);
    if (client == nullptr) {
      TRACE(StreamsListener, Err, "invalid fen client");
    } else {
      CredentialsMsg creds;
      int err = client->AddCredentials(&creds, nullptr, nullptr);
      if (err != 0) {
        TRACE(StreamsListener, Err, "get creds failed, err:%lld", static_cast<long long>(err));
      } else {
        char* name = apiCommonGetUserName(static_cast<int>(creds.uid()));
        if (name != nullptr) {
          mutableConfig()->clientId_ = name;
          free(name);
        }
      }
    }
  }
  TRACE(StreamsListener, Debug, "(client id %s) starting", this->config().clientId_.c_str());
  // Last, so that no thread sees a half-built consumer.
  StartThreads();
}

void ListenerImpl::Unref() {
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void ListenerImpl::Close(JNIEnv* env) {
  ListenerRebalanceCallback* callback = nullptr;
  {
    MutexLock s(&subscriptionMtx_);
    MutexLock l(&listenerMtx_);
    magic_ = 0;
    if (closed_) return;
    (void)UnsubscribeInternal();
    RefreshTopicSubscriptions(env, DISCOVER_CHANGELIST, nullptr);
    closed_ = true;
    callback = rebalanceCallback_;
    rebalanceCallback_ = nullptr;
  }
  ListenerRebalanceCallback::Unref(callback, env);
  // Fetches in flight end now, and none is sent any more.
  fetchCanceller_.Cancel();

  MutexLock l(&listenerMtx_);
  // Everything that waits on the consumer wakes and sees closed_.
  for (auto& [key, fetcher] : fetchers_) {
    fetcher->activefeedCV_.SignalAll();
    fetcher->helperwiCV_.SignalAll();
    for (int i = 0; i < MessageFetcher::kMaxParallelRpcs; i++) {
      fetcher->fetcherWI_[i].memClaimCV_.SignalAll();
    }
  }
  listenerFetchDataCv_.SignalAll();
  commitCV_.SignalAll();
  genericCV_.SignalAll();
  listenerGrpCV_.SignalAll();
  while (outstandingAsyncCommits_ != 0) commitCV_.Wait(&listenerMtx_, -1);
  // The teardown joins the consumer's threads, so it runs on a thread of
  // its own rather than on a write-queue flusher that a job of this
  // consumer may need. It takes over the creator's reference.
  std::thread([this] {
    Teardown();
    Unref();
  }).detach();
}

void ListenerImpl::Teardown() {
  for (std::thread* t : {&autoCommitter_, &refreshMeta_, &heartbeater_, &unknownTopicRefresher_}) {
    if (t->joinable()) t->join();
  }
  std::vector<std::pair<RpcBindingsAndFenClient*, MessageFetcher*>> fetchers;
  {
    MutexLock l(&listenerMtx_);
    std::vector<const VardelTopicFeed*> keys;
    for (TopicFeedToFeedBuffer::Iterator it(&subscrToFeedBufferMap_); it.IsValid(); it.Next()) {
      keys.push_back(it.Key());
    }
    for (const VardelTopicFeed* k : keys) RemoveFeedFromSubcriptionMap(k);
    fetchers = fetchers_;
  }
  for (auto& [key, fetcher] : fetchers) {
    if (fetcher->fetcherThread_.joinable()) fetcher->fetcherThread_.join();
  }
  MutexLock l(&listenerMtx_);
  delete regexTopicSubscription_;
  regexTopicSubscription_ = nullptr;
  // Heartbeat items go once no heartbeat of theirs is queued or running.
  std::vector<MetaServerHBWorkItem*> items;
  for (ServerIdToHBWorkItem::Iterator it(&perServerHBWorkItemMap_); it.IsValid(); it.Next()) {
    items.push_back(it.Value());
  }
  for (MetaServerHBWorkItem* wi : items) {
    while (wi->hbEnqueued_) listenerGrpCV_.Wait(&listenerMtx_, -1);
    perServerHBWorkItemMap_.Remove(&wi->rpcBindingAndFenClientStruct_);
    delete wi;
  }
  while (nSubscrWorkItems_ != 0) listenerGrpCV_.Wait(&listenerMtx_, -1);
  std::vector<SubscrWorkQueue*> queues;
  for (StreamToSubscrWorkQ::Iterator it(&perStreamSubscrWorkQMap_); it.IsValid(); it.Next()) {
    queues.push_back(it.Value());
  }
  for (SubscrWorkQueue* q : queues) {
    perStreamSubscrWorkQMap_.Remove(&q->streamName_);
    q->DeleteWorkQueue();
  }
  pendingFetcherWIs_.clear();
}

ListenerImpl::~ListenerImpl() {
  Scanner::BufferInfo* freed = nullptr;
  std::vector<std::pair<RpcBindingsAndFenClient*, MessageFetcher*>> fetchers;
  {
    MutexLock l(&listenerMtx_);
    freed = GetFreedBuffers();
    fetchers.swap(fetchers_);
    for (FeedError& e : feedWithErrorList_) delete e.topicFeed;
    feedWithErrorList_.clear();
  }
  Scanner::FreeBufferChain(freed);
  for (auto& [key, fetcher] : fetchers) {
    delete fetcher;
    delete key;
  }
  CloseClient(nullptr);
  TRACE(StreamsListener, Debug, "Closed ListenerImpl %llu",
        static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(this)));
  live_.fetch_sub(1, std::memory_order_release);
}

}  // namespace tyrn::fs
