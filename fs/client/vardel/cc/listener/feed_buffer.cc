#include "fs/client/vardel/cc/listener/feed_buffer.h"

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/table/scanner.h"
#include "fs/client/vardel/cc/listener/fetcher.h"
#include "fs/client/vardel/cc/listener/listener.h"
#include "fs/client/vardel/cc/listener/topic_entry.h"
#include "fs/common/printable.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/table_rows.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_VARDEL_MESSAGEFETCHER_CC);

namespace tyrn::fs {

FeedBuffer::FeedBuffer(VardelTopicFeed* feed, VardelStreamInfo* sinfo, ListenerTopicEntry* topic,
                       const int64_t* start, ListenerImpl* listener)
    : sinfo_(sinfo),
      inode_(sinfo->inode_),
      feedInfo_(feed),
      parentTopic_(topic),
      fenClnt_(sinfo->fenclient_),
      listener_(listener) {
  if (start != nullptr) {
    startOffsetValid_ = true;
    startOff_ = *start;
  }
  snapshotFeed_ = fenClnt_->VerifySnapshotInode(inode_);
}

FeedBuffer::~FeedBuffer() {
  const int err = scanner_ != nullptr ? scanner_->fetchererr() : 0;
  ReleaseScanner();
  listener_->CloseStream(sinfo_, err);
  delete feedInfo_;
  // The topic entry lives as long as any buffer of it, so that a buffer a
  // poll result still holds never refers to a freed entry.
  listener_->listenerMtx()->AssertHeld();
  listener_->UnrefTopic(parentTopic_);
  listener_->numAllocatedFeedbuffers_--;
}

int FeedBuffer::InitNewScanner() {
  ReleaseScanner();
  const StringRef& topic = feedInfo_->topicName_;
  const int uniq = parentTopic_->topicUniq_;
  const int64_t from = startOff_ >= kMaxMsgsPerRow ? startOff_ - kMaxMsgsPerRow : 0;
  StringRef start;
  StringRef stop;
  const VardelKeyFormat* kf = listener_->keyFormat();
  int err = kf->EncodeMsgKey(topic, feedInfo_->topicFeedID_, uniq, from, &start);
  if (err == 0) err = kf->EncodeMsgKey(topic, feedInfo_->topicFeedID_, uniq, &stop);
  if (err == 0) {
    char a[64];
    char b[64];
    TRACE(StreamsListener, Debug, "Constructed start key:[%s] stop key:[%s] startOffset %llu",
          DumpPrintableString(start, a, sizeof(a)), DumpPrintableString(stop, b, sizeof(b)),
          static_cast<unsigned long long>(startOff_));
    scanner_ = new Scanner();
    err = scanner_->InitInternal(fenClnt_, inode_, &start, &stop, RowConstraint(), false, false,
                                 true, kMaxFetchedBuffers, kFetchBufferSize);
  }
  start.FreeCopy();
  stop.FreeCopy();
  return err;
}

void FeedBuffer::ReleaseScanner() {
  if (scanner_ == nullptr) return;
  listener_->listenerMtx()->AssertHeld();
  listener_->ReleaseBufferMemClaim(scanner_->MemoryUsage());
  (void)scanner_->Close();
  delete scanner_;
  scanner_ = nullptr;
}

int64_t FeedBuffer::getNextSeqNum() const {
  if (lastReadOff_ != -1) return lastReadOff_ + 1;
  if (startOffsetValid_) return startOff_;
  return feedInfo_->maxSeqNumAtCreate_ > 0 ? feedInfo_->maxSeqNumAtCreate_ : 0;
}

int64_t FeedBuffer::assignSeqNum() const { return parentTopic_->updateSeqNum_; }

void FeedBuffer::Unref() {
  refCount_--;
  // Not while a request in flight appends to the scanner.
  if (refCount_ == 1 && subscribed_ && !pollingEnabled_ && listType_ != FeedsListTypeInFilling) {
    ReleaseScanner();
  }
  if (refCount_ == 0) delete this;
}

}  // namespace tyrn::fs
