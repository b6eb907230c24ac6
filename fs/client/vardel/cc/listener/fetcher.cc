// A fetcher's partitions on their lists, pause and resume, start offsets,
// and the building of a request from the active list.
#include "fs/client/vardel/cc/listener/fetcher.h"

#include <unistd.h>

#include <vector>

#include "fs/client/fileclient/cc/table/scanner.h"
#include "fs/client/fileclient/cc/table/table_state.h"
#include "fs/client/fileclient/cc/table/tablet_entry.h"
#include "fs/client/vardel/cc/listener/feed_buffer.h"
#include "fs/client/vardel/cc/listener/listener.h"
#include "fs/client/vardel/cc/listener/topic_entry.h"
#include "fs/client/vardel/cc/peer_text.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_VARDEL_MESSAGEFETCHER_CC);

namespace tyrn::fs {

namespace {

const char* Stream(const FeedBuffer* f) { return f->feedInfo_->normalizedStreamName_.data_; }
const char* Topic(const FeedBuffer* f) { return f->feedInfo_->topicName_.data_; }

// An info line about a feed and the server it is fetched from: the feed,
// the binding and its address, then `more`.
template <class... More>
void TraceFeedAtServer(const char* format, const FeedBuffer* f, RpcBinding* b,
                       const More&... more) {
  const PeerText p = PeerOf(b);
  TRACE(StreamsListener, Info, format, Stream(f), Topic(f), f->feedInfo_->topicFeedID_,
        static_cast<const void*>(b), p.octet[0], p.octet[1], p.octet[2], p.octet[3], p.port,
        more...);
}

// Expected data below this is too little for a second helper.
constexpr int kHelperDataThreshold = 65535;

}  // namespace

void FetcherWorkItem::ReleaseMem() {
  ListenerImpl* l = fetcher_->listener_;
  l->listenerMtx()->AssertHeld();
  const int64_t back = memRsvd_ - claimUsed_;
  memRsvd_ = 0;
  claimUsed_ = 0;
  l->ReleaseBufferMemClaim(back);
}

MessageFetcher::MessageFetcher()
    : req_(new MessageFetchRequest[kMaxParallelRpcs]),
      resp_(new MessageFetchResponse[kMaxParallelRpcs]),
      fetcherWI_(new FetcherWorkItem[kMaxParallelRpcs]),
      feedMap_(127, VardelTopicFeed::FeedHashFunction, VardelTopicFeed::Equals) {}

MessageFetcher::~MessageFetcher() = default;

void MessageFetcher::Init(RpcBinding* const* bindings, int n, FenClient* client,
                          ListenerImpl* listener) {
  bindings_ = bindings;
  numBindings_ = n;
  fenClnt_ = client;
  listener_ = listener;
  for (int i = 0; i < kMaxParallelRpcs; i++) {
    MessageFetchRequest& r = req_[i];
    r.Clear();
    r.mutable_creds()->set_uid(static_cast<int32_t>(getuid()));
    r.mutable_creds()->add_gids(static_cast<int32_t>(getgid()));
    r.set_bufsz(kReplyBufSize);
    r.set_listenerid(listener->listenerId());
    FetcherWorkItem& wi = fetcherWI_[i];
    wi.fetcher_ = this;
    wi.req_ = &req_[i];
    wi.resp_ = &resp_[i];
    wi.helper_ = i != 0;
    if (i == 0) {
      mainWI_ = &wi;
    } else {
      AddFetcherWIToIdleList(&wi);
    }
  }
}

void MessageFetcher::AddFeed(FeedBuffer* feed) {
  feed->bindings_ = bindings_;
  feed->numBindings_ = numBindings_;
  if (feed->startOffsetValid_) {
    ActivateAndAddToActiveFeeds(feed);
  } else {
    AddToStartOffsetList(feed);
  }
  if (feed->subscribed_) feedMap_.Insert(feed->feedInfo_, feed);
}

void MessageFetcher::ActivateFeed(FeedBuffer* feed) {
  if (!feed->subscribed_ || !feed->pollingEnabled_) return;
  feed->activatedAtSeq_ = ++notificationThreadSeqProcessed_;
  feed->state_ = 1;
  if (bindings_ != nullptr) {
    TraceFeedAtServer(
        "Activating Feed Stream: [%s] Topic: [%s] feedid %d to binding %p with host IP "
        "%lld.%lld.%lld.%lld:%lld with seq %lld",
        feed, bindings_[0], static_cast<long long>(feed->activatedAtSeq_));
  } else {
    TRACE(StreamsListener, Info,
          "Activating Feed Stream: [%s] Topic: [%s] feedid %d to binding %p with seq %lld",
          Stream(feed), Topic(feed), feed->feedInfo_->topicFeedID_,
          static_cast<const void*>(nullptr), static_cast<long long>(feed->activatedAtSeq_));
  }
}

void MessageFetcher::DeactivateFeed(FeedBuffer* feed) {
  if (!feed->subscribed_) return;
  if (bindings_ != nullptr) {
    TraceFeedAtServer(
        "Deactivating Feed Stream: [%s] Topic: [%s] feedid %d to binding %p with host IP "
        "%lld.%lld.%lld.%lld:%lld",
        feed, bindings_[0]);
  } else {
    TRACE(StreamsListener, Info,
          "Deactivating Feed Stream: [%s] Topic: [%s] feedid %d to null binding", Stream(feed),
          Topic(feed), feed->feedInfo_->topicFeedID_);
  }
  feed->state_ = 2;
}

void MessageFetcher::AddToActiveFeeds(FeedBuffer* feed) {
  // Caller holds the consumer's listenerMtx_.
  listener_->listenerMtx()->AssertHeld();

  if (!feed->subscribed_ || !feed->pollingEnabled_ || feed->listType_ != FeedsListTypeNone) {
    return;
  }
  TRACE(StreamsListener, Debug, "Add Active Feed Stream: [%s] Topic: [%s] feedid %d to binding %p",
        Stream(feed), Topic(feed), feed->feedInfo_->topicFeedID_,
        bindings_ != nullptr ? static_cast<const void*>(bindings_[0]) : nullptr);
  feed->listType_ = FeedsListTypeActive;
  feed->fnext_ = nullptr;
  feed->fprev_ = activeTail_;
  if (activeTail_ != nullptr) {
    activeTail_->fnext_ = feed;
  } else {
    activeHead_ = feed;
  }
  activeTail_ = feed;
  activefeedCV_.Signal();
  if (feed->scanner_ != nullptr && !mainApplying_) {
    (void)listener_->ScheduleMessageFetcherHelper(this);
  }
}

void MessageFetcher::ActivateAndAddToActiveFeeds(FeedBuffer* feed) {
  ActivateFeed(feed);
  AddToActiveFeeds(feed);
}

void MessageFetcher::AddInactiveFeed(FeedBuffer* feed) {
  if (!feed->subscribed_ || !feed->pollingEnabled_ || feed->listType_ != FeedsListTypeNone) {
    return;
  }
  TRACE(StreamsListener, Debug,
        "Add Inactive Feed Stream: [%s] Topic: [%s] feedid %d to binding %p", Stream(feed),
        Topic(feed), feed->feedInfo_->topicFeedID_,
        bindings_ != nullptr ? static_cast<const void*>(bindings_[0]) : nullptr);
  feed->listType_ = FeedsListTypeInactive;
  feed->fnext_ = nullptr;
  feed->fprev_ = inactiveTail_;
  if (inactiveTail_ != nullptr) {
    inactiveTail_->fnext_ = feed;
  } else {
    inactiveHead_ = feed;
  }
  inactiveTail_ = feed;
}

namespace {

void Unlink(FeedBuffer* feed, FeedBuffer** head, FeedBuffer** tail) {
  if (feed->fprev_ != nullptr) {
    feed->fprev_->fnext_ = feed->fnext_;
  } else {
    *head = feed->fnext_;
  }
  if (feed->fnext_ != nullptr) {
    feed->fnext_->fprev_ = feed->fprev_;
  } else {
    *tail = feed->fprev_;
  }
  feed->fnext_ = nullptr;
  feed->fprev_ = nullptr;
  feed->listType_ = FeedsListTypeNone;
}

}  // namespace

void MessageFetcher::RemoveFeedFromActiveList(FeedBuffer* feed) {
  if (feed->listType_ != FeedsListTypeActive) return;
  TRACE(StreamsListener, Debug, "Remove Active Feed Stream: [%s] Topic: [%s] feedid %d",
        Stream(feed), Topic(feed), feed->feedInfo_->topicFeedID_);
  Unlink(feed, &activeHead_, &activeTail_);
}

void MessageFetcher::RemoveFeedFromInactiveList(FeedBuffer* feed) {
  if (feed->listType_ != FeedsListTypeInactive) return;
  TRACE(StreamsListener, Debug, "Remove Inactive Feed Stream: [%s] Topic: [%s] feedid %d",
        Stream(feed), Topic(feed), feed->feedInfo_->topicFeedID_);
  Unlink(feed, &inactiveHead_, &inactiveTail_);
}

void MessageFetcher::AddToStartOffsetList(FeedBuffer* feed) {
  if (feed->onStartOffsetList_) return;
  feed->onStartOffsetList_ = true;
  feed->fcOffsetNext_ = nullptr;
  feed->fcOffsetPrev_ = fetchStartOffTail_;
  if (fetchStartOffTail_ != nullptr) {
    fetchStartOffTail_->fcOffsetNext_ = feed;
  } else {
    fetchStartOffHead_ = feed;
  }
  fetchStartOffTail_ = feed;
  startOffsetAdds_++;
  activefeedCV_.Signal();
}

void MessageFetcher::RemoveFromStartOffsetList(FeedBuffer* feed) {
  if (!feed->onStartOffsetList_) return;
  if (feed->fcOffsetPrev_ != nullptr) {
    feed->fcOffsetPrev_->fcOffsetNext_ = feed->fcOffsetNext_;
  } else {
    fetchStartOffHead_ = feed->fcOffsetNext_;
  }
  if (feed->fcOffsetNext_ != nullptr) {
    feed->fcOffsetNext_->fcOffsetPrev_ = feed->fcOffsetPrev_;
  } else {
    fetchStartOffTail_ = feed->fcOffsetPrev_;
  }
  feed->fcOffsetNext_ = nullptr;
  feed->fcOffsetPrev_ = nullptr;
  feed->onStartOffsetList_ = false;
}

void MessageFetcher::MarkFeedInFilling(FeedBuffer* feed) {
  feed->listType_ = FeedsListTypeInFilling;
}

void MessageFetcher::RemoveFeedFromInFilling(FeedBuffer* feed) {
  if (feed->listType_ != FeedsListTypeInFilling) return;
  TRACE(StreamsListener, Debug, "Remove Infilling Feed Stream: [%s] Topic: [%s] feedid %d",
        Stream(feed), Topic(feed), feed->feedInfo_->topicFeedID_);
  feed->listType_ = FeedsListTypeNone;
}

void MessageFetcher::RemoveFeedFromAllLists(FeedBuffer* feed) {
  // Caller holds the consumer's listenerMtx_.
  listener_->listenerMtx()->AssertHeld();

  RemoveFeedFromActiveList(feed);
  RemoveFeedFromInactiveList(feed);
  if (feed->hasData_) listener_->RemoveFeedFromHasDataList(feed);
  RemoveFromStartOffsetList(feed);
  DeactivateFeed(feed);
}

void MessageFetcher::RemoveFeedFromMap(FeedBuffer* feed) { feedMap_.Remove(feed->feedInfo_); }

void MessageFetcher::MoveFeedToFetcher(FeedBuffer* feed, MessageFetcher* dst) {
  // Caller holds the consumer's listenerMtx_.
  listener_->listenerMtx()->AssertHeld();

  const bool hadData = feed->hasData_;
  RemoveFeedFromAllLists(feed);
  RemoveFeedFromMap(feed);
  TRACE(StreamsListener, Info, "Moving feedbuffer %p from server %p (%p) -> %p (%p)",
        static_cast<void*>(feed), static_cast<void*>(this), static_cast<const void*>(bindings_),
        static_cast<void*>(dst), static_cast<const void*>(dst->bindings_));
  dst->AddFeed(feed);
  if (hadData) listener_->AddFeedToHasDataList(feed);
}

void MessageFetcher::MoveAllInactiveFeedsToActive() {
  TRACE(StreamsListener, Debug, "--- MoveAllInactiveFeedsToActive called ---");
  FeedBuffer* f = inactiveHead_;
  inactiveHead_ = inactiveTail_ = nullptr;
  while (f != nullptr) {
    FeedBuffer* next = f->fnext_;
    f->fnext_ = f->fprev_ = nullptr;
    f->listType_ = FeedsListTypeNone;
    if (f->subscribed_) ActivateAndAddToActiveFeeds(f);
    f = next;
  }
  TRACE(StreamsListener, Debug, "--- MoveAllInactiveFeedsToActive done ---");
}

void MessageFetcher::DisablePolling(FeedBuffer* feed) {
  if (!feed->pollingEnabled_) return;
  TRACE(StreamsListener, Info, "StreamName:[%s] TopicName:[%s] TopicFeedId %d disabled polling",
        Stream(feed), Topic(feed), feed->feedInfo_->topicFeedID_);
  RemoveFeedFromAllLists(feed);
  feed->pollingEnabled_ = false;
}

void MessageFetcher::EnablePolling(FeedBuffer* feed) {
  // Caller holds the consumer's listenerMtx_.
  listener_->listenerMtx()->AssertHeld();

  TRACE(StreamsListener, Info, "StreamName:[%s] TopicName:[%s] TopicFeedId %d enable polling",
        Stream(feed), Topic(feed), feed->feedInfo_->topicFeedID_);
  if (feed->pollingEnabled_) return;
  feed->pollingEnabled_ = true;
  if (feed->scanner_ != nullptr) {
    ActivateAndAddToActiveFeeds(feed);
    listener_->AddFeedToHasDataList(feed);
    return;
  }
  feed->error_ = 0;
  if (feed->startOffsetValid_) {
    if (feed->lastReadOff_ != -1 && feed->lastReadOff_ > feed->startOff_) {
      feed->startOff_ = feed->lastReadOff_;
    }
    if (feed->InitNewScanner() == 0) ActivateAndAddToActiveFeeds(feed);
  } else {
    AddToStartOffsetList(feed);
  }
}

void MessageFetcher::AddFetcherWIToIdleList(FetcherWorkItem* wi) {
  if (wi->onIdleList_ || !wi->helper_) return;
  wi->onIdleList_ = true;
  wi->inext_ = nullptr;
  wi->iprev_ = idleWITail_;
  if (idleWITail_ != nullptr) {
    idleWITail_->inext_ = wi;
  } else {
    idleWIHead_ = wi;
  }
  idleWITail_ = wi;
  nIdleWI_++;
  helperwiCV_.SignalAll();
}

void MessageFetcher::RemoveFetcherWIFromIdleList(FetcherWorkItem* wi) {
  if (!wi->onIdleList_) return;
  if (wi->iprev_ != nullptr) {
    wi->iprev_->inext_ = wi->inext_;
  } else {
    idleWIHead_ = wi->inext_;
  }
  if (wi->inext_ != nullptr) {
    wi->inext_->iprev_ = wi->iprev_;
  } else {
    idleWITail_ = wi->iprev_;
  }
  wi->inext_ = wi->iprev_ = nullptr;
  wi->onIdleList_ = false;
  nIdleWI_--;
}

void MessageFetcher::FetchStartOffsets() {
  MutexLock l(listener_->listenerMtx());
  // Feeds whose start is to be tried again on a later pass; the walk
  // restarts at the head after each one that may have unlocked.
  std::vector<const FeedBuffer*> later;
  auto skipped = [&](const FeedBuffer* f) {
    if (f->parentTopic_->topicUniq_ == 0 || !f->subscribed_) return true;
    for (const FeedBuffer* t : later) {
      if (t == f) return true;
    }
    return false;
  };
  for (FeedBuffer* f = fetchStartOffHead_; f != nullptr && !listener_->closed();) {
    if (skipped(f)) {
      f = f->fcOffsetNext_;
      continue;
    }
    int64_t offset = f->startOff_;
    int err = 0;
    if (!f->startOffsetValid_) {
      err = listener_->GetStartOffset(f, &offset);
      if (err == 0 && f->parentTopic_->topicUniq_ == 0) break;
    }
    if (err == 0) {
      f->startOffsetValid_ = true;
      f->startOff_ = offset;
      RemoveFromStartOffsetList(f);
      if (f->InitNewScanner() == 0) {
        ActivateAndAddToActiveFeeds(f);
      } else {
        f->error_ = EIO;
        listener_->AddFeedToHasDataList(f);
      }
    } else if (err == ENOENT) {
      // No committed position and no reset policy: poll reports it.
      f->startOffsetValid_ = true;
      f->startOff_ = offset;
      RemoveFromStartOffsetList(f);
      f->error_ = ENOENT;
      listener_->AddFeedToHasDataList(f);
    } else {
      later.push_back(f);
    }
    f = fetchStartOffHead_;
  }
  // Feeds added from here on are not looked at yet. A feed added while the
  // lock was let go, at the address of one that failed and was freed
  // meanwhile, was passed over: it is tried again with the failed ones.
  startOffsetAddsSeen_ = startOffsetAdds_;
  startOffsetRetry_ = false;
  for (const FeedBuffer* f = fetchStartOffHead_; f != nullptr; f = f->fcOffsetNext_) {
    for (const FeedBuffer* t : later) startOffsetRetry_ = startOffsetRetry_ || t == f;
  }
}

bool MessageFetcher::CanAddFeedToWorkItem(int /*nemptyscans*/, int expectedSize, int* slots) {
  if (*slots >= kMaxMsgFetchSlots) return false;
  int need = (expectedSize >> 10) + 1;
  if (need > kMaxMsgFetchSlots) need = kMaxMsgFetchSlots;
  *slots += need;
  return true;
}

bool MessageFetcher::PopulateFetcherWorkItem(FetcherWorkItem* wi) {
  // Caller holds the consumer's listenerMtx_.
  listener_->listenerMtx()->AssertHeld();

  MessageFetchRequest* req = wi->req_;
  wi->prevNotificationThreadSeq_ = notificationThreadSeqProcessed_;
  req->mutable_requests()->Clear();
  req->set_canwait(!wi->helper_);
  req->set_isnotificationrpc(!wi->helper_);
  wi->fenClnt_ = fenClnt_;
  wi->numFeeds_ = 0;
  wi->feedList_ = nullptr;
  wi->binding_ = nullptr;
  if (numBindings_ > 0) {
    bindingIdx_++;
    wi->binding_ = bindings_[bindingIdx_ % static_cast<uint32_t>(numBindings_)];
  }
  if (!wi->helper_) req->set_notificationrpcseq(notificationThreadSeqProcessed_ + 1);
  if (bindings_ != nullptr) {
    const PeerText p = PeerOf(bindings_[0]);
    TRACE(StreamsListener, Debug,
          "PopulateFetcherWorkItem isHelper %d binding %p with host IP %lld.%lld.%lld.%lld:%lld",
          wi->helper_, static_cast<const void*>(bindings_[0]), p.octet[0], p.octet[1], p.octet[2],
          p.octet[3], p.port);
  } else {
    TRACE(StreamsListener, Debug, "PopulateFetcherWorkItem isHelper %d null binding", wi->helper_);
  }
  bool fill = !wi->helper_ || nIdleWI_ >= kMaxParallelRpcs - 2;
  if (!fill) {
    int64_t expected = 0;
    for (FeedBuffer* f = activeHead_; f != nullptr; f = f->fnext_) {
      if (f->scanner_ != nullptr) expected += f->scanner_->expectedSize();
    }
    fill = expected > kHelperDataThreshold;
  }
  if (!fill) return false;
  FeedBuffer* tail = nullptr;
  int slots = 0;
  for (FeedBuffer* f = activeHead_; f != nullptr;) {
    FeedBuffer* next = f->fnext_;
    Scanner* s = f->scanner_;
    if (s == nullptr) {
      TRACE(StreamsListener, Err,
            "PopulateFetcherWorkItem scanner missing in Feed Stream: [%s] Topic: [%s] feedid %d",
            Stream(f), Topic(f), f->feedInfo_->topicFeedID_);
      RemoveFeedFromActiveList(f);
      f = next;
      continue;
    }
    if (s->fetchererr() != 0 || s->numFetcherBuffer() >= s->maxNFetcherBuffer() ||
        s->fetcherBufferSize() >= s->maxFetcherBufferSize()) {
      RemoveFeedFromActiveList(f);
      if (s->fetchererr() != 0) listener_->AddFeedToHasDataList(f);
      f = next;
      continue;
    }
    ScanRequest copy;
    {
      MutexLock fm(s->fetchMutex());
      copy = s->scanReq();
    }
    TabletEntry tablet;
    int err = TableStateOf(f->inode_)->GetTabletEntry(f->fenClnt_, StringRef(copy.startkey()),
                                                      &tablet, false);
    if (err != 0) {
      f->error_ = err;
      RemoveFeedFromActiveList(f);
      listener_->AddFeedToHasDataList(f);
      f = next;
      continue;
    }
    if (!CanAddFeedToWorkItem(s->nemptyscans(), s->expectedSize(), &slots)) {
      req->set_canwait(false);
      break;
    }
    ScanRequest* sr = req->add_requests();
    *sr = std::move(copy);
    *sr->mutable_tablet() = tablet.fid_;
    sr->set_bufsz(kScanBufSize);
    sr->set_clientid(s->clientId());
    RemoveFeedFromActiveList(f);
    MarkFeedInFilling(f);
    f->fnext_ = nullptr;
    if (tail == nullptr) {
      wi->feedList_ = f;
    } else {
      tail->fnext_ = f;
    }
    tail = f;
    f->Ref();
    wi->numFeeds_++;
    f = next;
  }
  TRACE(StreamsListener, Debug, "PopulateFetcherWorkItem isHelper %d binding %p added %u feeds",
        wi->helper_, bindings_ != nullptr ? static_cast<const void*>(bindings_[0]) : nullptr,
        static_cast<unsigned>(wi->numFeeds_));
  return wi->numFeeds_ > 0;
}

}  // namespace tyrn::fs
