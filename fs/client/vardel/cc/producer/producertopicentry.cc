#include "fs/client/vardel/cc/producer/producertopicentry.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "fs/client/vardel/cc/producer/partitioner.h"
#include "fs/client/vardel/cc/producer/vardelsendbuffer.h"
#include "fs/client/vardel/cc/vardeltopicfeed.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/stream_server.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_VARDEL_PRODUCERTOPICENTRY_CC);

namespace tyrn::fs {

namespace {

int64_t Seed() { return static_cast<int64_t>(std::rand()); }

}  // namespace

void ReleaseSendBuffers(DroppedSendBuffers* dropped, JNIEnv* env) {
  for (VardelSendBuffer* b : *dropped) b->DecRefCount(env);
  dropped->clear();
}

ProducerTopicEntry::ProducerTopicEntry(StringRef* topicFullName, const FidMsg& streamFid)
    : topicFullName_(topicFullName), fidMsg_(streamFid), msgCntrForStickyRR_(Seed()) {
  unsigned streamSz = 0;
  unsigned topicSz = 0;
  // The full name is checked before an entry is made; a name that fails
  // leaves both views empty.
  if (CheckFullPathIsValid(topicFullName_->data(), &streamSz, &topicSz, nullptr) == 0) {
    streamName_ = StringRef(topicFullName_->data(), streamSz);
    topicName_ = StringRef(topicFullName_->data() + streamSz + 1, topicSz);
  }
}

ProducerTopicEntry::~ProducerTopicEntry() {
  if (freeName_.load(std::memory_order_relaxed) && topicFullName_ != nullptr) {
    topicFullName_->FreeCopy();
    delete topicFullName_;
  }
}

void ProducerTopicEntry::DecRef() {
  if (ref_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

bool ProducerTopicEntry::SameStream(const FidMsg& fid) const {
  return fid.cid() == fidMsg_.cid() && fid.cinum() == fidMsg_.cinum() &&
         fid.uniq() == fidMsg_.uniq();
}

void ProducerTopicEntry::Close(JNIEnv* env, bool freeName) {
  DroppedSendBuffers dropped;
  {
    WriterLock l(&topicLock_);
    closed_ = true;
    DeleteSendBuffers(&dropped);
  }
  ReleaseSendBuffers(&dropped, env);
  // Holders of references may still read the name: it goes with the last.
  if (freeName) freeName_.store(true, std::memory_order_relaxed);
}

void ProducerTopicEntry::DeleteSendBuffers(DroppedSendBuffers* dropped) {
  while (!sendBuffers_.empty()) {
    VardelSendBuffer* b = sendBuffers_.back();
    sendBuffers_.pop_back();
    if (b == nullptr) continue;
    b->MarkTopicDeleted();
    dropped->push_back(b);
  }
}

void ProducerTopicEntry::GetSendBuffersWithRefCount(std::vector<VardelSendBuffer*>* out) {
  ReaderLock l(&topicLock_);
  for (VardelSendBuffer* b : sendBuffers_) {
    if (b == nullptr) continue;
    b->IncRef();
    out->push_back(b);
  }
}

VardelSendBuffer* ProducerTopicEntry::GetSendBufferAtIndexWithRefLocked(int index) {
  if (index < 0 || index >= numFeeds_ || static_cast<size_t>(index) >= sendBuffers_.size()) {
    TRACE(StreamsProducer, Err, "Partition id is out of bounds, got %d, numPartitions %d", index,
          numFeeds_);
    return nullptr;
  }
  VardelSendBuffer* b = sendBuffers_[static_cast<size_t>(index)];
  // A position whose key could not be made has no buffer.
  if (b != nullptr) b->IncRef();
  return b;
}

int ProducerTopicEntry::GetSendBufferAtIndexWithRef(int index, bool explicitPartition,
                                                    VardelTopicFeed* feed, VardelSendBuffer** out,
                                                    bool* deleted) {
  *out = nullptr;
  ReaderLock l(&topicLock_);
  if (deleted != nullptr && (*deleted = isDeleted_ || closed_)) return 0;
  if (index < 0) {
    TRACE(StreamsProducer, Err, "Partition id cannot be negative, %d", index);
    return EINVAL;
  }
  if (numFeeds_ <= 0 || (explicitPartition && index >= numFeeds_)) {
    TRACE(StreamsProducer, Err, "Partition id is out of bounds, got %d, numPartitions %d", index,
          numFeeds_);
    return EINVAL;
  }
  index %= numFeeds_;
  *out = GetSendBufferAtIndexWithRefLocked(index);
  if (*out == nullptr) return EINVAL;
  // Senders may share the handle. Its position is what a record of it
  // asks for; the partition id is not written over it, since the two
  // differ once a topic's ids are edited.
  if (feed != nullptr && feed->shouldCacheSendBuffer_) {
    std::atomic_ref<int32_t>(feed->topicFeedIndex_).store(index, std::memory_order_relaxed);
  }
  return 0;
}

int ProducerTopicEntry::GetSendBufferForStickyRRWithRef(VardelSendBuffer** out, bool* deleted) {
  *out = nullptr;
  ReaderLock l(&topicLock_);
  if (deleted != nullptr && (*deleted = isDeleted_ || closed_)) return 0;
  const int64_t c = msgCntrForStickyRR_.fetch_add(1, std::memory_order_relaxed) + 1;
  if (numFeeds_ <= 0) return EINVAL;
  // A counter that wrapped negative still lands inside the list.
  int pos = StickyPosition(c, numFeeds_);
  if (pos < 0) pos += numFeeds_;
  *out = GetSendBufferAtIndexWithRefLocked(pos);
  return *out == nullptr ? EINVAL : 0;
}

bool ProducerTopicEntry::CheckAllFeedsEmpty() {
  ReaderLock l(&topicLock_);
  for (VardelSendBuffer* b : sendBuffers_) {
    if (b != nullptr && b->totalSize() != 0) return false;
  }
  return true;
}

void ProducerTopicEntry::Reseed() { msgCntrForStickyRR_.store(Seed(), std::memory_order_relaxed); }

void ProducerTopicEntry::ApplyFeedIds(const std::vector<int>& ids, int* oldNumFeeds,
                                      DroppedSendBuffers* dropped) {
  const size_t n = ids.size();
  const size_t i = static_cast<size_t>(numFeeds_);
  bool grows = n >= i;
  for (size_t k = 0; grows && k < i; k++) grows = ids[k] == feedIds_[k];
  if (grows) {
    feedIds_.insert(feedIds_.end(), ids.begin() + static_cast<std::ptrdiff_t>(i), ids.end());
  } else {
    *oldNumFeeds = 0;
    feedIds_ = ids;
    DeleteSendBuffers(dropped);
  }
  numFeeds_ = static_cast<int>(n);
}

bool ProducerTopicEntry::UpdateTopicMetaHelper(int uniq, bool deleted, int64_t version,
                                               const std::vector<int>& ids, int* oldNumFeeds,
                                               DroppedSendBuffers* dropped) {
  *oldNumFeeds = numFeeds_;
  // A read that raced with a newer one that was applied first must not
  // shrink the partitions back.
  if (version < version_) {
    TRACE(StreamsProducer, Debug, "Ignoring topic meta entry %lld older than %lld",
          static_cast<long long>(version), static_cast<long long>(version_));
    return false;
  }
  if (uniq == topicUniq_) {
    if (deleted) {
      DeleteSendBuffers(dropped);
      feedIds_.clear();
      numFeeds_ = 0;
      isDeleted_ = true;
      Reseed();
      *oldNumFeeds = 0;
    } else if (version != version_) {
      ApplyFeedIds(ids, oldNumFeeds, dropped);
    }
  } else {
    DeleteSendBuffers(dropped);
    feedIds_.clear();
    numFeeds_ = 0;
    Reseed();
    isDeleted_ = deleted;
    *oldNumFeeds = 0;
    if (!deleted) ApplyFeedIds(ids, oldNumFeeds, dropped);
  }
  version_ = version;
  topicUniq_ = uniq;
  return true;
}

bool ProducerTopicEntry::UpdateTopicMetaEntry(const VardelTopicMetaEntry& meta, int* oldNumFeeds,
                                              DroppedSendBuffers* dropped) {
  std::vector<int> ids(meta.feedids().begin(), meta.feedids().end());
  return UpdateTopicMetaHelper(meta.topicuniq(), meta.isdeleted(), meta.updateseq(), ids,
                               oldNumFeeds, dropped);
}

bool ProducerTopicEntry::CopyTopicEntryIfNewer(ProducerTopicEntry* other, int* oldNumFeeds,
                                               DroppedSendBuffers* dropped) {
  // `other` is a fresh entry that its maker owns alone, so its lock is free.
  ReaderLock l(&other->topicLock_);
  return UpdateTopicMetaHelper(other->topicUniq_, other->isDeleted_, other->version_,
                               other->feedIds_, oldNumFeeds, dropped);
}

}  // namespace tyrn::fs
