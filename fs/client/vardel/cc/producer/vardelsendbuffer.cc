#include "fs/client/vardel/cc/producer/vardelsendbuffer.h"

#include <algorithm>
#include <cerrno>

#include "fs/client/fileclient/cc/process/write_queue.h"
#include "fs/client/vardel/cc/producer/producerrecord.h"
#include "fs/client/vardel/cc/producer/producerrecordbatch.h"
#include "fs/client/vardel/cc/producer/producertopicentry.h"
#include "fs/client/vardel/cc/producer/vardelflushbuffer.h"
#include "fs/client/vardel/cc/producer/vardelproducer.h"
#include "fs/common/jni/jvm_env.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_VARDEL_SENDBUFFER_CC);

namespace tyrn::fs {

namespace {

// Kinds of flush: what the run may take of the batches that are not full.
constexpr int kFlushFullOnly = 0;
constexpr int kFlushForced = 1;
constexpr int kFlushAll = 2;

}  // namespace

VardelSendBuffer::VardelSendBuffer(const StringRef* topicFullName, uint32_t streamNameSz,
                                   StringRef* rowKey, int feedindex, int feedid,
                                   VardelProducer* producer, ProducerTopicEntry* topicEntry,
                                   bool allowMultipleFlushBuffers)
    : streamNameSz_(streamNameSz),
      feedindex_(feedindex),
      feedid_(feedid),
      allowMultipleFlushBuffers_(allowMultipleFlushBuffers),
      producer_(producer),
      topicEntry_(topicEntry) {
  topicFullName_.CopyMem(*topicFullName, nullptr);
  streamName_ = StringRef(topicFullName_.data(), streamNameSz_);
  rowKey_ = *rowKey;
  *rowKey = StringRef();
  producer->RegisterSendBuffer(this);
}

VardelSendBuffer::~VardelSendBuffer() {
  if (rowKey_.size() != 0) rowKey_.FreeCopy();
  if (topicFullName_.size() != 0) topicFullName_.FreeCopy();
}

bool VardelSendBuffer::TryIncRef() {
  uint32_t n = refCount_.load(std::memory_order_relaxed);
  while (n != 0) {
    if (refCount_.compare_exchange_weak(n, n + 1, std::memory_order_acq_rel)) return true;
  }
  return false;
}

void VardelSendBuffer::DecRefCount(JNIEnv* env) {
  if (refCount_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  Shutdown(env);
  if (VardelProducer* p = producer()) p->UnregisterSendBuffer(this);
  TRACE(StreamsClient, Debug, "~VardelSendBuffer(): done");
  delete this;
}

void VardelSendBuffer::Detach(JNIEnv* env) {
  Shutdown(env);
  VardelProducer* p = producer();
  if (p == nullptr) return;
  p->UnregisterSendBuffer(this);
  MutexLock l(&mtx_);
  topicEntry_ = nullptr;
  producer_.store(nullptr, std::memory_order_release);
}

void VardelSendBuffer::Shutdown(JNIEnv* env) {
  {
    MutexLock l(&mtx_);
    shuttingDown_.store(true, std::memory_order_release);
  }
  TRACE(StreamsClient, Debug, "~VardelSendBuffer(): shutting down.  Flush()");
  Flush(env);
  MutexLock l(&mtx_);
  TRACE(StreamsClient, Debug, "~VardelSendBuffer(): waiting for flushers %d",
        numInUseFlushBuffers_.load());
  // Every flush's FlusherDone touches this buffer and the producer after
  // it has left the in-flight list; wait for its last touch as well.
  while (numInUseFlushBuffers_.load() > 0 || flushesTouching_ > 0) cv_.Wait(&mtx_);
  TRACE(StreamsClient, Debug, "~VardelSendBuffer(): deleting all batches");
  while (head_ != nullptr) {
    ProducerRecordBatch* b = head_;
    head_ = b->next_;
    if (!b->claim_.empty()) b->claim_.myPool_->ReleaseClaim(&b->claim_);
    delete b;
  }
  end_ = nullptr;
  numBatches_ = 0;
  pendingSize_ = 0;
  totalSize_ = sizeInFlush_;
  if (VardelProducer* p = producer()) p->LeaveBuckets(this);
}

const VardelConfig& VardelSendBuffer::config() const { return producer()->config(); }

void VardelSendBuffer::NeedMetadataRefresh() {
  if (VardelProducer* p = producer()) p->RefreshTopicMetadataForTopic(topicFullName_);
}

bool VardelSendBuffer::IsElligibleForFlush() const {
  return flushPendingSize_ > 0 && (allowMultipleFlushBuffers_ || numInUseFlushBuffers_.load() == 0);
}

bool VardelSendBuffer::AddSizeAndAdjustBucket(int delta) {
  VardelProducer* p = producer();
  return p != nullptr && p->AddSizeAndAdjustBucket(this, delta);
}

bool VardelSendBuffer::CanStartFlushLocked() const {
  return allowMultipleFlushBuffers_ || numInUseFlushBuffers_.load() == 0;
}

bool VardelSendBuffer::NewestBatchFullLocked() const {
  return end_ != nullptr && end_->NeedToFlush();
}

bool VardelSendBuffer::LastRunOfFlushLocked(int64_t target) {
  uint32_t size = 0;
  ProducerRecordBatch* last = nullptr;
  if (ChooseRun(kFlushAll, &size, &last) == 0) return false;
  return last->next_ == nullptr || last->next_->seqnum_ > target;
}

bool VardelSendBuffer::SendsAtOnce() const {
  const VardelProducer* p = producer();
  return p != nullptr && p->config().bufferMaxMillis_ <= 0;
}

bool VardelSendBuffer::DrainingLocked() const {
  return head_ != nullptr && head_->seqnum_ <= drainTo_;
}

bool VardelSendBuffer::OldestFlushAtOrBelowLocked(int64_t target) const {
  return inUseFlushBuffersEnd_ != nullptr && inUseFlushBuffersEnd_->firstSeq() <= target;
}

void VardelSendBuffer::MarkTopicDeleted() {
  MutexLock l(&mtx_);
  topicDeleted_.store(true, std::memory_order_release);
  topicEntry_ = nullptr;
}

int32_t VardelSendBuffer::totalSize() {
  MutexLock l(&mtx_);
  return totalSize_;
}

bool VardelSendBuffer::HasUnsentBatches() {
  MutexLock l(&mtx_);
  return head_ != nullptr;
}

ProducerRecordBatch* VardelSendBuffer::NewBatchLocked() {
  auto* b = new ProducerRecordBatch(++numTotalBatches_);
  if (end_ == nullptr) {
    head_ = b;
  } else {
    end_->next_ = b;
  }
  end_ = b;
  numBatches_++;
  return b;
}

int VardelSendBuffer::AddRecord(RecordCallbackCtx* ctx, JNIEnv* env) {
  bool forceNeeded = false;
  {
    MutexLock l(&mtx_);
    if (shuttingDown_) {
      TRACE(StreamsClient, Err, "AddRecord: producer shutting down.  Cannot add record");
      return EINVAL;
    }
    if (topicEntry_ != nullptr) {
      topicEntry_->activeDuringLastInterval_.store(true, std::memory_order_relaxed);
    }
    if (end_ == nullptr) {
      TRACE(StreamsClient, Debug, "AddRecord: empty send buffer");
      NewBatchLocked();
    }
    const uint32_t recordSz = ctx->record_->claim_.claimSz_;
    while (!end_->AddRecordToBatch(ctx)) {
      if (totalSize_ <= kMaxPartitionBytes) {
        NewBatchLocked();
        TRACE(StreamsClient, Debug,
              "AddRecord: new batch, flushPendingSize_ %ld, totalSize_ %ld, numBatches_ %d",
              static_cast<long>(pendingSize_), static_cast<long>(totalSize_), numBatches_);
        continue;
      }
      TRACE(StreamsClient, Debug,
            "AddRecord: waiting on flushers, flushPendingSize_ %ld, totalSize_ %ld, numBatches_ "
            "%d",
            static_cast<long>(pendingSize_), static_cast<long>(totalSize_), numBatches_);
      // Full batches are in flight or queued behind one that is: the
      // partition drains without this thread.
      while (totalSize_ > kMaxPartitionBytes) cv_.Wait(&mtx_);
      if (end_ == nullptr) {
        TRACE(StreamsClient, Debug, "AddRecord: empty send buffer, all flushed");
        NewBatchLocked();
      }
    }
    forceNeeded = AddSizeAndAdjustBucket(static_cast<int>(recordSz));
    pendingSize_ += static_cast<int32_t>(recordSz);
    totalSize_ += static_cast<int32_t>(recordSz);
    TRACE(StreamsClient, Debug,
          "AddRecord: record added, flushPendingSize_ %ld, totalSize_ %ld, numBatches_ %d, "
          "recordSz %lu",
          static_cast<long>(pendingSize_), static_cast<long>(totalSize_), numBatches_,
          static_cast<unsigned long>(recordSz));
    const bool atOnce = SendsAtOnce();
    if (atOnce || numBatches_ > 1 || NewestBatchFullLocked()) {
      TRACE(StreamsClient, Debug, "Attempting to queue a job after AddRecord");
      EnqueueFlush(atOnce, true, env);
    }
  }
  if (forceNeeded) {
    if (VardelProducer* p = producer()) p->CheckAndForceFlush(env);
  }
  return 0;
}

int VardelSendBuffer::ChooseRun(int flushType, uint32_t* flushSize, ProducerRecordBatch** last) {
  int count = 0;
  *flushSize = 0;
  *last = nullptr;
  for (ProducerRecordBatch* b = head_; b != nullptr; b = b->next_) {
    if (!b->NeedToFlush()) {
      if (flushType == kFlushFullOnly) break;
      if (flushType == kFlushForced && count >= 2) break;
    }
    *flushSize += b->claim_.claimSz_;
    count++;
    *last = b;
    if (*flushSize > kFlushBytes) break;
  }
  return count;
}

uint32_t VardelSendBuffer::EnqueueFlush(bool forceFlush, bool canBlock, JNIEnv* /*env*/,
                                        bool writeHere) {
  const int flushType = flushAll_ || DrainingLocked() ? kFlushAll
                        : forceFlush                  ? kFlushForced
                                                      : kFlushFullOnly;
  int64_t ready = pendingSize_;
  if (end_ != nullptr && !end_->NeedToFlush()) ready -= end_->claim_.claimSz_;
  if (!CanStartFlushLocked() || numBatches_ <= 0 ||
      (ready <= kFlushBytes && flushType == kFlushFullOnly)) {
    TRACE(StreamsClient, Debug,
          "EnqueueFlush: No batches for flusher. numInUseFlushBuffers_ %d, numBatches_ %d "
          "flushPendingSize_ %ld flushType %d",
          numInUseFlushBuffers_.load(), numBatches_, static_cast<long>(pendingSize_), flushType);
    return 0;
  }
  uint32_t flushSize = 0;
  ProducerRecordBatch* last = nullptr;
  const int count = ChooseRun(flushType, &flushSize, &last);
  if (count == 0) return 0;
  AddSizeAndAdjustBucket(-static_cast<int>(flushSize));
  pendingSize_ -= static_cast<int32_t>(flushSize);

  const bool deleted = topicDeleted_ || topicEntry_ == nullptr;
  auto* fb = new VardelFlushBuffer(streamName_, deleted ? nullptr : &topicEntry_->fidMsg_, rowKey_,
                                   this, head_, last, count, flushSize);
  head_ = last->next_;
  if (head_ == nullptr) end_ = nullptr;
  last->next_ = nullptr;
  numBatches_ -= count;
  numBatchesInFlush_ += count;
  markedForIdleFlush_.store(false, std::memory_order_relaxed);

  fb->next_ = inUseFlushBuffersHead_;
  if (inUseFlushBuffersHead_ != nullptr) inUseFlushBuffersHead_->prev_ = fb;
  inUseFlushBuffersHead_ = fb;
  if (inUseFlushBuffersEnd_ == nullptr) inUseFlushBuffersEnd_ = fb;
  numInUseFlushBuffers_.fetch_add(1);
  sizeInFlush_ += static_cast<int32_t>(flushSize);
  // The flush keeps the buffer alive until its FlusherDone is over, so
  // that a callback dropping the last other reference never waits for its
  // own flush. A buffer shutting down may be at no reference at all: its
  // Shutdown waits for the flush's last touch instead.
  flushesTouching_++;
  if (!shuttingDown_) {
    IncRef();
    fb->holdsSendBufferRef_ = true;
  }

  const int inUse = numInUseFlushBuffers_.load();
  const int left = numBatches_;
  const long pending = pendingSize_;
  mtx_.Unlock();
  TRACE(StreamsClient, Debug,
        "Enqueuing a flush with %d batches, %lu bytes (numInUseFlushBuffers_ %d numBatches_ %d "
        "flushPendingSize_ %ld flushType %d)",
        count, static_cast<unsigned long>(flushSize), inUse, left, pending, flushType);
  // The callbacks run on the write-queue thread that takes fb, whoever
  // wrote its rows.
  if (writeHere) fb->WriteRows();
  // fb may be written and gone once it is queued.
  const bool full = g_WriteQueue.Enq(fb);
  if (full && canBlock) {
    TRACE(StreamsClient, Debug, "EnqueueFlush: wait for writeQueue to empty");
    g_WriteQueue.Wait();
  }
  mtx_.Lock();
  return flushSize;
}

void VardelSendBuffer::StartDrain(JNIEnv* env) {
  MutexLock l(&mtx_);
  drainTo_ = std::max(drainTo_, numTotalBatches_);
  if (shuttingDown_ || !CanStartFlushLocked() || !DrainingLocked()) return;
  EnqueueFlush(true, false, env);
}

uint32_t VardelSendBuffer::FlushNonBlocking(JNIEnv* env) {
  MutexLock l(&mtx_);
  return EnqueueFlush(true, false, env);
}

void VardelSendBuffer::ReturnFlushBytes(VardelFlushBuffer* fb) {
  fb->ReleaseClaims();
  MutexLock l(&mtx_);
  sizeInFlush_ -= static_cast<int32_t>(fb->size());
  totalSize_ -= static_cast<int32_t>(fb->size());
  cv_.SignalAll();
}

void VardelSendBuffer::FlusherDone(VardelFlushBuffer* fb, int numFlushed, JNIEnv* env) {
  bool forceNeeded = false;
  {
    MutexLock l(&mtx_);
    numBatchesInFlush_ -= numFlushed;
    TRACE(StreamsClient, Debug, "FlusherDone: flushed %d, sizeInFlush_ %lu, totalSize_ %lu",
          numFlushed, static_cast<unsigned long>(sizeInFlush_),
          static_cast<unsigned long>(totalSize_));
    if (fb->prev_ != nullptr) {
      fb->prev_->next_ = fb->next_;
    } else {
      inUseFlushBuffersHead_ = fb->next_;
    }
    if (fb->next_ != nullptr) {
      fb->next_->prev_ = fb->prev_;
    } else {
      inUseFlushBuffersEnd_ = fb->prev_;
    }
    numInUseFlushBuffers_.fetch_sub(1);
    const bool atOnce = numBatches_ > 0 && SendsAtOnce();
    if (atOnce || flushAll_ || DrainingLocked() || numBatches_ > 1 || NewestBatchFullLocked()) {
      TRACE(StreamsClient, Debug, "Attempting to queue a job after FlusherDone");
      // A write-queue thread never waits for the queue.
      EnqueueFlush(flushAll_ || atOnce, false, env);
      if (flushAll_) flushAllDoneCV_.SignalAll();
    }
    forceNeeded = AddSizeAndAdjustBucket(0);
    TRACE(StreamsClient, Debug, "FlusherDone: returning");
    cv_.SignalAll();
  }
  VardelProducer* p = producer();
  if (VardelStreamInfo* s = fb->TakeStream()) p->CloseStream(s, fb->err());
  const bool heldRef = fb->holdsSendBufferRef_;
  delete fb;
  if (forceNeeded) p->PokeIdleThreadForForceFlush();
  {
    MutexLock l(&mtx_);
    flushesTouching_--;
    cv_.SignalAll();
  }
  // Past the touch above only the flush's own reference keeps the buffer.
  if (heldRef) DecRefCount(env);
}

int VardelSendBuffer::Flush(JNIEnv* env) {
  MutexLock l(&mtx_);
  TRACE(StreamsClient, Debug, "Flush: start %d", flushAll_ ? 1 : 0);
  while (flushAll_) flushAllDoneCV_.Wait(&mtx_);
  flushAll_ = true;
  const int64_t target = numTotalBatches_;
  TRACE(StreamsClient, Debug, "Flush: flush up to seqnum %lu", static_cast<unsigned long>(target));
  // A thread outside the JVM of a Java process writes nothing itself: it
  // would have to attach.
  const bool mayWriteHere = env != nullptr || !jni::JvmLoaded();
  while (CanStartFlushLocked() && head_ != nullptr && head_->seqnum_ <= target) {
    TRACE(StreamsClient, Debug, "Attempting to queue a job after Flush()");
    if (EnqueueFlush(true, true, env, mayWriteHere && LastRunOfFlushLocked(target)) == 0) break;
  }
  TRACE(StreamsClient, Debug, "Flush: wait on flushers to complete");
  while ((numBatches_ > 0 && head_ != nullptr && head_->seqnum_ <= target) ||
         OldestFlushAtOrBelowLocked(target)) {
    flushAllDoneCV_.Wait(&mtx_);
  }
  TRACE(StreamsClient, Debug, "Flush: done");
  flushAll_ = false;
  flushAllDoneCV_.SignalAll();
  return 0;
}

}  // namespace tyrn::fs
