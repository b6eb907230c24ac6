// Where each assigned partition is read from: the topic's incarnation, the
// partition's end, the committed cursor, the start position under the
// reset policy; position queries, seek, pause and resume.
#include <cstdint>
#include <vector>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/table/api_get.h"
#include "fs/client/fileclient/cc/tableapi/jsonops.h"
#include "fs/client/vardel/cc/listener/feed_buffer.h"
#include "fs/client/vardel/cc/listener/fetcher.h"
#include "fs/client/vardel/cc/listener/listener.h"
#include "fs/client/vardel/cc/listener/topic_entry.h"
#include "fs/common/arena.h"
#include "fs/common/error_text.h"
#include "fs/common/rowfmt/jsonrecord.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/stream_server.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_VARDEL_LISTENERIMPL_CC);

namespace tyrn::fs {

namespace {

constexpr int64_t kSeekToEnd = INT64_MAX;
// The highest sequence a message key can name below the infinity key.
constexpr int64_t kLastSeq = INT64_MAX - 1;

StringRef AsRef(const std::string& s) { return StringRef(s.data(), s.size()); }

}  // namespace

FeedBuffer* ListenerImpl::LookupFeedBuffer(const VardelTopicFeed* feed) {
  return subscrToFeedBufferMap_.Lookup(feed);
}

int ListenerImpl::FetchTopicUniq(VardelTopicFeed* feed, int* topicUniq, int64_t* updateSeq) {
  *topicUniq = 0;
  VardelStreamInfo* sinfo = nullptr;
  int err = OpenStream(feed->normalizedStreamName_, true, &sinfo);
  if (err != 0) return err;
  StringRef key;
  keyFormat()->EncodeTopicMetaKey(feed->topicName_, &key);
  VardelTopicMetaEntry meta;
  err = LookupTopicMetaEntry(sinfo, key, &feed->topicName_, false, &meta);
  key.FreeCopy();
  if (err == 0) {
    if (meta.isdeleted()) {
      TRACE(StreamsListener, Debug, "Stream %s topic %s is deleted",
            feed->normalizedStreamName_.data_, feed->topicName_.data_);
      err = ENOENT;
    } else {
      err = EINVAL;
      for (int id : meta.feedids()) {
        if (id != feed->topicFeedID_) continue;
        *topicUniq = meta.topicuniq();
        if (updateSeq != nullptr) *updateSeq = meta.updateseq();
        err = 0;
        break;
      }
      if (err != 0) {
        TRACE(StreamsListener, Debug, "Stream %s topic %s does not have feed with id %d",
              feed->normalizedStreamName_.data_, feed->topicName_.data_, feed->topicFeedID_);
      }
    }
  }
  CloseStream(sinfo, err);
  return err;
}

int ListenerImpl::FindLastSeqNum(VardelTopicFeed* feed, int topicUniq, int64_t* seq) {
  *seq = 0;
  VardelStreamInfo* sinfo = nullptr;
  int err = OpenStream(feed->normalizedStreamName_, true, &sinfo);
  if (err != 0) return err;
  if (topicUniq == 0) {
    CloseStream(sinfo, ENOENT);
    return ENOENT;
  }
  StringRef start;
  StringRef end;
  err =
      keyFormat()->EncodeMsgKey(feed->topicName_, feed->topicFeedID_, topicUniq, kLastSeq, &start);
  if (err == 0)
    err = keyFormat()->EncodeMsgKey(feed->topicName_, feed->topicFeedID_, topicUniq, &end);
  if (err == 0) {
    TopicFeedStatInfo info;
    err = sinfo->fenclient_->VardelTopicFeedStat(sinfo->inode_, start, end, &info);
    if (err == 0) *seq = info.maxseq();
  }
  start.FreeCopy();
  end.FreeCopy();
  CloseStream(sinfo, err);
  return err;
}

int ListenerImpl::FetchCursor(VardelTopicFeed* feed, int topicUniq, int64_t* offset,
                              bool* unreadable) {
  *offset = 0;
  TRACE(StreamsListener, Debug, "---- FetchCursor entry ---");
  if (config().groupId_.empty()) {
    MutexLock l(&listenerMtx_);
    FeedBuffer* buffer = LookupFeedBuffer(feed);
    if (buffer == nullptr) return ENOENT;
    if (buffer->commitOff_ == -1) return ENOMSG;
    *offset = buffer->commitOff_;
    return 0;
  }
  StringRef key;
  int err = keyFormat()->EncodeListenerCommitOffsetKey(
      feed->topicName_, topicUniq, feed->topicFeedID_, AsRef(config().groupId_), &key);
  if (err != 0) return err;
  VardelStreamInfo* sinfo = nullptr;
  err = OpenStream(feed->normalizedStreamName_, true, &sinfo);
  if (err != 0) {
    key.FreeCopy();
    return err;
  }
  const VardelInternalDefaults* d = VardelDefaults();
  const StringRef family = AsRef(d->cfcursors());
  Arena arena;
  int32_t* errs = nullptr;
  rowfmt::JsonRecord* rec = nullptr;
  err = jsonGet(sinfo->inode_, &arena, sinfo->fenclient_, &key, 1, &family, 1, &errs, &rec);
  if (err != 0) {
    TRACE(StreamsListener, Err, "GET operation on stream %s failed with err %s (%lld)",
          sinfo->streamName_.data_, STRERROR(err), static_cast<long long>(err));
  } else if (errs != nullptr && errs[0] != 0) {
    err = errs[0];
    TRACE(StreamsListener, Err, "GET operation for topic %s failed with err %s (%lld)",
          feed->topicName_.data_, STRERROR(err), static_cast<long long>(err));
  } else if (rec == nullptr) {
    TRACE(StreamsListener, Debug, "GET cursor for key returned empty rec");
    err = ENOMSG;
  } else {
    rowfmt::JsonValue* map = rec->getValue(family);
    int64_t c = 0;
    const std::string path = d->cfcursors() + "." + d->fcursor();
    if (map == nullptr || map->GetType() != rowfmt::FIELD_TYPE_DOCUMENT ||
        rec->getLong(AsRef(path), c) != 0) {
      TRACE(StreamsListener, Debug, "GET cursor for key returned empty rec");
      err = EINVAL;
      if (unreadable != nullptr) *unreadable = true;
    } else {
      *offset = c;
    }
  }
  TRACE(StreamsListener, Debug, "FetchCursor exit. err %d. offset %ld", err,
        static_cast<long>(*offset));
  key.FreeCopy();
  // The read chains the arenas of its replies to ours.
  apiCommonFreeArenas(arena.getNext());
  arena.setNext(nullptr);
  CloseStream(sinfo, err);
  return err;
}

int ListenerImpl::GetStartOffset(FeedBuffer* feed, int64_t* offset) {
  *offset = 0;
  if (!config().groupId_.empty()) {
    const int uniq = feed->parentTopic_->topicUniq_;
    // A commit that completes while the cursor is read is newer than what
    // the read returns: it is kept.
    const int64_t committedBefore = feed->commitOff_;
    feed->Ref();
    listenerMtx_.Unlock();
    int64_t cursor = 0;
    bool unreadable = false;
    const int err = FetchCursor(feed->feedInfo_, uniq, &cursor, &unreadable);
    listenerMtx_.Lock();
    const bool subscribed = feed->subscribed_;
    feed->Unref();
    if (!subscribed) return EINVAL;
    if (err == 0) {
      if (feed->commitOff_ == committedBefore) feed->commitOff_ = cursor;
      *offset = cursor;
      return 0;
    }
    // Only a missing cursor, or one without a readable offset, falls to the
    // reset policy; any other failure is tried again on the next pass.
    if (err != ENOMSG && !unreadable) return EAGAIN;
  }
  switch (config().autoOffsetReset_) {
    case RESET_LATEST_OFFSET: {
      const int64_t next = feed->feedInfo_->maxSeqNumAtCreate_;
      if (next >= 0) {
        *offset = next;
        return 0;
      }
      // Not known when the partition was assigned: ask for its end now.
      const int uniq = feed->parentTopic_->topicUniq_;
      feed->Ref();
      listenerMtx_.Unlock();
      int64_t last = 0;
      const int err = FindLastSeqNum(feed->feedInfo_, uniq, &last);
      listenerMtx_.Lock();
      const bool subscribed = feed->subscribed_;
      feed->Unref();
      if (!subscribed) return EINVAL;
      if (err != 0) return EAGAIN;
      *offset = last + 1;
      return 0;
    }
    case RESET_EARLIEST_OFFSET:
      return 0;
    case RESET_NONE:
    default:
      return ENOENT;
  }
}

int ListenerImpl::QueryCommitted(VardelTopicFeed* feed, int64_t* offset) {
  feed->Normalize(this);
  {
    MutexLock l(&listenerMtx_);
    FeedBuffer* buffer = LookupFeedBuffer(feed);
    if (buffer != nullptr && buffer->commitOff_ != -1) {
      *offset = buffer->commitOff_;
      return 0;
    }
  }
  int uniq = 0;
  int err = FetchTopicUniq(feed, &uniq, nullptr);
  if (err != 0) return err;
  return FetchCursor(feed, uniq, offset);
}

int ListenerImpl::QueryPosition(VardelTopicFeed* feed, int64_t* offset) {
  feed->Normalize(this);
  *offset = 0;
  MutexLock l(&listenerMtx_);
  FeedBuffer* buffer = LookupFeedBuffer(feed);
  if (buffer == nullptr) {
    TRACE(StreamsListener, Err, "Positioned queried for a unsubscribed feed");
    return ENOENT;
  }
  *offset = buffer->getNextSeqNum();
  return 0;
}

int ListenerImpl::Seek(VardelTopicFeed* const* feeds, int64_t* offsets, uint32_t n) {
  if (n == 0) return 0;
  std::vector<int> uniqs(n);
  {
    MutexLock l(&listenerMtx_);
    for (uint32_t i = 0; i < n; i++) {
      feeds[i]->Normalize(this);
      FeedBuffer* buffer = LookupFeedBuffer(feeds[i]);
      if (buffer == nullptr) {
        TRACE(StreamsListener, Err, "Seek called on unsubscribed partitions");
        return ENOENT;
      }
      uniqs[i] = buffer->parentTopic_->topicUniq_;
    }
  }
  int result = 0;
  for (uint32_t i = 0; i < n; i++) {
    if (offsets[i] != kSeekToEnd) continue;
    int64_t last = 0;
    const int err = FindLastSeqNum(feeds[i], uniqs[i], &last);
    if (err == 0) offsets[i] = last + 1;
    if (result == 0) result = err;
  }
  MutexLock l(&listenerMtx_);
  for (uint32_t i = 0; i < n; i++) {
    FeedBuffer* old = LookupFeedBuffer(feeds[i]);
    if (old == nullptr || offsets[i] == kSeekToEnd) continue;
    FeedBuffer* fresh = nullptr;
    const int err = CreateNewFeedBuffer(feeds[i], old->parentTopic_, &offsets[i], &fresh);
    if (err != 0) {
      TRACE(StreamsListener, Err, "CreateNewFeedBuffer failed with err: %d", err);
      if (result == 0) result = err;
      break;
    }
    // A seek moves the position only: a paused partition stays paused and
    // the commit known in memory stays known.
    fresh->pollingEnabled_ = old->pollingEnabled_;
    fresh->commitOff_ = old->commitOff_;
    RemoveFeedFromSubcriptionMap(feeds[i]);
    AddFeedBufferToSubscriptionMap(fresh, &offsets[i]);
  }
  return result;
}

int ListenerImpl::Pause(VardelTopicFeed* const* feeds, uint32_t n) {
  MutexLock l(&listenerMtx_);
  return DisablePolling(feeds, n);
}

int ListenerImpl::Resume(VardelTopicFeed* const* feeds, uint32_t n) {
  MutexLock l(&listenerMtx_);
  return EnablePolling(feeds, n);
}

int ListenerImpl::DisablePolling(VardelTopicFeed* const* feeds, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) {
    feeds[i]->Normalize(this);
    FeedBuffer* buffer = LookupFeedBuffer(feeds[i]);
    if (buffer == nullptr || !buffer->subscribed_) continue;
    MessageFetcher* f = LookupFetcher(buffer->bindings_, buffer->numBindings_, buffer->fenClnt_);
    if (f != nullptr) f->DisablePolling(buffer);
  }
  return 0;
}

int ListenerImpl::EnablePolling(VardelTopicFeed* const* feeds, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) {
    feeds[i]->Normalize(this);
    FeedBuffer* buffer = LookupFeedBuffer(feeds[i]);
    if (buffer == nullptr || !buffer->subscribed_) continue;
    MessageFetcher* f = LookupFetcher(buffer->bindings_, buffer->numBindings_, buffer->fenClnt_);
    if (f != nullptr) f->EnablePolling(buffer);
  }
  return 0;
}

void ListenerImpl::MarkFeedForUnsubscribe(VardelTopicFeed* const* feeds, uint32_t n) {
  for (uint32_t i = 0; i < n; i++) {
    FeedBuffer* buffer = LookupFeedBuffer(feeds[i]);
    if (buffer == nullptr) return;
    RemoveFeedFromMessageFetcherMap(buffer);
  }
}

int ListenerImpl::CreateNewFeedBuffer(VardelTopicFeed* feed, ListenerTopicEntry* entry,
                                      int64_t* start, FeedBuffer** out) {
  *out = nullptr;
  VardelStreamInfo* sinfo = nullptr;
  int err = OpenStream(feed->normalizedStreamName_, true, &sinfo);
  if (err != 0) {
    TRACE(StreamsListener, Err, "Error OpenStream");
    return err;
  }
  entry->refCount_++;
  auto* copy = new VardelTopicFeed(feed->normalizedStreamName_, feed->topicName_,
                                   feed->topicFeedID_, true, false);
  copy->maxSeqNumAtCreate_ = feed->maxSeqNumAtCreate_;
  copy->Normalize(this);
  *out = new FeedBuffer(copy, sinfo, entry, start, this);
  numAllocatedFeedbuffers_++;
  return 0;
}

}  // namespace tyrn::fs
