// The producer's background work: the size buckets of its send buffers,
// forced and idle flushes, the time-based flusher and the topic-metadata
// refresher threads, and the busy back-off of its flushes.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/vardel/cc/producer/producerjava.h"
#include "fs/client/vardel/cc/producer/producertopicentry.h"
#include "fs/client/vardel/cc/producer/vardelproducer.h"
#include "fs/client/vardel/cc/producer/vardelsendbuffer.h"
#include "fs/common/jni/jvm_env.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/stream_server.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_VARDEL_VARDELPRODUCER_CC);

namespace tyrn::fs {

namespace {

// A forced flush takes a buffer out of the way of other forced passes
// for the time it prepares its flush.
constexpr int kForcedFlushHold = 131072;
constexpr int64_t kPruneEveryMillis = 5000;
constexpr int kIdlePassesToPrune = 60;
constexpr int kIdlePassesToPruneMany = 2;
constexpr uint32_t kManyTopics = 1000;
constexpr int kMetaReadChunk = 100;
constexpr int64_t kRefresherMinWaitMillis = 1000;

int BucketOf(int32_t s) {
  if (s < 1024) return 0;
  if (s < 8192) {
    int b = 1;
    for (int q = s / 1024; q > 1; q /= 2) b++;
    return b;
  }
  return std::min(s / 8192 + 3, VardelProducer::kNumSizeBuckets - 1);
}

// Attaches a producer thread to the Java machine that loaded the library,
// if any; the process ends, after `failure` with the error, when that
// fails.
JNIEnv* AttachThread(const char* failure) {
  if (!jni::JvmLoaded()) return nullptr;
  int error = 0;
  JNIEnv* env = jni::AttachAsDaemon(&error);
  if (env == nullptr) {
    std::fprintf(stderr, failure, error);
    std::exit(1);
  }
  return env;
}

}  // namespace

// ---- Size buckets ----

void VardelProducer::UnlinkFromBucketLocked(VardelSendBuffer* b) {
  const int i = b->inBucketsIndex_;
  if (b->sizeBucketPrev_ != nullptr) {
    b->sizeBucketPrev_->sizeBucketNext_ = b->sizeBucketNext_;
  } else {
    sizeBuckets_[i] = b->sizeBucketNext_;
  }
  if (b->sizeBucketNext_ != nullptr) b->sizeBucketNext_->sizeBucketPrev_ = b->sizeBucketPrev_;
  b->sizeBucketPrev_ = b->sizeBucketNext_ = nullptr;
  b->inBucketsIndex_ = -1;
}

void VardelProducer::AddSizeAndAdjustBucketLocked(VardelSendBuffer* b, int delta) {
  if (b->inBucketsIndex_ >= 0) flushPendingSize_ -= b->flushPendingSize_;
  b->flushPendingSize_ += delta;
  if (b->IsElligibleForFlush()) {
    const int i = BucketOf(b->flushPendingSize_);
    if (i != b->inBucketsIndex_) {
      if (b->inBucketsIndex_ >= 0) UnlinkFromBucketLocked(b);
      b->sizeBucketNext_ = sizeBuckets_[i];
      if (sizeBuckets_[i] != nullptr) sizeBuckets_[i]->sizeBucketPrev_ = b;
      sizeBuckets_[i] = b;
      b->inBucketsIndex_ = i;
    }
  } else if (b->inBucketsIndex_ >= 0) {
    UnlinkFromBucketLocked(b);
  }
  if (b->inBucketsIndex_ >= 0) flushPendingSize_ += b->flushPendingSize_;
}

bool VardelProducer::AddSizeAndAdjustBucket(VardelSendBuffer* buffer, int delta) {
  MutexLock l(&bucketsMtx_);
  AddSizeAndAdjustBucketLocked(buffer, delta);
  return flushPendingSize_ >= static_cast<int>(bufferPool_.forceFlushThreshSz());
}

void VardelProducer::LeaveBuckets(VardelSendBuffer* buffer) {
  MutexLock l(&bucketsMtx_);
  if (buffer->inBucketsIndex_ >= 0) {
    flushPendingSize_ -= buffer->flushPendingSize_;
    UnlinkFromBucketLocked(buffer);
  }
  buffer->flushPendingSize_ = 0;
}

bool VardelProducer::NeedsForceFlush() {
  MutexLock l(&bucketsMtx_);
  return flushPendingSize_ >= static_cast<int>(bufferPool_.forceFlushThreshSz());
}

void VardelProducer::CheckAndForceFlush(JNIEnv* env) {
  TRACE(StreamsClient, Debug, "CheckAndForceFlush: begin");
  uint64_t total = 0;
  bucketsMtx_.Lock();
  while (flushPendingSize_ >= static_cast<int>(bufferPool_.forceFlushThreshSz())) {
    VardelSendBuffer* b = nullptr;
    for (int i = kNumSizeBuckets - 1; i >= 0 && b == nullptr; i--) {
      for (VardelSendBuffer* x = sizeBuckets_[i]; x != nullptr; x = x->sizeBucketNext_) {
        // One at its last release is closing: not ours to flush.
        if (x->TryIncRef()) {
          b = x;
          break;
        }
      }
    }
    if (b == nullptr) break;
    AddSizeAndAdjustBucketLocked(b, -kForcedFlushHold);
    bucketsMtx_.Unlock();
    const uint32_t queued = b->FlushNonBlocking(env);
    bucketsMtx_.Lock();
    AddSizeAndAdjustBucketLocked(b, kForcedFlushHold);
    bucketsMtx_.Unlock();
    b->DecRefCount(env);
    bucketsMtx_.Lock();
    total += queued;
    if (queued == 0) break;
  }
  bucketsMtx_.Unlock();
  TRACE(StreamsClient, Debug, "CheckAndForceFlush: done, flushed %lu bytes",
        static_cast<unsigned long>(total));
}

void VardelProducer::FlushIdleBuffers(JNIEnv* env) {
  std::vector<VardelSendBuffer*> picked;
  {
    MutexLock l(&bucketsMtx_);
    for (VardelSendBuffer* head : sizeBuckets_) {
      for (VardelSendBuffer* b = head; b != nullptr; b = b->sizeBucketNext_) {
        if (!b->markedForIdleFlush_.load(std::memory_order_relaxed)) {
          b->markedForIdleFlush_.store(true, std::memory_order_relaxed);
        } else if (b->TryIncRef()) {
          b->markedForIdleFlush_.store(false, std::memory_order_relaxed);
          picked.push_back(b);
        }
      }
    }
  }
  TRACE(StreamsClient, Debug, "TimeBasedFlusher: got %lu send buffers to flush",
        static_cast<unsigned long>(picked.size()));
  for (VardelSendBuffer* b : picked) {
    b->FlushNonBlocking(env);
    b->DecRefCount(env);
  }
  TRACE(StreamsClient, Debug, "TimeBasedFlusher: done flushing %lu buffers",
        static_cast<unsigned long>(picked.size()));
}

// ---- Busy back-off ----

bool VardelProducer::BusyBackoff(int64_t micros) {
  Sleeper sleeper;
  {
    MutexLock l(&sleepersMtx_);
    if (busyInterrupted_) return false;
    busySleepers_.emplace_back(&sleeper, std::this_thread::get_id());
  }
  const bool slept = Clock::Get()->SleepFor(&sleeper, micros);
  MutexLock l(&sleepersMtx_);
  for (auto it = busySleepers_.begin(); it != busySleepers_.end(); ++it) {
    if (it->first == &sleeper) {
      busySleepers_.erase(it);
      break;
    }
  }
  return slept && !busyInterrupted_;
}

void VardelProducer::InterruptBusyBackoffs() {
  MutexLock l(&sleepersMtx_);
  busyInterrupted_ = true;
  for (auto& [s, id] : busySleepers_) s->Interrupt();
}

std::vector<std::thread::id> VardelProducer::BusyThreads() {
  MutexLock l(&sleepersMtx_);
  std::vector<std::thread::id> ids;
  for (auto& [s, id] : busySleepers_) ids.push_back(id);
  return ids;
}

// ---- Threads ----

void VardelProducer::CheckAndStartBGThreads(jobject javaProducer, JNIEnv* env) {
  if (!timeBasedFlusherStarted_.load()) {
    MutexLock l(&timeBasedFlusherMtx_);
    if (!timeBasedFlusherStarted_.load()) StartFlusher(javaProducer, env);
  }
  if (!topicMetadataRefresherStarted_.load()) {
    MutexLock l(&topicMetadataRefresherMtx_);
    if (!topicMetadataRefresherStarted_.load()) StartRefresher(javaProducer, env);
  }
}

namespace {

jobject ThreadRef(JNIEnv* env, jobject javaProducer) {
  ProducerJava* java = GetProducerJava();
  if (env == nullptr || javaProducer == nullptr || java == nullptr) return nullptr;
  return java->NewGlobalRef(env, javaProducer);
}

void DropThreadRef(JNIEnv* env, jobject ref) {
  ProducerJava* java = GetProducerJava();
  if (env != nullptr && ref != nullptr && java != nullptr) java->DeleteGlobalRef(env, ref);
}

}  // namespace

void VardelProducer::StartFlusher(jobject javaProducer, JNIEnv* env) {
  const VardelProducerPthreadArg arg{this, ThreadRef(env, javaProducer)};
  try {
    timeBasedFlusher_ = std::thread([arg] { arg.producer->TimeBasedFlusher(arg.javaObj); });
    timeBasedFlusherStarted_.store(true);
  } catch (const std::system_error&) {
    // Started by a later send.
    DropThreadRef(env, arg.javaObj);
  }
}

void VardelProducer::StartRefresher(jobject javaProducer, JNIEnv* env) {
  const VardelProducerPthreadArg arg{this, ThreadRef(env, javaProducer)};
  try {
    topicMetadataRefresher_ =
        std::thread([arg] { arg.producer->TopicMetadataRefresher(arg.javaObj); });
    topicMetadataRefresherStarted_.store(true);
  } catch (const std::system_error&) {
    DropThreadRef(env, arg.javaObj);
  }
}

void VardelProducer::StopThreads(JNIEnv* env) {
  (void)env;
  std::thread flusher;
  std::thread refresher;
  {
    MutexLock l(&timeBasedFlusherMtx_);
    if (timeBasedFlusherStarted_.load()) {
      TRACE(StreamsClient, Debug, "Close() %lu: waiting for time-based flusher",
            reinterpret_cast<unsigned long>(this));
      shutdownTimeBasedFlusherCV_.Interrupt();
      flusher = std::move(timeBasedFlusher_);
    }
  }
  if (flusher.joinable()) flusher.join();
  {
    MutexLock l(&topicMetadataRefresherMtx_);
    if (topicMetadataRefresherStarted_.load()) {
      TRACE(StreamsClient, Debug, "Close() %lu: waiting for topic-metadata refresher",
            reinterpret_cast<unsigned long>(this));
      topicMetadataRefresherCV_.Interrupt();
      refresher = std::move(topicMetadataRefresher_);
    }
  }
  if (refresher.joinable()) refresher.join();
}

void VardelProducer::PokeIdleThreadForForceFlush() {
  MutexLock l(&timeBasedFlusherMtx_);
  pokedIdleForForceFlush_ = true;
  shutdownTimeBasedFlusherCV_.Notify();
}

void VardelProducer::TimeBasedFlusher(jobject javaObj) {
  JNIEnv* env = AttachThread("Failed to attach TimeBasedFlusher to JVM, error %d\n");
  Clock* clock = Clock::Get();
  const int64_t half = std::max<int64_t>(config().bufferMaxMillis_ / 2, 1);
  int64_t last = clock->NowMillis();
  while (!shuttingDown_.load()) {
    if (clock->NowMillis() - last > half) {
      FlushIdleBuffers(env);
      last = clock->NowMillis();
    }
    {
      MutexLock l(&timeBasedFlusherMtx_);
      const int64_t wait = last + half - clock->NowMillis();
      if (!pokedIdleForForceFlush_ && !shuttingDown_.load() && wait >= 0) {
        clock->WaitFor(&shutdownTimeBasedFlusherCV_, &timeBasedFlusherMtx_, (wait + 1) * 1000);
      }
      pokedIdleForForceFlush_ = false;
    }
    if (shuttingDown_.load()) break;
    CheckAndForceFlush(env);
  }
  DropThreadRef(env, javaObj);
}

void VardelProducer::RefreshTopicMetadataForTopic(const StringRef& topicFullName) {
  MutexLock l(&topicMetadataRefresherMtx_);
  for (const StringRef& queued : topicMetadataRefreshTopicList_) {
    if (queued.view() == topicFullName.view()) return;
  }
  StringRef copy;
  copy.CopyMem(topicFullName, nullptr);
  topicMetadataRefreshTopicList_.push_back(copy);
  topicMetadataRefresherCV_.Notify();
}

void VardelProducer::TopicMetadataRefresher(jobject javaObj) {
  JNIEnv* env = AttachThread("Failed to attach TopicMetadataRefresher to JVM, error %d\n");
  ProducerJava* java = GetProducerJava();
  const bool report = env != nullptr && javaObj != nullptr && java != nullptr &&
                      java->TakesTopicMetadata(env, javaObj);
  Clock* clock = Clock::Get();
  const int64_t maxAge = config().metadataMaxAgeMillis_;
  int64_t lastPruned = 0;
  int64_t lastRefreshed = 0;
  bool first = true;
  while (!shuttingDown_.load()) {
    const int64_t now = clock->NowMillis();
    if (first || now - lastPruned >= kPruneEveryMillis) {
      TRACE(StreamsClient, Debug, "TopicMetadatRefresher: pruning idle topics");
      PruneIdleTopics(env, javaObj, report);
      lastPruned = now;
    }
    const bool refreshAll = first || now - lastRefreshed >= maxAge;
    if (refreshAll) {
      TRACE(StreamsClient, Debug, "TopicMetadatRefresher: refreshing all topics");
      lastRefreshed = now;
    }
    first = false;
    RefreshTopics(env, javaObj, report, refreshAll);
    if (shuttingDown_.load()) break;
    MutexLock l(&topicMetadataRefresherMtx_);
    if (!topicMetadataRefreshTopicList_.empty()) continue;
    int64_t until = std::max(std::min(lastPruned + kPruneEveryMillis, lastRefreshed + maxAge),
                             now + kRefresherMinWaitMillis);
    until -= until % 1000;
    const int64_t wait = until - clock->NowMillis();
    if (wait > 0)
      clock->WaitFor(&topicMetadataRefresherCV_, &topicMetadataRefresherMtx_, wait * 1000);
  }
  DropThreadRef(env, javaObj);
}

// ---- Refresh and pruning ----

int VardelProducer::ApplyRefreshedMeta(ProducerTopicEntry* entry, const VardelTopicMetaEntry& meta,
                                       JNIEnv* env) {
  DroppedSendBuffers dropped;
  int before = 0;
  {
    WriterLock l(&entry->topicLock_);
    before = entry->numFeeds_;
    int old = 0;
    if (!entry->closed_ && entry->UpdateTopicMetaEntry(meta, &old, &dropped)) {
      AddSendBuffersToTopicEntry(entry, old);
    }
  }
  ReleaseSendBuffers(&dropped, env);
  return before;
}

namespace {

void Report(JNIEnv* env, jobject javaObj, const std::vector<std::string>& names,
            const std::vector<int>& counts) {
  ProducerJava* java = GetProducerJava();
  if (names.empty() || java == nullptr) return;
  std::vector<StringRef> refs;
  refs.reserve(names.size());
  for (const std::string& n : names) refs.emplace_back(n.data(), n.size());
  java->ReportTopicMetadata(env, javaObj, refs, counts);
}

}  // namespace

void VardelProducer::RefreshTopics(JNIEnv* env, jobject javaObj, bool reportToJava,
                                   bool refreshAll) {
  MutexLock pass(&refreshMtx_);
  std::vector<StringRef> queued;
  {
    MutexLock l(&topicMetadataRefresherMtx_);
    queued.swap(topicMetadataRefreshTopicList_);
  }
  // By stream, in the order met; each entry with a reference.
  std::map<std::string, std::vector<ProducerTopicEntry*>> byStream;
  int numTopics = 0;
  auto add = [&](ProducerTopicEntry* e) {
    std::vector<ProducerTopicEntry*>& list = byStream[std::string(e->streamName_.view())];
    if (std::find(list.begin(), list.end(), e) != list.end()) return e->DecRef();
    list.push_back(e);
    numTopics++;
  };
  if (refreshAll) {
    std::vector<ProducerTopicEntry*> all;
    {
      MutexLock l(&topicHashMapMtx_);
      if (topicHashMap_ != nullptr) {
        for (TopicHashMap::Iterator it(topicHashMap_); it.IsValid(); it.Next()) {
          it.Value()->IncRef();
          all.push_back(it.Value());
        }
      }
    }
    for (ProducerTopicEntry* e : all) add(e);
  } else {
    for (const StringRef& name : queued) {
      ProducerTopicEntry* e = LookupEntryWithRef(name);
      if (e == nullptr) {
        TRACE(StreamsClient, Err, "TopicEntry not found for requested refresh topic %s",
              std::string(name.view()).c_str());
        continue;
      }
      add(e);
    }
  }
  for (StringRef& name : queued) name.FreeCopy();
  TRACE(StreamsClient, Debug,
        "TopicMetadataRefresher: collected %d streams %d topics, refreshAll %d",
        static_cast<int>(byStream.size()), numTopics, refreshAll ? 1 : 0);
  for (auto& [stream, entries] : byStream) {
    RefreshStream(stream, entries, env, javaObj, reportToJava);
    for (ProducerTopicEntry* e : entries) e->DecRef();
  }
}

void VardelProducer::RefreshStream(const std::string& stream,
                                   const std::vector<ProducerTopicEntry*>& entries, JNIEnv* env,
                                   jobject javaObj, bool reportToJava) {
  TRACE(StreamsClient, Debug, "Start refresh topic meta entry for stream %s, numtopics %d",
        stream.c_str(), static_cast<int>(entries.size()));
  VardelStreamInfo* info = nullptr;
  if (int err = OpenStream(StringRef(stream.data(), stream.size()), true, &info)) {
    TRACE(StreamsClient, Err, "TopicMetadataRefresher: error opening stream %s (%d)",
          stream.c_str(), err);
    return;
  }
  const FidMsg streamFid = info->inode_->primaryFid();
  int result = 0;
  for (size_t at = 0; at < entries.size(); at += kMetaReadChunk) {
    const size_t n = std::min(entries.size() - at, static_cast<size_t>(kMetaReadChunk));
    std::vector<StringRef> keys(n);
    for (size_t i = 0; i < n; i++)
      keyFormat()->EncodeTopicMetaKey(entries[at + i]->topicName_, &keys[i]);
    std::vector<VardelTopicMetaEntry> metas(n);
    std::vector<int> errs(n, 0);
    const int err = LookupTopicMetaEntries(info, keys.data(), nullptr, static_cast<int>(n), false,
                                           metas.data(), errs.data());
    for (StringRef& k : keys) k.FreeCopy();
    TRACE(StreamsClient, Debug,
          "Updating topic meta entry for stream %s, numtopics %d, numTopicsSentSoFar %d, "
          "numTopicsJustSent %d err %d",
          stream.c_str(), static_cast<int>(entries.size()), static_cast<int>(at),
          static_cast<int>(n), err);
    std::vector<std::string> names;
    std::vector<int> counts;
    for (size_t i = 0; i < n; i++) {
      ProducerTopicEntry* e = entries[at + i];
      // A stream made again under the same name: its topics start afresh.
      if (errs[i] == 0 && !e->SameStream(streamFid)) errs[i] = ESTALE;
      if (errs[i] != 0) {
        DropFailedTopic(e, errs[i], env);
        if (errs[i] == ESTALE) result = ESTALE;
        continue;
      }
      if (reportToJava) names.emplace_back(e->topicFullName_->view());
      const int before = ApplyRefreshedMeta(e, metas[i], env);
      if (reportToJava) counts.push_back(before);
    }
    if (reportToJava) Report(env, javaObj, names, counts);
  }
  CloseStream(info, result);
}

void VardelProducer::DropFailedTopic(ProducerTopicEntry* e, int err, JNIEnv* env) {
  TRACE(StreamsClient, Err, "LookupTopicMetaEntries for topic %s hit error %d",
        std::string(e->topicFullName_->view()).c_str(), err);
  // A stream made again always ends the entry: its rows would go to the
  // old table. A gone meta row ends it in a Java process, as does any
  // other error there once nothing waits in its buffers; otherwise the
  // entry stays for the next pass.
  bool drop;
  if (err == ESTALE) {
    drop = true;
  } else if (env == nullptr) {
    drop = false;
  } else {
    drop = err == ENOENT || e->CheckAllFeedsEmpty();
  }
  if (drop) RemoveAndCloseEntry(e, env);
}

void VardelProducer::PruneIdleTopics(JNIEnv* env, jobject javaObj, bool reportToJava) {
  MutexLock pass(&refreshMtx_);
  std::vector<ProducerTopicEntry*> idle;
  int passes = kIdlePassesToPrune;
  {
    MutexLock l(&topicHashMapMtx_);
    if (topicHashMap_ == nullptr) return;
    if (topicHashMap_->size() > kManyTopics) passes = kIdlePassesToPruneMany;
    for (TopicHashMap::Iterator it(topicHashMap_); it.IsValid(); it.Next()) {
      ProducerTopicEntry* e = it.Value();
      if (e->activeDuringLastInterval_.exchange(false)) {
        e->inactiveCounter_ = 0;
      } else if (++e->inactiveCounter_ >= passes) {
        e->IncRef();
        idle.push_back(e);
      }
    }
  }
  std::vector<std::string> names;
  for (ProducerTopicEntry* e : idle) {
    // Records still waiting keep the topic: pruning never fails them.
    if (e->CheckAllFeedsEmpty()) {
      TRACE(StreamsClient, Debug, "Deleting idle topic (been inactive for %d sec or more): %s",
            static_cast<int>(passes * kPruneEveryMillis / 1000),
            std::string(e->topicFullName_->view()).c_str());
      if (reportToJava) names.emplace_back(e->topicFullName_->view());
      RemoveAndCloseEntry(e, env);
    }
    e->DecRef();
  }
  if (reportToJava) Report(env, javaObj, names, std::vector<int>(names.size(), 0));
}

}  // namespace tyrn::fs
