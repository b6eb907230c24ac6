// The streams producer. The C interface and the Java producer natives make
// one, send records to topics through it, flush it and close it.
//
// Send never writes to the cluster itself: it charges the record to the
// producer's buffer pool, finds or creates the topic's entry (reading or
// creating its meta row), picks a partition and appends the record to that
// partition's send buffer. Send buffers cut their records into batches and
// hand runs of batches to flush buffers on the process write queue, whose
// threads write each batch as one message row and call every record's
// callback exactly once (producerrecord.h has the callback's contract).
//
// Besides the senders a producer runs two threads: the time-based flusher
// (idle and forced flushes) and the topic-metadata refresher (re-reads the
// topics' meta rows, applies growth and deletion, prunes idle topics).
// Both sleep on the process Clock; Close interrupts them.
//
// Any number of threads may call Send, Flush and GetNumPartitions at once.
// Close flushes everything still pending (those callbacks run), stops the
// threads, waits for every flush in flight and frees the producer; no call
// may race with it or follow it. A callback may send, but must not flush
// or close its producer: both wait for callbacks.
//
// Flushes go out as the user who created the producer.
//
// Lock order (outermost first): topicHashMapMtx_, a topic entry's lock, a
// send buffer's mutex, then one of bucketsMtx_, the pool's mutex or
// buffersMtx_. The threads' own mutexes and refreshMtx_ are taken with
// none of those held. Callbacks run with no producer lock held, and no
// reference whose release may flush is dropped under one.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fs/client/fileclient/cc/identity/acting_user.h"
#include "fs/client/vardel/cc/producer/bufferpool.h"
#include "fs/client/vardel/cc/producer/producerrecord.h"
#include "fs/client/vardel/cc/producer/producertopicentry.h"
#include "fs/client/vardel/cc/vardelclient.h"
#include "fs/common/clock.h"
#include "fs/common/hash_table.h"
#include "fs/common/mutex.h"
#include "fs/common/string_ref.h"

namespace tyrn::fs {

class ProducerTopicEntry;
class VardelProducer;
class VardelSendBuffer;
class VardelTopicMetaEntry;

// What each producer thread starts with: its producer and its own global
// reference to the Java producer object (null from C).
struct VardelProducerPthreadArg {
  VardelProducer* producer;
  jobject javaObj;
};

class VardelProducer final : public VardelClient {
 public:
  // Size buckets of send buffers by pending bytes.
  static constexpr int kNumSizeBuckets = 20;

  // `config` is copied (the C defaults without one). `javaProducer` and
  // `env` are the Java producer object and the creating thread's
  // environment, or null from C. Starts the producer's threads.
  VardelProducer(const VardelConfig* config, jobject javaProducer, JNIEnv* env);
  VardelProducer(const VardelProducer&) = delete;
  VardelProducer& operator=(const VardelProducer&) = delete;

  // 0 when the record was taken: its callback will run once, on a
  // write-queue thread. Otherwise the error (EINVAL for a bad record or a
  // closing producer, EPERM for a missing topic the stream does not create
  // by first use, the error of opening the stream or creating the topic)
  // and no callback: the caller reports the failure. The record must stay
  // unchanged until its callback starts. `cb` may be null only with a
  // Java environment (Java records report through the natives).
  int Send(ProducerRecordCommon* record, ProducerCallback cb, void* ctx, jobject javaProducer,
           JNIEnv* env);
  // 0 with the topic's partition count; ENOENT for a topic marked
  // deleted, EINVAL for an empty name, else the error of reading (or, when
  // the stream allows, creating) the topic.
  int GetNumPartitions(const StringRef& topicFullName, int* numPartitions, JNIEnv* env);
  // Returns once every record sent before the call has been written and
  // its callback has run: 0, or EINVAL once Close has flushed.
  int Flush(JNIEnv* env);
  // Flushes, stops the threads, frees the producer; 0. The object is gone
  // when it returns.
  int Close(JNIEnv* env);

  // A number no other producer of the process has had: handles that cache
  // a send buffer remember whose it is.
  uint64_t serial() const { return serial_; }

  // ---- For the producer's send and flush buffers ----
  BufferPool* bufferPool() { return &bufferPool_; }
  // The creator's identity, which the flushes install.
  const std::optional<ActingUser>& creator() const { return creator_; }
  // Re-files `buffer` among the size buckets after its pending bytes moved
  // by `delta`; whether forced flushes are due. The buffer's mutex is held.
  bool AddSizeAndAdjustBucket(VardelSendBuffer* buffer, int delta) EXCLUDES(bucketsMtx_);
  bool NeedsForceFlush() EXCLUDES(bucketsMtx_);
  // Wakes the time-based flusher for forced flushes.
  void PokeIdleThreadForForceFlush() EXCLUDES(timeBasedFlusherMtx_);
  // Flushes the largest buffers until the pending bytes are below the
  // forced-flush threshold. No producer lock held.
  void CheckAndForceFlush(JNIEnv* env) EXCLUDES(bucketsMtx_);
  // Queues the topic for the refresher, which reads it at once.
  void RefreshTopicMetadataForTopic(const StringRef& topicFullName)
      EXCLUDES(topicMetadataRefresherMtx_);
  // Sleeps a busy server's back-off on the process clock; false when the
  // producer's Close cut it short.
  bool BusyBackoff(int64_t micros) EXCLUDES(sleepersMtx_);
  // Takes the buffer out of the size buckets (it shuts down).
  void LeaveBuckets(VardelSendBuffer* buffer) EXCLUDES(bucketsMtx_);
  // Every send buffer of the producer is on one list, so that Close
  // reaches those that only handles still hold.
  void RegisterSendBuffer(VardelSendBuffer* buffer) EXCLUDES(buffersMtx_);
  void UnregisterSendBuffer(VardelSendBuffer* buffer) EXCLUDES(buffersMtx_);
  // Creates send buffers for the entry's positions from oldNumFeeds on.
  void AddSendBuffersToTopicEntry(ProducerTopicEntry* entry, int oldNumFeeds)
      REQUIRES(entry->topicLock_);

  // ---- Background passes; the threads run them, tests may too ----
  // Re-reads the meta rows of every topic (refreshAll) or of the queued
  // ones and applies them; closes the entries of topics that are gone.
  void RefreshTopics(JNIEnv* env, jobject javaProducer, bool reportToJava, bool refreshAll)
      EXCLUDES(refreshMtx_, topicHashMapMtx_);
  // One pruning pass: drops topics nobody sent to for long enough.
  void PruneIdleTopics(JNIEnv* env, jobject javaProducer, bool reportToJava)
      EXCLUDES(refreshMtx_, topicHashMapMtx_);
  // One idle pass: flushes buffers that stayed pending across two passes.
  void FlushIdleBuffers(JNIEnv* env) EXCLUDES(bucketsMtx_);
  // Topics the producer knows (tests).
  int NumTopics() EXCLUDES(topicHashMapMtx_);
  // The threads in a busy back-off now (tests: whose sleep to end).
  std::vector<std::thread::id> BusyThreads() EXCLUDES(sleepersMtx_);

 private:
  using TopicHashMap =
      HashTable<const StringRef*, ProducerTopicEntry*, uint64_t (*)(const StringRef*),
                bool (*)(const StringRef*, const StringRef*)>;
  // Close frees the producer.
  ~VardelProducer() override;

  // The record's send buffer with a reference; with `found`, also the topic
  // entry it was chosen on, with a reference.
  int LookupOrPopulateSendBuffer(ProducerRecordCommon* record, JNIEnv* env, VardelSendBuffer** out,
                                 ProducerTopicEntry** found = nullptr) EXCLUDES(topicHashMapMtx_);
  int FetchTopicMetadataAndPossiblyCreateTopic(const StringRef& topicFullName, bool create,
                                               ProducerTopicEntry** out, JNIEnv* env)
      EXCLUDES(topicHashMapMtx_);
  // Publishes a new entry, or merges it into the one another thread
  // published first; the published entry with a reference.
  ProducerTopicEntry* PublishTopicEntry(ProducerTopicEntry* fresh, JNIEnv* env)
      EXCLUDES(topicHashMapMtx_);
  // The partitioner: the record's send buffer, with a reference.
  int GetPartitionAndSendBufferWithRef(ProducerRecordCommon* record, ProducerTopicEntry* entry,
                                       VardelSendBuffer** out, bool* deleted = nullptr);
  // The entry of a name with a reference, or null.
  ProducerTopicEntry* LookupEntryWithRef(const StringRef& name) EXCLUDES(topicHashMapMtx_);
  // Removes the entry from the map (when it is still there), closes it and
  // drops the map's reference, outside the map lock.
  void RemoveAndCloseEntry(ProducerTopicEntry* entry, JNIEnv* env) EXCLUDES(topicHashMapMtx_);

  // ---- Threads (vardelproducer_background.cc) ----
  void CheckAndStartBGThreads(jobject javaProducer, JNIEnv* env);
  void StartFlusher(jobject javaProducer, JNIEnv* env) REQUIRES(timeBasedFlusherMtx_);
  void StartRefresher(jobject javaProducer, JNIEnv* env) REQUIRES(topicMetadataRefresherMtx_);
  void TimeBasedFlusher(jobject javaProducer);
  void TopicMetadataRefresher(jobject javaProducer);
  // Stops and joins both threads.
  void StopThreads(JNIEnv* env);
  void AddSizeAndAdjustBucketLocked(VardelSendBuffer* buffer, int delta) REQUIRES(bucketsMtx_);
  void UnlinkFromBucketLocked(VardelSendBuffer* buffer) REQUIRES(bucketsMtx_);
  // Applies one meta entry read by a refresh; the count before, for Java.
  int ApplyRefreshedMeta(ProducerTopicEntry* entry, const VardelTopicMetaEntry& meta, JNIEnv* env);
  // Re-reads and applies the meta rows of one stream's topics.
  void RefreshStream(const std::string& stream, const std::vector<ProducerTopicEntry*>& entries,
                     JNIEnv* env, jobject javaObj, bool reportToJava);
  // A topic whose meta row could not be read: closes its entry when the
  // error says it is gone for good.
  void DropFailedTopic(ProducerTopicEntry* entry, int err, JNIEnv* env);
  // Ends every busy back-off now and any later one at once.
  void InterruptBusyBackoffs() EXCLUDES(sleepersMtx_);
  // Closes every send buffer that only handles still hold.
  void DetachRemainingSendBuffers(JNIEnv* env) EXCLUDES(buffersMtx_);

  const uint64_t serial_;
  std::optional<ActingUser> creator_;

  Mutex topicHashMapMtx_;
  BufferPool bufferPool_;
  int flushPendingSize_ GUARDED_BY(bucketsMtx_) = 0;
  TopicHashMap* topicHashMap_ GUARDED_BY(topicHashMapMtx_) = nullptr;
  Mutex bucketsMtx_;
  VardelSendBuffer* sizeBuckets_[kNumSizeBuckets] GUARDED_BY(bucketsMtx_) = {};
  std::atomic<bool> shuttingDown_{false};
  std::atomic<bool> shuttingDownNoMoreFlushes_{false};
  Mutex shutdownMtx_;

  Mutex timeBasedFlusherMtx_;
  std::thread timeBasedFlusher_ GUARDED_BY(timeBasedFlusherMtx_);
  std::atomic<bool> timeBasedFlusherStarted_{false};
  bool pokedIdleForForceFlush_ GUARDED_BY(timeBasedFlusherMtx_) = false;
  Sleeper shutdownTimeBasedFlusherCV_;

  Mutex topicMetadataRefresherMtx_;
  std::thread topicMetadataRefresher_ GUARDED_BY(topicMetadataRefresherMtx_);
  std::atomic<bool> topicMetadataRefresherStarted_{false};
  std::vector<StringRef> topicMetadataRefreshTopicList_ GUARDED_BY(topicMetadataRefresherMtx_);
  Sleeper topicMetadataRefresherCV_;
  // One refresh or pruning pass at a time.
  Mutex refreshMtx_;

  Mutex sleepersMtx_;
  std::vector<std::pair<Sleeper*, std::thread::id>> busySleepers_ GUARDED_BY(sleepersMtx_);
  bool busyInterrupted_ GUARDED_BY(sleepersMtx_) = false;

  Mutex buffersMtx_;
  CondVar buffersCv_;
  VardelSendBuffer* allBuffers_ GUARDED_BY(buffersMtx_) = nullptr;
};

}  // namespace tyrn::fs
