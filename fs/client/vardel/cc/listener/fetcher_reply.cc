// One fetch call of a work item and the application of its reply: rows to
// the scanners, failed partitions to the retry path, and the server's
// reports of partitions that went idle or busy.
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

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_VARDEL_MESSAGEFETCHER_CC);

namespace tyrn::fs {

namespace {

// The call's status when the fetcher knows no server for its partitions.
constexpr int kNoBinding = -2;
constexpr size_t kMaxFeedErrors = 100;

bool Expected(int status) {
  return status == 3 || status == 19 || status == ERANGE || status == ESTALE || status == 119;
}

}  // namespace

void MessageFetcher::FetchMessagesForWI(FetcherWorkItem* wi) {
  TRACE(StreamsListener, Debug,
        "FetchMessagesForWI on wi %lld, memRsvd %d, ishelper %d, numfeeds %d",
        static_cast<long long>(reinterpret_cast<uintptr_t>(wi)), static_cast<int>(wi->memRsvd_),
        wi->helper_, wi->numFeeds_);
  int err = kNoBinding;
  wi->resp_->Clear();
  wi->iovArray_.Clear();
  if (wi->binding_ != nullptr) {
    err = fenClnt_->VardelMessageFetchRPC(wi->binding_, wi->req_, wi->resp_, &wi->iovArray_,
                                          &listener_->fetchCanceller_);
  }
  ApplyReply(wi, err);
}

void MessageFetcher::StartHelperFetch(FetcherWorkItem* wi, CallbackFuncWithEnv* applied) {
  listener_->listenerMtx()->AssertHeld();
  TRACE(StreamsListener, Debug,
        "FetchMessagesForWI on wi %lld, memRsvd %d, ishelper %d, numfeeds %d",
        static_cast<long long>(reinterpret_cast<uintptr_t>(wi)), static_cast<int>(wi->memRsvd_),
        wi->helper_, wi->numFeeds_);
  wi->resp_->Clear();
  wi->iovArray_.Clear();
  wi->applied_ = applied;
  // The call's end, on the engine's thread, only queues the job that
  // applies the reply.
  auto ended = [](void* arg, int) {
    auto* item = static_cast<FetcherWorkItem*>(arg);
    g_WriteQueue.ScheduleAsyncRequest(item->applied_, item)->Free(nullptr);
  };
  if (wi->binding_ == nullptr) {
    wi->call_ = MessageFetchCall();
    wi->call_.err = kNoBinding;
    ended(wi, 0);
    return;
  }
  fenClnt_->StartMessageFetch(wi->binding_, wi->req_, wi->resp_, &wi->iovArray_,
                              &listener_->fetchCanceller_, &wi->call_, ended, wi);
}

void MessageFetcher::ApplyReply(FetcherWorkItem* wi, int err) {
  listener_->listenerMtx()->Lock();
  if (!wi->helper_) {
    notificationThreadSeqProcessed_++;
    notificationThreadInError_ = err != 0;
  }
  FeedBuffer* retry = nullptr;
  if (err != 0) {
    retry = wi->feedList_;
    wi->feedList_ = nullptr;
    if (!wi->helper_) MoveAllInactiveFeedsToActive();
  } else {
    // Partitions that the main item's reply makes active are fetched by
    // its next call, which its thread sends at once: a helper for them
    // would only add a hand-off to another thread.
    mainApplying_ = !wi->helper_;
    if (UpdateFetcherWithResponse(wi, &retry)) listener_->listenerFetchDataCv_.SignalAll();
    mainApplying_ = false;
  }
  wi->numFeeds_ = 0;
  if (retry != nullptr) {
    listener_->listenerMtx()->Unlock();
    listener_->RetryFeedsAndMoveToCorrectFetcher(wi, retry);
    listener_->listenerMtx()->Lock();
  }
  wi->iovArray_.Clear();
  TRACE(StreamsListener, Debug, "MemoryReserved-MemoryUsed %d-%d by wi %lld ishelper %d",
        static_cast<int>(wi->memRsvd_), static_cast<int>(wi->claimUsed_),
        static_cast<long long>(reinterpret_cast<uintptr_t>(wi)), wi->helper_);
  wi->ReleaseMem();
  listener_->listenerMtx()->Unlock();
}

bool MessageFetcher::UpdateFetcherWithResponse(FetcherWorkItem* wi, FeedBuffer** retryList) {
  const MessageFetchResponse& resp = *wi->resp_;
  const int n = resp.responses_size();
  const PeerText peer = PeerOf(wi->binding_);
  if (wi->binding_ != nullptr) {
    TRACE(StreamsListener, Debug,
          "MessageFetch for binding %p with host IP %lld.%lld.%lld.%lld:%lld got numRresponses %d",
          static_cast<const void*>(wi->binding_), peer.octet[0], peer.octet[1], peer.octet[2],
          peer.octet[3], peer.port, n);
  } else {
    TRACE(StreamsListener, Debug, "MessageFetch for binding %p got numRresponses %d",
          static_cast<const void*>(nullptr), n);
  }
  if (!wi->helper_ && resp.has_isnewlistener() && resp.isnewlistener()) {
    MoveAllInactiveFeedsToActive();
  }
  std::vector<FeedBuffer*> feeds;
  for (FeedBuffer* f = wi->feedList_; f != nullptr; f = f->fnext_) feeds.push_back(f);
  wi->feedList_ = nullptr;
  const size_t answered = std::min(feeds.size(), static_cast<size_t>(n));
  std::vector<char> refill(feeds.size(), 0);
  std::vector<char> hadRows(feeds.size(), 0);
  std::vector<uint32_t> bufSz(feeds.size(), 0);

  // Only the scanners are fed without the lock: the request's partitions
  // are InFilling and held by it, so nothing else touches their scanners'
  // positions; everything else of theirs is looked at below.
  listener_->listenerMtx()->Unlock();
  int iovIdx = 0;
  for (size_t i = 0; i < answered; i++) {
    const ScanResponse& r = resp.responses(static_cast<int>(i));
    iovec none{nullptr, 0};
    iovec* data = &none;
    if (r.rows_size() > 0) {
      if (iovIdx < wi->iovArray_.niovs()) data = &wi->iovArray_.iovs()[iovIdx];
      iovIdx++;
    }
    if (r.status() != 0) continue;
    bool needsRefill = false;
    int32_t added = 0;
    feeds[i]->scanner_->UpdateScanAheadBuffer(&r, data, &needsRefill, VardelGetNextKey,
                                              DecodeScannedRow, &added);
    wi->claimUsed_ += added;
    refill[i] = needsRefill;
    hadRows[i] = r.rows_size() > 0;
    bufSz[i] = static_cast<uint32_t>(data->iov_len);
  }
  listener_->listenerMtx()->Lock();

  bool gotRows = false;
  for (size_t i = 0; i < feeds.size(); i++) {
    FeedBuffer* f = feeds[i];
    f->fnext_ = nullptr;
    if (i >= answered) {
      RemoveFeedFromInFilling(f);
      AddToActiveFeeds(f);
      f->Unref();
      continue;
    }
    if (!f->subscribed_) {
      RemoveFeedFromInFilling(f);
      f->Unref();
      continue;
    }
    const int status = resp.responses(static_cast<int>(i)).status();
    if (status != 0) {
      if (Expected(status)) {
        TRACE(StreamsListener, Debug,
              "Binding %p with host IP %lld.%lld.%lld.%lld:%lld scan failed with err %d",
              static_cast<const void*>(wi->binding_), peer.octet[0], peer.octet[1], peer.octet[2],
              peer.octet[3], peer.port, status);
      } else {
        TRACE(StreamsListener, Err,
              "Binding %p with host IP %lld.%lld.%lld.%lld:%lld scan failed with err %d",
              static_cast<const void*>(wi->binding_), peer.octet[0], peer.octet[1], peer.octet[2],
              peer.octet[3], peer.port, status);
      }
      f->fnext_ = *retryList;
      *retryList = f;
      continue;
    }
    TRACE(StreamsListener, Info,
          "MsgsRcvd Stream: [%s] Topic: [%s] feedid %d binding %p helper %d lastReadOff %llu "
          "bufSz %u",
          f->feedInfo_->normalizedStreamName_.data_, f->feedInfo_->topicName_.data_,
          f->feedInfo_->topicFeedID_, static_cast<const void*>(wi->binding_), wi->helper_,
          static_cast<unsigned long long>(f->lastReadOff_), bufSz[i]);
    RemoveFeedFromInFilling(f);
    f->needsRefill_ = refill[i] != 0;
    if (hadRows[i]) {
      listener_->AddFeedToHasDataList(f);
      gotRows = true;
    } else {
      MarkEndOfPartition(f);
    }
    if (f->needsRefill_) AddToActiveFeeds(f);
    f->Unref();
  }
  ApplyNotifications(wi);
  return gotRows;
}

void MessageFetcher::MarkEndOfPartition(FeedBuffer* f) {
  // Caller holds the consumer's listenerMtx_.
  listener_->listenerMtx()->AssertHeld();

  Scanner* s = f->scanner_;
  if (!listener_->config().zeroOffsetOnEof_ || s == nullptr || s->nemptyscans() <= 0) return;
  if (f->lastEOFOff_ >= f->lastReadOff_) return;
  if (!s->fetchMutex()->TryLock()) return;
  const bool drained = s->numFetcherBuffer() <= 0 && s->rowIterator() >= s->currentRows();
  s->fetchMutex()->Unlock();
  if (!drained) return;
  TRACE(StreamsListener, Debug,
        "Feed Stream: [%s] Topic: [%s] feedid %d adding EOF with nemptyscans %d lastEOFOff %lld",
        f->feedInfo_->normalizedStreamName_.data_, f->feedInfo_->topicName_.data_,
        f->feedInfo_->topicFeedID_, s->nemptyscans(), static_cast<long long>(f->lastEOFOff_));
  if (listener_->feedWithErrorList_.size() < kMaxFeedErrors) {
    listener_->AddTopicFeedToFeedWithErrorList(
        new VardelTopicFeed(f->feedInfo_->normalizedStreamName_, f->feedInfo_->topicName_,
                            f->feedInfo_->topicFeedID_, true, false),
        -1);
  }
  f->lastEOFOff_ = f->lastReadOff_;
}

FeedBuffer* MessageFetcher::LookupFeedHashMap(const MessageFetchResponse::FeedInfo& info) {
  // Caller holds the consumer's listenerMtx_ and its openStreamMutex_.
  listener_->listenerMtx()->AssertHeld();
  listener_->openStreamMutex()->AssertHeld();
  std::string stream;
  const FidMsg fid = info.has_tablefid() ? info.tablefid() : FidMsg();
  if (!listener_->LookupFidUnlocked(fid, &stream)) return nullptr;
  StringRef topic;
  int feedId = 0;
  int topicUniq = 0;
  if (!listener_->keyFormat()->DecodeSeqPrefix(StringRef(info.topicname()), &topic, &feedId,
                                               &topicUniq, nullptr)) {
    return nullptr;
  }
  VardelTopicFeed key(StringRef(stream.data(), stream.size()), topic, feedId, false, false);
  key.Normalize(listener_);
  const std::string t(topic.view());
  TRACE(StreamsListener, Debug, "StreamName:[%s] TopicName:[%s] FeedID:[%d] TopicUniq:[%d]",
        stream.c_str(), t.c_str(), feedId, topicUniq);
  FeedBuffer* f = feedMap_.Lookup(&key);
  if (f == nullptr) {
    TRACE(StreamsListener, Debug,
          "StreamName:[%s] TopicName:[%s] FeedID:[%d] TopicUniq:[%d] missing", stream.c_str(),
          t.c_str(), feedId, topicUniq);
    return nullptr;
  }
  if (f->parentTopic_->topicUniq_ != topicUniq) {
    TRACE(StreamsListener, Debug,
          "StreamName:[%s] TopicName:[%s] FeedID:[%d] TopicUniq:[%d] mismatch in topicUniq,  feed "
          "has topicUniq %d",
          stream.c_str(), t.c_str(), feedId, topicUniq, f->parentTopic_->topicUniq_);
    return nullptr;
  }
  return f;
}

void MessageFetcher::ApplyNotifications(FetcherWorkItem* wi) {
  const MessageFetchResponse& resp = *wi->resp_;
  if (resp.activetoinactivefeeds_size() == 0 && resp.inactivetoactivefeeds_size() == 0) return;
  MutexLock streams(listener_->openStreamMutex());
  if (!notificationThreadInError_ && resp.activetoinactivefeeds_size() > 0) {
    TRACE(StreamsListener, Debug, "Moving active feeds to inactive");
    for (const auto& info : resp.activetoinactivefeeds()) {
      FeedBuffer* f = LookupFeedHashMap(info);
      if (f == nullptr || f->listType_ != FeedsListTypeActive) continue;
      TRACE(StreamsListener, Info,
            "NotifyInactive Stream: [%s] Topic: [%s] feedid %d binding %p helper %d activatedSeq "
            "%llu prevNSeq %llu",
            f->feedInfo_->normalizedStreamName_.data_, f->feedInfo_->topicName_.data_,
            f->feedInfo_->topicFeedID_, static_cast<const void*>(wi->binding_), wi->helper_,
            static_cast<unsigned long long>(f->activatedAtSeq_),
            static_cast<unsigned long long>(wi->prevNotificationThreadSeq_));
      // Only a feed activated before this request was built went idle.
      if (wi->prevNotificationThreadSeq_ < f->activatedAtSeq_) continue;
      RemoveFeedFromActiveList(f);
      DeactivateFeed(f);
      AddInactiveFeed(f);
    }
  }
  if (resp.inactivetoactivefeeds_size() > 0) {
    TRACE(StreamsListener, Debug, "Moving inactive feeds to active");
  }
  for (const auto& info : resp.inactivetoactivefeeds()) {
    FeedBuffer* f = LookupFeedHashMap(info);
    if (f == nullptr) continue;
    TRACE(StreamsListener, Info,
          "NotifyActive Stream: [%s] Topic: [%s] feedid %d binding %p helper %d listType %d "
          "activatedSeq %llu",
          f->feedInfo_->normalizedStreamName_.data_, f->feedInfo_->topicName_.data_,
          f->feedInfo_->topicFeedID_, static_cast<const void*>(wi->binding_), wi->helper_,
          f->listType_, static_cast<unsigned long long>(f->activatedAtSeq_));
    if (f->listType_ == FeedsListTypeInactive) {
      RemoveFeedFromInactiveList(f);
      ActivateAndAddToActiveFeeds(f);
    } else {
      ActivateFeed(f);
    }
  }
}

}  // namespace tyrn::fs
