// The records of one partition of one topic, waiting to be written. A send
// buffer chains them into batches (each a future message row), hands runs
// of batches to flush buffers on the process write queue, limits the bytes
// the partition holds, and lets callers wait until what they sent is
// written. It tells its producer how many bytes wait in it, so that the
// producer can file it by size for forced and idle flushes.
//
// Order: records enter batches in AddRecord order and batches leave the
// list from the front only. With parallel flushers off at most one flush
// of the partition is in flight, so its rows, and the offsets the server
// gives them, follow the send order; with them on, nothing orders flushes
// of one partition among themselves.
//
// A send buffer is counted: its topic entry, handles that cache it, senders
// and each flush in flight hold references, and the last release shuts it
// down (flushing what it holds and waiting for its flushes) and deletes
// it. Its producer reaches every buffer it made through its buffer list;
// when the producer closes, buffers still held (by handles) are shut down
// and detached from it, so that none refers to a freed producer.
//
// Locks: mtx_ guards everything below it; it is taken under the topic
// entry's lock and before the producer's bucket and pool mutexes. Records'
// callbacks run without it.
#pragma once

#include <atomic>
#include <cstdint>

#include "fs/common/mutex.h"
#include "fs/common/string_ref.h"

// As jni.h declares it for C++, so that both headers may be included.
struct JNIEnv_;
typedef JNIEnv_ JNIEnv;

namespace tyrn::fs {

class ProducerRecordBatch;
class ProducerTopicEntry;
class VardelConfig;
class VardelFlushBuffer;
class VardelProducer;
struct RecordCallbackCtx;

class VardelSendBuffer {
 public:
  // A partition holding more than this waits for flushes before it opens
  // a new batch.
  static constexpr int32_t kMaxPartitionBytes = 0xFFFFF;
  // A flush takes batches until their bytes pass this.
  static constexpr uint32_t kFlushBytes = 0x1FFFF;

  // Copies the full name; takes over rowKey's bytes. Registers with the
  // producer. No reference yet: whoever hands it out adds one first.
  VardelSendBuffer(const StringRef* topicFullName, uint32_t streamNameSz, StringRef* rowKey,
                   int feedindex, int feedid, VardelProducer* producer,
                   ProducerTopicEntry* topicEntry, bool allowMultipleFlushBuffers);
  VardelSendBuffer(const VardelSendBuffer&) = delete;
  VardelSendBuffer& operator=(const VardelSendBuffer&) = delete;

  void IncRef() { refCount_.fetch_add(1, std::memory_order_relaxed); }
  // Adds a reference unless the buffer is already at its last release.
  bool TryIncRef();
  // The last release shuts the buffer down and deletes it.
  void DecRefCount(JNIEnv* env);

  // 0, or EINVAL once the buffer shuts down (the record keeps its claim).
  // May wait for flushes while the partition is full.
  int AddRecord(RecordCallbackCtx* ctx, JNIEnv* env) EXCLUDES(mtx_);
  // Starts one forced flush without waiting; the bytes it took.
  uint32_t FlushNonBlocking(JNIEnv* env) EXCLUDES(mtx_);
  // Starts writing every batch that exists at the call without waiting for
  // it: batches up to the newest go whether full or not, one flush after
  // another as parallel flushers allow. A producer's flush starts all its
  // partitions so before it waits for each, so that they drain together.
  void StartDrain(JNIEnv* env) EXCLUDES(mtx_);
  // Returns once every batch that existed at the call is written and its
  // callbacks have run. The last put it starts is written on the calling
  // thread, which waits for it anyway, so that its reply comes to the
  // waiting thread without a wake-up; that put's callbacks still run on a
  // write-queue thread, like every other's.
  int Flush(JNIEnv* env) EXCLUDES(mtx_);
  // The producer's close: shuts the buffer down and forgets the producer
  // and the topic entry. The caller holds a reference.
  void Detach(JNIEnv* env) EXCLUDES(mtx_);

  // Bytes in the buckets and a flush may start now. The producer's
  // bucketsMtx_ held.
  bool IsElligibleForFlush() const;
  // Queues the topic for a metadata refresh.
  void NeedMetadataRefresh();
  const VardelConfig& config() const;

  // ---- The flush buffers' side ----
  // Gives a finished flush's bytes back to the pool and the partition's
  // counts, waking senders that wait for room; before its callbacks run.
  void ReturnFlushBytes(VardelFlushBuffer* fb) EXCLUDES(mtx_);
  // Ends a flush after its callbacks: unlinks it, starts the next one,
  // closes its stream and deletes it. The flush's reference goes last.
  void FlusherDone(VardelFlushBuffer* fb, int numFlushed, JNIEnv* env) EXCLUDES(mtx_);

  // Marks the buffer's topic deleted and forgets the entry (the entry's
  // DeleteSendBuffers).
  void MarkTopicDeleted() EXCLUDES(mtx_);
  int32_t totalSize() EXCLUDES(mtx_);
  // Batches wait that no flush has taken yet.
  bool HasUnsentBatches() EXCLUDES(mtx_);
  // Both are set under the mutex and read without it.
  bool topicDeleted() const { return topicDeleted_.load(std::memory_order_acquire); }
  bool shuttingDown() const { return shuttingDown_.load(std::memory_order_acquire); }
  VardelProducer* producer() const { return producer_.load(std::memory_order_acquire); }

  const StringRef& topicFullName() const { return topicFullName_; }
  const StringRef& rowKey() const { return rowKey_; }
  int feedindex() const { return feedindex_; }
  int feedid() const { return feedid_; }

  // ---- Size buckets: the producer's, under its bucketsMtx_ ----
  int32_t flushPendingSize_ = 0;
  int32_t inBucketsIndex_ = -1;
  VardelSendBuffer* sizeBucketPrev_ = nullptr;
  VardelSendBuffer* sizeBucketNext_ = nullptr;
  // Set by the idle pass, cleared whenever a flush starts.
  std::atomic<bool> markedForIdleFlush_{false};
  // ---- The producer's buffer list, under its buffersMtx_ ----
  VardelSendBuffer* allPrev_ = nullptr;
  VardelSendBuffer* allNext_ = nullptr;

  Mutex mtx_;

 private:
  ~VardelSendBuffer();

  // Shuts down: refuses records, flushes, waits for every flush and its
  // last touch, frees what is left and leaves the buckets.
  void Shutdown(JNIEnv* env) EXCLUDES(mtx_);
  ProducerRecordBatch* NewBatchLocked() REQUIRES(mtx_);
  // Starts the next flush on the write queue; with `writeHere` its rows
  // are written on the calling thread first, its callbacks still left to
  // the write-queue thread.
  uint32_t EnqueueFlush(bool forceFlush, bool canBlock, JNIEnv* env, bool writeHere = false)
      REQUIRES(mtx_);
  // Chooses the run of the next flush from head_; its batch count and
  // bytes, 0 when nothing goes.
  int ChooseRun(int flushType, uint32_t* flushSize, ProducerRecordBatch** last) REQUIRES(mtx_);
  bool AddSizeAndAdjustBucket(int delta) REQUIRES(mtx_);
  bool CanStartFlushLocked() const REQUIRES(mtx_);
  bool NewestBatchFullLocked() const REQUIRES(mtx_);
  // Whether the next run of a flush up to batch `target` is its last.
  bool LastRunOfFlushLocked(int64_t target) REQUIRES(mtx_);
  // A producer that lingers 0 sends each batch as soon as a flush may
  // start, without waiting for the time-based flusher.
  bool SendsAtOnce() const;
  // Batches up to drainTo_ wait for no more records.
  bool DrainingLocked() const REQUIRES(mtx_);
  // The oldest in-flight flush holds batches at or below `target`.
  bool OldestFlushAtOrBelowLocked(int64_t target) const REQUIRES(mtx_);

  StringRef rowKey_;
  StringRef topicFullName_;
  const uint32_t streamNameSz_;
  StringRef streamName_;
  const int32_t feedindex_;
  const int32_t feedid_;
  ProducerRecordBatch* head_ GUARDED_BY(mtx_) = nullptr;
  ProducerRecordBatch* end_ GUARDED_BY(mtx_) = nullptr;
  int32_t numBatches_ GUARDED_BY(mtx_) = 0;
  int32_t numBatchesInFlush_ GUARDED_BY(mtx_) = 0;
  int64_t numTotalBatches_ GUARDED_BY(mtx_) = 0;
  int32_t sizeInFlush_ GUARDED_BY(mtx_) = 0;
  // Claimed bytes of the batches not yet in a flush.
  int32_t pendingSize_ GUARDED_BY(mtx_) = 0;
  int32_t totalSize_ GUARDED_BY(mtx_) = 0;
  const bool allowMultipleFlushBuffers_;
  // Written under mtx_; the bucket test reads it without.
  std::atomic<int32_t> numInUseFlushBuffers_{0};
  VardelFlushBuffer* inUseFlushBuffersHead_ GUARDED_BY(mtx_) = nullptr;
  VardelFlushBuffer* inUseFlushBuffersEnd_ GUARDED_BY(mtx_) = nullptr;
  // Flushes whose FlusherDone has not made its last touch.
  int32_t flushesTouching_ GUARDED_BY(mtx_) = 0;
  CondVar cv_;
  CondVar flushAllDoneCV_;
  bool flushAll_ GUARDED_BY(mtx_) = false;
  // The newest batch that StartDrain asked to go.
  int64_t drainTo_ GUARDED_BY(mtx_) = 0;
  std::atomic<bool> shuttingDown_{false};
  // Null once detached from a closing producer.
  std::atomic<VardelProducer*> producer_;
  ProducerTopicEntry* topicEntry_ GUARDED_BY(mtx_);
  std::atomic<bool> topicDeleted_{false};
  std::atomic<uint32_t> refCount_{0};
};

}  // namespace tyrn::fs
