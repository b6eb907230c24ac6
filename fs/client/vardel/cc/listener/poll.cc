// Poll: takes the rows that the fetchers put into the partitions' scanners,
// in has-data order, into one result set; waits for more while too little
// is collected; reports errors and end records of partitions.
#include <cstddef>
#include <cstdint>

#include "fs/client/fileclient/cc/table/scanned_row.h"
#include "fs/client/fileclient/cc/table/scanner.h"
#include "fs/client/vardel/cc/listener/feed_buffer.h"
#include "fs/client/vardel/cc/listener/fetcher.h"
#include "fs/client/vardel/cc/listener/listener.h"
#include "fs/client/vardel/cc/listener/result_set.h"
#include "fs/common/clock.h"
#include "fs/common/printable.h"
#include "fs/common/rowfmt/doc_value.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_VARDEL_LISTENERRESULTSET_CC);

namespace tyrn::fs {

namespace {

// Waits without a time-out look again this often; a wait is never longer
// than the second.
constexpr uint64_t kUnlimitedWaitMs = 10000;
constexpr uint64_t kMaxWaitMs = 100000;
constexpr size_t kMaxFeedErrors = 100;

// Where the scanner's next fetch starts, for a trace; the fetch mutex is
// only tried, as poll never waits for a fetch.
const char* StartKeyText(Scanner* s, char* out, size_t size) {
  if (!s->fetchMutex()->TryLock()) return "(fetching)";
  DumpPrintableString(s->startKey(), out, size);
  s->fetchMutex()->Unlock();
  return out;
}

}  // namespace

int ListenerImpl::Poll(ListenerResultSet* rs, uint64_t timeoutMs) {
  Ref();
  const int64_t start = Clock::Get()->NowMillis();
  bool errorsTaken = false;
  int result = 0;
  listenerMtx_.Lock();
  for (;;) {
    wakeup_ = false;
    if (closed_) {
      TRACE(StreamsListener, Err, "Poll failed as ListenerImpl is marked for close");
      result = EINVAL;
      break;
    }
    if (firstPollPending_) {
      firstPollPending_ = false;
      if (timeoutMs == 0) break;
    }
    if (!feedWithErrorList_.empty() && !errorsTaken) {
      errorsTaken = true;
      for (FeedError& e : feedWithErrorList_) {
        ListenerResultSetFeed* entry = rs->LookupOrCreateFeed(e.topicFeed, nullptr);
        if (e.error == -1) {
          bool exceeded = false;
          (void)rs->AddMessage(entry, {}, {}, StringRef(), 0, 0, &exceeded);
        } else {
          entry->error_ = e.error;
        }
        rs->freedTopicsFeeds_.push_back(e.topicFeed);
      }
      feedWithErrorList_.clear();
    }
    PollLockHeld(rs);
    const int64_t now = Clock::Get()->NowMillis();
    if (!rs->ShouldWaitForMoreRows(now >= start + config().fetchMaxWaitMs_)) break;
    uint64_t wait = kUnlimitedWaitMs;
    if (timeoutMs > 0) {
      const auto spent = static_cast<uint64_t>(now - start);
      if (spent >= timeoutMs) {
        TRACE(StreamsListener, Debug, "Poll took %lld ms, exceeded timeout %lld ms.",
              static_cast<long long>(spent), static_cast<long long>(timeoutMs));
        break;
      }
      wait = timeoutMs - spent;
      if (wait > kMaxWaitMs) wait = kMaxWaitMs;
    }
    (void)ConditionalWaitMSLockHeld(wait, &listenerFetchDataCv_);
    if (wakeup_) {
      result = EINTR;
      break;
    }
  }
  listenerMtx_.Unlock();
  Unref();
  return result;
}

void ListenerImpl::Wakeup() {
  MutexLock l(&listenerMtx_);
  if (closed_) {
    TRACE(StreamsListener, Err, "Wakeup failed as ListenerImpl is marked for close");
    return;
  }
  wakeup_ = true;
  listenerFetchDataCv_.SignalAll();
}

namespace {

// Takes the messages of one row that poll has not handed out yet. 0, or the
// result set's refusal.
int AddScannedRow(ListenerResultSet* rs, ListenerResultSetFeed* entry, FeedBuffer* buffer,
                  const ScannedRow* row, bool* exceeded,
                  int (*add)(ListenerResultSet*, ListenerResultSetFeed*, const rowfmt::BinaryValue&,
                             const rowfmt::BinaryValue&, const StringRef&, int64_t, int64_t,
                             bool*)) {
  const StringRef& producer = row->producer;
  for (int i = 0; i < row->numMsgs; i++) {
    const int64_t offset = row->seq + i;
    if (offset < buffer->startOff_) continue;
    if (buffer->lastReadOff_ != -1 && offset <= buffer->lastReadOff_) continue;
    int err = add(rs, entry, row->keyBinaryValues[i], row->valueBinaryValues[i], producer, offset,
                  row->timestamp, exceeded);
    if (err != 0) return err;
    buffer->lastReadOff_ = offset;
    buffer->lastReadOffTS_ = row->timestamp;
  }
  return 0;
}

}  // namespace

void ListenerImpl::PollLockHeld(ListenerResultSet* rs) {
  TRACE(StreamsListener, Debug, " -- Enter ListenerImpl PollLockHeld -- ");
  if (hasDataHead_ == nullptr) return;
  FeedBuffer* const lastToServe = hasDataTail_;
  int64_t freed = 0;
  bool exceeded = false;
  auto add = [](ListenerResultSet* set, ListenerResultSetFeed* e, const rowfmt::BinaryValue& k,
                const rowfmt::BinaryValue& v, const StringRef& p, int64_t off, int64_t ts,
                bool* ex) { return set->AddMessage(e, k, v, p, off, ts, ex); };
  FeedBuffer* next = hasDataHead_;
  for (bool last = false; next != nullptr && !last && !exceeded;) {
    FeedBuffer* buffer = next;
    next = buffer->hdnext_;
    last = buffer == lastToServe;
    ListenerResultSetFeed* entry = rs->LookupOrCreateFeed(buffer->feedInfo_, buffer);
    if (buffer->error_ != 0) {
      entry->error_ = buffer->error_;
      continue;
    }
    Scanner* s = buffer->scanner_;
    if (s == nullptr) {
      RemoveFeedFromHasDataList(buffer);
      continue;
    }
    bool stopped = false;
    for (;;) {
      ScannedRow* row = nullptr;
      int32_t bytesFreed = 0;
      Scanner::BufferInfo* done = nullptr;
      const int err = s->GetRowFromBuffer(&row, &bytesFreed, &done);
      if (done != nullptr) AddToFreedBuffers(done);
      freed += bytesFreed;
      if (err != 0) {
        entry->error_ = err;
        stopped = true;
        break;
      }
      if (row == nullptr) break;
      // A row that did not decode stays where it is: its error is
      // reported, as any scanner's, until the partition is re-positioned.
      if (row->err != 0) {
        entry->error_ = row->err;
        stopped = true;
        break;
      }
      const int rc = AddScannedRow(rs, entry, buffer, row, &exceeded, add);
      if (rc == 0) {
        s->Advance();
        if (buffer->error_ != 0) {
          entry->error_ = buffer->error_;
          stopped = true;
          break;
        }
        continue;
      }
      if (rc == ENOSPC) break;
      TRACE(StreamsListener, Debug, "StreamName:[%s] TopicName:[%s] TopicFeedId %d hit %d error",
            buffer->feedInfo_->normalizedStreamName_.data_, buffer->feedInfo_->topicName_.data_,
            buffer->feedInfo_->topicFeedID_, rc);
      entry->error_ = rc;
      stopped = true;
      break;
    }
    if (stopped) continue;
    RemoveFeedFromHasDataList(buffer);
    bool refill = true;
    bool moreRows = true;
    if (s->fetchMutex()->TryLock()) {
      refill = s->numFetcherBuffer() < s->maxNFetcherBuffer() &&
               s->fetcherBufferSize() < s->maxFetcherBufferSize();
      moreRows = s->numFetcherBuffer() >= 1 || s->rowIterator() < s->currentRows();
      s->fetchMutex()->Unlock();
    }
    if (refill && buffer->subscribed_) {
      MessageFetcher* f = LookupFetcher(buffer->bindings_, buffer->numBindings_,
                                        buffer->bindings_ != nullptr ? buffer->fenClnt_ : nullptr);
      if (f != nullptr) f->AddToActiveFeeds(buffer);
    }
    if (moreRows) {
      AddFeedToHasDataList(buffer);
      continue;
    }
    if (config().zeroOffsetOnEof_ && s->nemptyscans() > 0 &&
        buffer->lastEOFOff_ < buffer->lastReadOff_) {
      TRACE(
          StreamsListener, Debug,
          "Feed Stream: [%s] Topic: [%s] feedid %d adding EOF with nemptyscans %d lastEOFOff %lld",
          buffer->feedInfo_->normalizedStreamName_.data_, buffer->feedInfo_->topicName_.data_,
          buffer->feedInfo_->topicFeedID_, s->nemptyscans(),
          static_cast<long long>(buffer->lastEOFOff_));
      if (feedWithErrorList_.size() < kMaxFeedErrors) {
        AddTopicFeedToFeedWithErrorList(
            new VardelTopicFeed(buffer->feedInfo_->normalizedStreamName_,
                                buffer->feedInfo_->topicName_, buffer->feedInfo_->topicFeedID_,
                                true, false),
            -1);
      }
      buffer->lastEOFOff_ = buffer->lastReadOff_;
    }
    TRACE(StreamsListener, Debug,
          "No data for Feed Stream: [%s] Topic: [%s] feedid %d to binding %p",
          buffer->feedInfo_->normalizedStreamName_.data_, buffer->feedInfo_->topicName_.data_,
          buffer->feedInfo_->topicFeedID_,
          buffer->bindings_ != nullptr ? static_cast<const void*>(buffer->bindings_[0]) : nullptr);
    char shownKey[64];
    TRACE(StreamsListener, Debug, "StartKey and lastreadoffset %s-%llx",
          StartKeyText(s, shownKey, sizeof(shownKey)),
          static_cast<unsigned long long>(buffer->lastReadOff_));
  }
  ReleaseBufferMemClaim(freed);
}

void ListenerImpl::AddFeedToHasDataList(FeedBuffer* buffer) {
  if (!buffer->subscribed_ || !buffer->pollingEnabled_ || buffer->hasData_) return;
  buffer->hasData_ = true;
  buffer->hdnext_ = nullptr;
  buffer->hdprev_ = hasDataTail_;
  if (hasDataTail_ != nullptr) {
    hasDataTail_->hdnext_ = buffer;
  } else {
    hasDataHead_ = buffer;
  }
  hasDataTail_ = buffer;
}

void ListenerImpl::RemoveFeedFromHasDataList(FeedBuffer* buffer) {
  if (!buffer->hasData_) return;
  if (buffer->hdprev_ != nullptr) {
    buffer->hdprev_->hdnext_ = buffer->hdnext_;
  } else {
    hasDataHead_ = buffer->hdnext_;
  }
  if (buffer->hdnext_ != nullptr) {
    buffer->hdnext_->hdprev_ = buffer->hdprev_;
  } else {
    hasDataTail_ = buffer->hdprev_;
  }
  buffer->hdnext_ = buffer->hdprev_ = nullptr;
  buffer->hasData_ = false;
}

void ListenerImpl::AddToFreedBuffers(Scanner::BufferInfo* chain) {
  Scanner::BufferInfo* tail = chain;
  while (tail->bnext_ != nullptr) tail = tail->bnext_;
  tail->bnext_ = freedBuffers_;
  freedBuffers_ = chain;
}

Scanner::BufferInfo* ListenerImpl::GetFreedBuffers() {
  Scanner::BufferInfo* all = freedBuffers_;
  freedBuffers_ = nullptr;
  return all;
}

}  // namespace tyrn::fs
