// The consumer's side of fetching: partitions entering and leaving the
// partition map and their fetchers, one fetcher and thread per server,
// work items admitted against the memory budget, helpers whose replies are
// applied on the write queue, and partitions moved to the server that now
// holds them.
#include <cerrno>
#include <chrono>
#include <system_error>
#include <vector>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/process/async_req_buffer.h"
#include "fs/client/fileclient/cc/process/write_queue.h"
#include "fs/client/fileclient/cc/table/scanner.h"
#include "fs/client/vardel/cc/listener/feed_buffer.h"
#include "fs/client/vardel/cc/listener/fetcher.h"
#include "fs/client/vardel/cc/listener/listener.h"
#include "fs/client/vardel/cc/listener/topic_entry.h"
#include "fs/client/vardel/cc/peer_text.h"
#include "fs/common/trace/trace.h"
#include "fs/rpc/rpc_thr.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_VARDEL_LISTENERIMPL_CC);

namespace tyrn::fs {

namespace {

// An idle fetcher thread looks again at least this often.
constexpr uint64_t kIdleWaitMs = 10000;
// A start-offset lookup that failed in passing is tried again this soon
// by an otherwise idle fetcher, as often as a busy one's held call returns.
constexpr uint64_t kStartOffsetRetryMs = 1000;
// A main item whose call failed at once calls again after at most this.
constexpr uint64_t kFailedCallWaitMs = 100;
constexpr int kHelpers = MessageFetcher::kMaxParallelRpcs - 1;
constexpr size_t kMaxFeedErrors = 100;
// How long the fetcher thread watches for a call's reply before it sleeps:
// a fetch on loopback comes back in about 100 us.
constexpr auto kFetcherWatch = std::chrono::microseconds(250);

void TraceMissingFetcher(const MessageFetcher* fetcher) {
  const auto client = static_cast<long long>(reinterpret_cast<uintptr_t>(fetcher->fenClnt_));
  if (fetcher->bindings_ == nullptr) {
    TRACE(StreamsListener, Err,
          "MessageFetcher for null bindings fenclient %lld missing. Ignore FetchData.", client);
    return;
  }
  RpcBinding* first = fetcher->bindings_[0];
  const PeerText p = PeerOf(first);
  TRACE(StreamsListener, Err,
        "MessageFetcher for binding %llu with host IP %lld.%lld.%lld.%lld:%lld fenclient %lld "
        "missing. Ignore FetchData.",
        static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(first)), p.octet[0], p.octet[1],
        p.octet[2], p.octet[3], p.port, client);
}

}  // namespace

void ListenerImpl::AddFeedBufferToSubscriptionMap(FeedBuffer* buffer, int64_t* start) {
  subscrToFeedBufferMap_.Insert(buffer->feedInfo_, buffer);
  buffer->Ref();
  buffer->subscribed_ = true;
  buffer->bindings_ = nullptr;
  buffer->numBindings_ = 0;
  MessageFetcher* fetcher = LookupAndCreate(nullptr, 0, nullptr);
  if (start != nullptr && buffer->InitNewScanner() != 0) buffer->error_ = EIO;
  fetcher->AddFeed(buffer);
  ReportIfUnserved(fetcher, buffer);
  TRACE(StreamsListener, Debug, "Added feed %p", static_cast<void*>(buffer));
}

void ListenerImpl::RemoveFeedFromSubcriptionMap(const VardelTopicFeed* feed) {
  FeedBuffer* buffer = LookupFeedBuffer(feed);
  if (buffer == nullptr) return;
  RemoveFeedFromMessageFetcherMap(buffer);
  TRACE(StreamsListener, Debug, "Removing feed %p", static_cast<void*>(buffer));
  subscrToFeedBufferMap_.Remove(buffer->feedInfo_);
  buffer->Unref();
}

void ListenerImpl::RemoveFeedFromMessageFetcherMap(FeedBuffer* buffer) {
  if (!buffer->subscribed_) return;
  MessageFetcher* f = LookupFetcher(buffer->bindings_, buffer->numBindings_,
                                    buffer->bindings_ != nullptr ? buffer->fenClnt_ : nullptr);
  if (f != nullptr) {
    f->RemoveFeedFromAllLists(buffer);
    f->RemoveFeedFromMap(buffer);
  }
  buffer->subscribed_ = false;
  buffer->bindings_ = nullptr;
  buffer->numBindings_ = 0;
}

MessageFetcher* ListenerImpl::LookupFetcher(RpcBinding* const* bindings, int n, FenClient* client) {
  RpcBindingsAndFenClient key{client, bindings, n};
  return msgFetcherMap_.Lookup(&key);
}

MessageFetcher* ListenerImpl::LookupAndCreate(RpcBinding* const* bindings, int n,
                                              FenClient* client) {
  MessageFetcher* f = LookupFetcher(bindings, n, client);
  if (f == nullptr) {
    f = new MessageFetcher();
    f->Init(bindings, n, client, this);
    auto* key = new RpcBindingsAndFenClient{client, bindings, n};
    msgFetcherMap_.Insert(key, f);
    fetchers_.emplace_back(key, f);
  }
  if (!f->threadStarted_ && !closed_) {
    try {
      f->fetcherThread_ = std::thread([this, f] { FetcherThread(this, f); });
      f->threadStarted_ = true;
    } catch (const std::system_error& e) {
      TRACE(StreamsListener, Err, "Could not start fetcher thread, err:%lld",
            static_cast<long long>(e.code().value()));
    }
  }
  return f;
}

void ListenerImpl::FetcherThread(ListenerImpl* self, MessageFetcher* fetcher) {
  // The fetcher hands each reply on at once, and its calls are few: a
  // fetch that the server answers at once is back within the watch.
  RpcThr::WatchBeforeSleeping(kFetcherWatch, true);
  for (;;) {
    {
      MutexLock l(&self->listenerMtx_);
      if (self->closed_) break;
    }
    self->FetchData(fetcher);
  }
  if (fetcher->bindings_ != nullptr) {
    TRACE(StreamsListener, Debug, "FetcherThread: thread for binding %p returning",
          static_cast<const void*>(fetcher->bindings_[0]));
  } else {
    TRACE(StreamsListener, Debug, "FetcherThread: thread for null binding returning");
  }
}

void ListenerImpl::FetchData(MessageFetcher* fetcher) {
  {
    MutexLock l(&listenerMtx_);
    if (closed_) {
      TRACE(StreamsListener, Debug, "FetchData failed as ListenerImpl is marked for close");
      return;
    }
    if (LookupFetcher(fetcher->bindings_, fetcher->numBindings_, fetcher->fenClnt_) != fetcher) {
      TraceMissingFetcher(fetcher);
      // The thread asks again; not at once.
      (void)ConditionalWaitMSLockHeld(kIdleWaitMs, &fetcher->activefeedCV_);
      return;
    }
    fetcher->notificationThreadStarted_ = true;
  }
  for (;;) {
    fetcher->FetchStartOffsets();
    listenerMtx_.Lock();
    if (closed_) break;
    FetcherWorkItem* main = fetcher->mainWI_;
    (void)CheckAndScheduleFetcherWI(main);
    if (closed_) break;
    Scanner::BufferInfo* freed = nullptr;
    if (main->numFeeds_ > 0) {
      while (ScheduleMessageFetcherHelper(fetcher)) {
      }
    } else {
      TRACE(StreamsListener, Debug, "No feedbuffer to update for bindings %llu",
            static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(fetcher->bindings_)));
      RpcBinding* first = fetcher->bindings_ != nullptr ? fetcher->bindings_[0] : nullptr;
      const PeerText p = PeerOf(first);
      TRACE(StreamsListener, Debug,
            "No feedbuffer to update for binding %llu with host IP %lld.%lld.%lld.%lld:%lld",
            static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(first)), p.octet[0],
            p.octet[1], p.octet[2], p.octet[3], p.port);
      if (fetcher->inactiveHead_ == nullptr && fetcher->nIdleWI_ == kHelpers) {
        main->ReleaseMem();
        // Feeds that came for a start offset after the last pass looked, or
        // whose lookup is to be tried again, must not wait for the idle
        // time: nothing else wakes the thread for them.
        if (!fetcher->StartOffsetsAdded()) {
          (void)ConditionalWaitMSLockHeld(
              fetcher->StartOffsetsToRetry() ? kStartOffsetRetryMs : kIdleWaitMs,
              &fetcher->activefeedCV_);
        }
        freed = GetFreedBuffers();
        listenerMtx_.Unlock();
        Scanner::FreeBufferChain(freed);
        continue;
      }
      if (fetcher->notificationThreadInError_) {
        // The item's last call failed at once (no server known yet, or none
        // that answers): wait a moment, or until a partition turns active,
        // rather than calling again in a tight loop.
        (void)ConditionalWaitMSLockHeld(kFailedCallWaitMs, &fetcher->activefeedCV_);
        if (closed_) break;
      }
    }
    freed = GetFreedBuffers();
    listenerMtx_.Unlock();
    Scanner::FreeBufferChain(freed);
    fetcher->FetchMessagesForWI(main);
  }
  TRACE(StreamsListener, Debug, "FetchData failed as ListenerImpl is marked for close");
  fetcher->mainWI_->ReleaseMem();
  while (fetcher->nIdleWI_ < kHelpers) {
    (void)ConditionalWaitMSLockHeld(kIdleWaitMs, &fetcher->helperwiCV_);
  }
  listenerMtx_.Unlock();
}

bool ListenerImpl::CheckAndScheduleFetcherWI(FetcherWorkItem* wi) {
  MessageFetcher* fetcher = wi->fetcher_;
  if (closed_) {
    fetcher->AddFetcherWIToIdleList(wi);
    return false;
  }
  if (wi->memRsvd_ == 0) {
    if (curBufferMemoryInUse_ < config().bufferMaxSize_) {
      wi->memRsvd_ = MessageFetcher::kMemoryNeededPerRPC;
      curBufferMemoryInUse_ += MessageFetcher::kMemoryNeededPerRPC;
    } else {
      TRACE(StreamsListener, Debug,
            "Current Size of pendingFetcherWIs %d, new wi %lld ishelper %d getting added",
            static_cast<int>(pendingFetcherWIs_.size()),
            static_cast<long long>(reinterpret_cast<uintptr_t>(wi)), wi->helper_);
      if (!wi->pending_) {
        wi->pending_ = true;
        pendingFetcherWIs_.push_back(wi);
      }
      if (wi->helper_) return false;
      while (wi->memRsvd_ == 0 && !closed_) (void)wi->memClaimCV_.Wait(&listenerMtx_, -1);
      if (closed_) {
        if (wi->pending_) {
          std::erase(pendingFetcherWIs_, wi);
          wi->pending_ = false;
        }
        return false;
      }
    }
  }
  TRACE(StreamsListener, Debug, "curBufferMemoryInUse %d after reservation for wi %lld ishelper %d",
        static_cast<int>(curBufferMemoryInUse_),
        static_cast<long long>(reinterpret_cast<uintptr_t>(wi)), wi->helper_);
  const bool picked = fetcher->PopulateFetcherWorkItem(wi);
  if (!wi->helper_) return true;
  if (!picked) {
    wi->ReleaseMem();
    fetcher->AddFetcherWIToIdleList(wi);
    return false;
  }
  Ref();  // held by the call until its reply is applied
  fetcher->StartHelperFetch(wi, FetcherMessageFetchCB);
  return true;
}

bool ListenerImpl::ScheduleMessageFetcherHelper(MessageFetcher* fetcher) {
  if (!fetcher->notificationThreadStarted_ || fetcher->FirstIdle() == nullptr) return false;
  FetcherWorkItem* helper = fetcher->FirstIdle();
  fetcher->RemoveFetcherWIFromIdleList(helper);
  return CheckAndScheduleFetcherWI(helper);
}

void ListenerImpl::FetcherMessageFetchCB(JNIEnv* /*env*/, void* arg, int) {
  auto* wi = static_cast<FetcherWorkItem*>(arg);
  ListenerImpl* self = wi->fetcher_->listener_;
  wi->fetcher_->ApplyReply(wi, FenClient::FinishMessageFetch(&wi->call_));
  {
    MutexLock l(&self->listenerMtx_);
    (void)self->CheckAndScheduleFetcherWI(wi);
  }
  self->Unref();
}

void ListenerImpl::ReleaseBufferMemClaim(int64_t bytes) {
  if (bytes == 0) return;
  TRACE(StreamsListener, Debug, "curBufferMemoryInUse %d claimReturned %d",
        static_cast<int>(curBufferMemoryInUse_), static_cast<int>(bytes));
  curBufferMemoryInUse_ -= bytes;
  while (!pendingFetcherWIs_.empty() && curBufferMemoryInUse_ < config().bufferMaxSize_) {
    FetcherWorkItem* wi = pendingFetcherWIs_.front();
    pendingFetcherWIs_.erase(pendingFetcherWIs_.begin());
    wi->pending_ = false;
    if (wi->helper_) {
      (void)CheckAndScheduleFetcherWI(wi);
    } else {
      curBufferMemoryInUse_ += MessageFetcher::kMemoryNeededPerRPC;
      wi->memRsvd_ = MessageFetcher::kMemoryNeededPerRPC;
      wi->memClaimCV_.SignalAll();
    }
  }
}

void ListenerImpl::RetryFeedsAndMoveToCorrectFetcher(FetcherWorkItem* wi, FeedBuffer* list) {
  std::vector<FeedBuffer*> feeds;
  std::vector<char> subscribed;
  {
    MutexLock l(&listenerMtx_);
    for (FeedBuffer* f = list; f != nullptr; f = f->fnext_) {
      feeds.push_back(f);
      subscribed.push_back(f->subscribed_ && f->scanner_ != nullptr);
    }
  }
  // One ordinary scan round per partition, through the table path, which
  // follows a moved tablet and notes the server that now holds it.
  std::vector<char> refill(feeds.size(), 0);
  for (size_t i = 0; i < feeds.size(); i++) {
    if (wi->fetcher_->bindings_ != nullptr) {
      TRACE(StreamsListener, Debug, "SingleScan needed to fix error for binding %p",
            static_cast<const void*>(wi->fetcher_->bindings_[0]));
    } else {
      TRACE(StreamsListener, Debug, "SingleScan needed to fix error for null bindings");
    }
    if (!subscribed[i]) continue;
    bool needsRefill = false;
    int32_t added = 0;
    feeds[i]->scanner_->FetchData(&needsRefill, VardelGetNextKey, MessageFetcher::DecodeScannedRow,
                                  &added);
    refill[i] = needsRefill;
    wi->claimUsed_ += added;
  }
  MutexLock l(&listenerMtx_);
  bool any = false;
  for (size_t i = 0; i < feeds.size(); i++) {
    FeedBuffer* f = feeds[i];
    f->fnext_ = nullptr;
    MessageFetcher* current = wi->fetcher_;
    current->RemoveFeedFromInFilling(f);
    if (f->subscribed_) {
      any = true;
      f->needsRefill_ = refill[i] != 0;
      AddFeedToHasDataList(f);
      Scanner* s = f->scanner_;
      RpcBinding* const* last = s != nullptr ? s->lastBindings() : nullptr;
      if (last != nullptr && last != current->bindings_) {
        TRACE(StreamsListener, Debug, "Moving fetcher for stream %s, feedbuffer %p, fenclient %p",
              f->feedInfo_->normalizedStreamName_.data_, static_cast<void*>(f),
              static_cast<void*>(f->fenClnt_));
        MessageFetcher* next = LookupAndCreate(last, s->numBindings(), f->fenClnt_);
        current->MoveFeedToFetcher(f, next);
        ReportIfUnserved(next, f);
      } else if (f->needsRefill_) {
        current->AddToActiveFeeds(f);
      }
    }
    f->Unref();
  }
  if (any) listenerFetchDataCv_.SignalAll();
}

// A fetcher whose thread could not start fetches nothing: until a later
// lookup starts it, its partitions tell poll to try again.
void ListenerImpl::ReportIfUnserved(const MessageFetcher* fetcher, const FeedBuffer* buffer) {
  if (fetcher->threadStarted_ || closed_ || feedWithErrorList_.size() >= kMaxFeedErrors) return;
  const VardelTopicFeed* f = buffer->feedInfo_;
  AddTopicFeedToFeedWithErrorList(
      new VardelTopicFeed(f->normalizedStreamName_, f->topicName_, f->topicFeedID_, true, false),
      EAGAIN);
}

void ListenerImpl::AddTopicFeedToFeedWithErrorList(VardelTopicFeed* feed, int error) {
  feed->Normalize(this);
  feedWithErrorList_.push_back({feed, error});
}

}  // namespace tyrn::fs
