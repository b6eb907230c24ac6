#include "fs/client/vardel/cc/producer/vardelproducer.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

#include "fs/client/fileclient/cc/cache/user_groups.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/vardel/cc/producer/partitioner.h"
#include "fs/client/vardel/cc/producer/producertopicentry.h"
#include "fs/client/vardel/cc/producer/vardelsendbuffer.h"
#include "fs/client/vardel/cc/vardeltopicfeed.h"
#include "fs/common/error_text.h"
#include "fs/common/printable.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/stream_server.pb.h"
#include "fs/rpc/rpc_thr.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_VARDEL_VARDELPRODUCER_CC);

namespace tyrn::fs {

namespace {

constexpr uint32_t kTopicBuckets = 127;
// How long a flushing caller watches for the reply of a put it wrote
// before it sleeps: a put on loopback comes back in one to two hundred
// microseconds.
constexpr auto kFlushWatch = std::chrono::microseconds(250);

std::atomic<uint64_t> gNextProducerSerial{1};

// For traces: a zero-terminated copy of a name.
std::string Text(const StringRef& s) { return std::string(s.view()); }

}  // namespace

VardelProducer::VardelProducer(const VardelConfig* config, jobject javaProducer, JNIEnv* env)
    : VardelClient(config, kVardelProducerMagic, env),
      serial_(gNextProducerSerial.fetch_add(1)),
      creator_(SaveThreadUser()) {
  bufferPool_.SetMaxPoolSz(this->config().bufferMaxSize_);
  bufferPool_.SetProducer(this);
  if (this->config().clientId_.empty()) {
    FenClient* client = GetDefaultFenClient(env);
    if (client == nullptr) {
      TRACE(StreamsClient, Err, "VardelProducer: invalid fen client.");
    } else {
      CredentialsMsg creds;
      if (client->AddCredentials(&creds, nullptr, nullptr) == 0) {
        char* name = GetUserName(static_cast<int>(creds.uid()));
        mutableConfig()->clientId_ = name;
        std::free(name);
      } else {
        TRACE(StreamsClient, Err, "VardelProducer: get creds failed.");
      }
    }
  }
  TRACE(StreamsClient, Debug, "VardelProducer (client id %s) starting",
        this->config().clientId_.c_str());
  {
    MutexLock l(&topicHashMapMtx_);
    topicHashMap_ = new TopicHashMap(kTopicBuckets, VardelStrRefHashFunction, StringRefEquals);
  }
  CheckAndStartBGThreads(javaProducer, env);
  TRACE(StreamsClient, Info, "VardelProducer (client id %s) %lu created",
        this->config().clientId_.c_str(), reinterpret_cast<unsigned long>(this));
}

VardelProducer::~VardelProducer() {
  MutexLock l(&topicMetadataRefresherMtx_);
  for (StringRef& name : topicMetadataRefreshTopicList_) name.FreeCopy();
  topicMetadataRefreshTopicList_.clear();
}

int VardelProducer::Send(ProducerRecordCommon* record, ProducerCallback cb, void* ctx,
                         jobject javaProducer, JNIEnv* env) {
  const bool closing = shuttingDown_.load();
  if (record == nullptr || (cb == nullptr && env == nullptr) || closing ||
      record->value() == nullptr || record->valueSz() == 0) {
    TRACE(StreamsClient, Err,
          "Send:  invalid inputs record (%lu), cb (%lu), env (%lu), shuttingDown_ (%lu)",
          reinterpret_cast<unsigned long>(record), reinterpret_cast<unsigned long>(cb),
          reinterpret_cast<unsigned long>(env), static_cast<unsigned long>(closing));
    return EINVAL;
  }
  CheckAndStartBGThreads(javaProducer, env);
  const uint64_t want = uint64_t{record->valueSz()} + record->keySz();
  bufferPool_.GetClaimForRecord(want > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(want),
                                &record->claim_);
  TRACE(StreamsClient, Debug, "Send: Got claim for record %lu",
        reinterpret_cast<unsigned long>(record));

  VardelTopicFeed* feed = record->topicFeed();
  VardelSendBuffer* buffer = nullptr;
  if (feed != nullptr) {
    feed->Normalize(this);
    buffer = feed->GetCachedSendBufferWithRefCount(serial_);
    if (buffer == nullptr && !feed->shouldCacheSendBuffer_) {
      int err = 0;
      const bool chosen = feed->WithCachedTopicEntry(serial_, [&](ProducerTopicEntry* e) {
        bool gone = false;
        err = GetPartitionAndSendBufferWithRef(record, e, &buffer, &gone);
        return !gone;
      });
      if (chosen && err != 0) {
        TRACE(StreamsClient, Err, "Send: invalid partition id received.");
        if (buffer != nullptr) buffer->DecRefCount(env);
        bufferPool_.ReleaseClaim(&record->claim_);
        return err;
      }
    }
  }
  if (buffer == nullptr || buffer->topicDeleted() || buffer->shuttingDown()) {
    TRACE(StreamsClient, Debug, "Send: sendbuffer for topic is either new or not cached");
    if (buffer != nullptr) buffer->DecRefCount(env);
    buffer = nullptr;
    ProducerTopicEntry* found = nullptr;
    const bool cacheEntry = feed != nullptr && !feed->shouldCacheSendBuffer_;
    if (int err = LookupOrPopulateSendBuffer(record, env, &buffer, cacheEntry ? &found : nullptr)) {
      bufferPool_.ReleaseClaim(&record->claim_);
      return err;
    }
    if (found != nullptr) {
      feed->SetCachedTopicEntry(found, serial_);
      found->DecRef();
    }
  }
  if (feed != nullptr) feed->SetCachedSendBufferWithRefCount(buffer, serial_, env);
  record->cbCtx_ = RecordCallbackCtx{record, cb, ctx, nullptr};
  const int err = buffer->AddRecord(&record->cbCtx_, env);
  if (err != 0) TRACE(StreamsClient, Err, "AddRecord failed. %d", err);
  buffer->DecRefCount(env);
  return err;
}

ProducerTopicEntry* VardelProducer::LookupEntryWithRef(const StringRef& name) {
  MutexLock l(&topicHashMapMtx_);
  if (topicHashMap_ == nullptr) return nullptr;
  ProducerTopicEntry* e = topicHashMap_->Lookup(&name);
  if (e != nullptr) e->IncRef();
  return e;
}

int VardelProducer::LookupOrPopulateSendBuffer(ProducerRecordCommon* record, JNIEnv* env,
                                               VardelSendBuffer** out, ProducerTopicEntry** found) {
  *out = nullptr;
  StringRef name = record->topicFullName();
  ProducerTopicEntry* entry = LookupEntryWithRef(name);
  if (entry == nullptr && record->topicFeed() == nullptr) {
    const std::string text = Text(name);
    unsigned streamSz = 0;
    unsigned topicSz = 0;
    if (int err = CheckFullPathIsValid(text.c_str(), &streamSz, &topicSz, nullptr)) {
      TRACE(StreamsClient, Err, "Send: invalid topic %s, err %d", text.c_str(), err);
      return err;
    }
    GetNormalizedStreamName(name, &name);
    entry = LookupEntryWithRef(name);
  }
  // Drops the entry's reference, or hands it over to `found` after a good
  // choice, and drops any buffer of a failed choice.
  auto chosen = [&](ProducerTopicEntry* e, int err) {
    if (found != nullptr && err == 0) {
      *found = e;
    } else {
      e->DecRef();
    }
    if (err != 0) {
      TRACE(StreamsClient, Err, "Send: invalid partition id received.");
      if (*out != nullptr) (*out)->DecRefCount(env);
      *out = nullptr;
    }
    return err;
  };
  if (entry != nullptr) {
    // The usual send: a live topic, whose partition is chosen in the same
    // look at the entry that finds it not deleted.
    bool deleted = false;
    const int err = GetPartitionAndSendBufferWithRef(record, entry, out, &deleted);
    if (!deleted) return chosen(entry, err);
    entry->DecRef();
  }
  TRACE(StreamsClient, Debug, "Send: auto-creating topic %s", Text(name).c_str());
  if (int err = FetchTopicMetadataAndPossiblyCreateTopic(name, true, &entry, env)) {
    TRACE(StreamsClient, Err, "Send: fetch topic metadata and create failed, err %d", err);
    return err;
  }
  return chosen(entry, GetPartitionAndSendBufferWithRef(record, entry, out));
}

int VardelProducer::GetPartitionAndSendBufferWithRef(ProducerRecordCommon* record,
                                                     ProducerTopicEntry* entry,
                                                     VardelSendBuffer** out, bool* deleted) {
  const int id = record->topicFeedID();
  int err;
  if (id != -1) {
    err = entry->GetSendBufferAtIndexWithRef(id, true, record->topicFeed(), out, deleted);
    TRACE(StreamsClient, Debug, "GetPartitionAndSendBuffer: partition %d, err %d, should cache %d",
          id, err, record->topicFeed() != nullptr && record->topicFeed()->shouldCacheSendBuffer_);
  } else if (record->keySz() > 0) {
    const int32_t h = VardelKeyHash(record->key(), record->keySz());
    err = entry->GetSendBufferAtIndexWithRef(h & 0x7fffffff, false, record->topicFeed(), out,
                                             deleted);
    TRACE(StreamsClient, Debug, "GetPartitionAndSendBuffer: key-hash based partition %d, err %d",
          h & 0x7fffffff, err);
  } else {
    err = entry->GetSendBufferForStickyRRWithRef(out, deleted);
    TRACE(StreamsClient, Debug, "GetPartitionAndSendBuffer: roundrobin sticky partition %d, err %d",
          -1, err);
  }
  return err;
}

int VardelProducer::FetchTopicMetadataAndPossiblyCreateTopic(const StringRef& topicFullName,
                                                             bool create, ProducerTopicEntry** out,
                                                             JNIEnv* env) {
  *out = nullptr;
  const std::string full = Text(topicFullName);
  unsigned streamSz = 0;
  unsigned topicSz = 0;
  if (CheckFullPathIsValid(full.c_str(), &streamSz, &topicSz, nullptr) != 0) {
    TRACE(StreamsClient, Err,
          "FetchTopicMetadatAndPossiblyCreateTopic: error in parsing stream/topic name %s (%d)",
          full.c_str(), EINVAL);
    return EINVAL;
  }
  const StringRef stream(full.data(), streamSz);
  const StringRef topic(full.data() + streamSz + 1, topicSz);
  VardelStreamInfo* info = nullptr;
  if (int err = OpenStream(stream, true, &info)) {
    TRACE(StreamsClient, Err,
          "FetchTopicMetadatAndPossiblyCreateTopic: error opening stream %s (%d)",
          Text(stream).c_str(), err);
    return err;
  }
  auto* name = new StringRef();
  name->CopyMem(topicFullName, nullptr);
  auto* fresh = new ProducerTopicEntry(name, info->inode_->primaryFid());
  VardelTopicMetaEntry meta;
  int err;
  if (create) {
    err = CreateTopicInternal(stream, topic, 0, true, &meta);
    if (err == EEXIST) {
      TRACE(StreamsClient, Debug, "Adding a topic (%s) that already exists", full.c_str());
      err = 0;
    } else if (err == EPERM) {
      TRACE(StreamsClient, Err,
            "Cannot send to a topic (%s) that doesn't exist. Can't create topic, "
            "autoCreateTopics disabled.",
            full.c_str());
    } else if (err != 0) {
      TRACE(StreamsClient, Err, "Unexpected error while creating topic %s, err %s (%lld)",
            full.c_str(), STRERROR(err), static_cast<long long>(err));
    }
    if (err != 0) {
      TRACE(StreamsClient, Err, "FetchTopicMetadatAndPossiblyCreateTopic: create topic failed %d",
            err);
    }
  } else {
    StringRef key;
    keyFormat()->EncodeTopicMetaKey(topic, &key);
    err = LookupTopicMetaEntry(info, key, nullptr, false, &meta);
    key.FreeCopy();
    if (err != 0) {
      TRACE(StreamsClient, Err,
            "FetchTopicMetadatAndPossiblyCreateTopic: fetch topic (%s) failed %d", full.c_str(),
            err);
    }
  }
  if (err == 0) {
    {
      // Not yet shared: nothing else can reach the entry.
      WriterLock l(&fresh->topicLock_);
      DroppedSendBuffers none;
      int old = 0;
      fresh->UpdateTopicMetaEntry(meta, &old, &none);
      AddSendBuffersToTopicEntry(fresh, 0);
    }
    *out = PublishTopicEntry(fresh, env);
  } else {
    fresh->Close(env, true);
    fresh->DecRef();
  }
  CloseStream(info, err);
  return err;
}

ProducerTopicEntry* VardelProducer::PublishTopicEntry(ProducerTopicEntry* fresh, JNIEnv* env) {
  DroppedSendBuffers dropped;
  ProducerTopicEntry* result = nullptr;
  ProducerTopicEntry* discard = nullptr;
  ProducerTopicEntry* replaced = nullptr;
  {
    MutexLock l(&topicHashMapMtx_);
    ProducerTopicEntry* published = topicHashMap_->Lookup(fresh->topicFullName_);
    if (published != nullptr) {
      TRACE(StreamsClient, Debug, "Send: some other thread created the same topic");
    }
    if (published != nullptr && published->SameStream(fresh->fidMsg_)) {
      WriterLock wl(&published->topicLock_);
      int old = 0;
      if (published->CopyTopicEntryIfNewer(fresh, &old, &dropped)) {
        AddSendBuffersToTopicEntry(published, old);
      }
      discard = fresh;
      result = published;
    } else {
      // An entry of a stream since made again would send to the old table
      // for ever: the new one takes its place.
      if (published != nullptr) {
        topicHashMap_->Remove(published->topicFullName_);
        replaced = published;
      }
      TRACE(StreamsClient, Info, "Creating sendbuffers for topic %s, topic entry %p",
            Text(*fresh->topicFullName_).c_str(), static_cast<void*>(fresh));
      topicHashMap_->Insert(fresh->topicFullName_, fresh);
      result = fresh;
    }
    result->IncRef();
  }
  ReleaseSendBuffers(&dropped, env);
  for (ProducerTopicEntry* e : {discard, replaced}) {
    if (e == nullptr) continue;
    e->Close(env, true);
    e->DecRef();
  }
  return result;
}

void VardelProducer::AddSendBuffersToTopicEntry(ProducerTopicEntry* entry, int oldNumFeeds) {
  for (int i = oldNumFeeds; i < entry->numFeeds_; i++) {
    const int id = entry->feedIds_[static_cast<size_t>(i)];
    StringRef key;
    if (keyFormat()->EncodeMsgKey(entry->topicName_, id, entry->topicUniq_, &key) != 0) {
      TRACE(StreamsClient, Err, "Partition id %d of topic %s cannot be in a row key", id,
            Text(entry->topicName_).c_str());
      entry->sendBuffers_.push_back(nullptr);
      continue;
    }
    auto* b = new VardelSendBuffer(entry->topicFullName_,
                                   static_cast<uint32_t>(entry->streamName_.size()), &key, i, id,
                                   this, entry, config().parallelFlushersPerPartition_);
    b->IncRef();
    entry->sendBuffers_.push_back(b);
  }
}

int VardelProducer::GetNumPartitions(const StringRef& topicFullName, int* numPartitions,
                                     JNIEnv* env) {
  *numPartitions = 0;
  if (topicFullName.empty()) {
    TRACE(StreamsClient, Err, "Cannot get number of partitions for empty topic name");
    return EINVAL;
  }
  StringRef name;
  GetNormalizedStreamName(topicFullName, &name);
  ProducerTopicEntry* entry = LookupEntryWithRef(name);
  if (entry == nullptr) {
    if (int err = FetchTopicMetadataAndPossiblyCreateTopic(name, true, &entry, env)) {
      TRACE(StreamsClient, Err, "Cannot get number of partitions, err %d", err);
      return err;
    }
  }
  int err = 0;
  {
    ReaderLock l(&entry->topicLock_);
    if (entry->isDeleted_) {
      err = ENOENT;
    } else {
      *numPartitions = entry->numFeeds_;
    }
  }
  entry->DecRef();
  return err;
}

int VardelProducer::Flush(JNIEnv* env) {
  if (shuttingDownNoMoreFlushes_.load()) {
    TRACE(StreamsClient, Err, "Flush:  shutting down producer, cannot flush anymore.");
    return EINVAL;
  }
  TRACE(StreamsClient, Debug, "Flush: starting to collect send buffers");
  // The caller waits for the puts that it writes itself: their replies,
  // and whatever the engine reads meanwhile (a consumer's notification),
  // come without a wake-up when they come soon.
  const RpcThr::ScopedWatch watch(kFlushWatch, true);
  // Every buffer of the producer, also those that only a handle still
  // holds after their topic entry let them go.
  std::vector<VardelSendBuffer*> buffers;
  {
    MutexLock l(&buffersMtx_);
    for (VardelSendBuffer* b = allBuffers_; b != nullptr; b = b->allNext_) {
      if (b->TryIncRef()) buffers.push_back(b);
    }
  }
  TRACE(StreamsClient, Debug, "Flush: got all the topics to flush, number of send buffers %lu",
        static_cast<unsigned long>(buffers.size()));
  // Every partition drains at once, the first that has batches to send on
  // this thread as its flush writes it (an idle partition's flush waits
  // for nothing); the waits then follow one another.
  const auto busy = std::find_if(buffers.begin(), buffers.end(),
                                 [](VardelSendBuffer* b) { return b->HasUnsentBatches(); });
  if (busy != buffers.end()) std::iter_swap(buffers.begin(), busy);
  for (size_t i = 1; i < buffers.size(); i++) buffers[i]->StartDrain(env);
  for (size_t i = 0; i < buffers.size(); i++) {
    buffers[i]->Flush(env);
    buffers[i]->DecRefCount(env);
    TRACE(StreamsClient, Debug, "Flush: flush, number of send buffers %lu",
          static_cast<unsigned long>(buffers.size() - i - 1));
  }
  TRACE(StreamsClient, Debug, "Flush: flushed send buffers");
  return 0;
}

void VardelProducer::RegisterSendBuffer(VardelSendBuffer* buffer) {
  MutexLock l(&buffersMtx_);
  buffer->allPrev_ = nullptr;
  buffer->allNext_ = allBuffers_;
  if (allBuffers_ != nullptr) allBuffers_->allPrev_ = buffer;
  allBuffers_ = buffer;
}

void VardelProducer::UnregisterSendBuffer(VardelSendBuffer* buffer) {
  MutexLock l(&buffersMtx_);
  if (buffer->allPrev_ != nullptr) {
    buffer->allPrev_->allNext_ = buffer->allNext_;
  } else {
    allBuffers_ = buffer->allNext_;
  }
  if (buffer->allNext_ != nullptr) buffer->allNext_->allPrev_ = buffer->allPrev_;
  buffer->allPrev_ = buffer->allNext_ = nullptr;
  buffersCv_.SignalAll();
}

void VardelProducer::DetachRemainingSendBuffers(JNIEnv* env) {
  for (;;) {
    VardelSendBuffer* b = nullptr;
    {
      MutexLock l(&buffersMtx_);
      for (;;) {
        if (allBuffers_ == nullptr) return;
        for (VardelSendBuffer* x = allBuffers_; x != nullptr && b == nullptr; x = x->allNext_) {
          if (x->TryIncRef()) b = x;
        }
        if (b != nullptr) break;
        // Each one left is at its last release on another thread, which
        // takes it off the list when it is done.
        buffersCv_.Wait(&buffersMtx_);
      }
    }
    b->Detach(env);
    b->DecRefCount(env);
  }
}

void VardelProducer::RemoveAndCloseEntry(ProducerTopicEntry* entry, JNIEnv* env) {
  bool removed = false;
  {
    MutexLock l(&topicHashMapMtx_);
    if (topicHashMap_ != nullptr && entry->topicFullName_ != nullptr &&
        topicHashMap_->Lookup(entry->topicFullName_) == entry) {
      topicHashMap_->Remove(entry->topicFullName_);
      removed = true;
    }
  }
  if (!removed) return;
  entry->Close(env, true);
  entry->DecRef();
}

int VardelProducer::NumTopics() {
  MutexLock l(&topicHashMapMtx_);
  return topicHashMap_ == nullptr ? 0 : static_cast<int>(topicHashMap_->size());
}

int VardelProducer::Close(JNIEnv* env) {
  {
    MutexLock l(&shutdownMtx_);
    if (shuttingDown_.load()) return 0;
    shuttingDown_.store(true);
    magic_ = 0;
  }
  InterruptBusyBackoffs();
  Flush(env);
  shuttingDownNoMoreFlushes_.store(true);
  StopThreads(env);
  TRACE(StreamsClient, Debug, "Close() %lu: releasing send buffers",
        reinterpret_cast<unsigned long>(this));
  std::vector<ProducerTopicEntry*> entries;
  {
    MutexLock l(&topicHashMapMtx_);
    for (TopicHashMap::Iterator it(topicHashMap_); it.IsValid(); it.Next()) {
      entries.push_back(it.Value());
    }
    delete topicHashMap_;
    topicHashMap_ = nullptr;
  }
  for (ProducerTopicEntry* e : entries) {
    e->Close(env, true);
    e->DecRef();
  }
  DetachRemainingSendBuffers(env);
  TRACE(StreamsClient, Debug, "Close() %lu: finished", reinterpret_cast<unsigned long>(this));
  CloseClient(env);
  TRACE(StreamsClient, Debug, "CloseClient() finished");
  delete this;
  return 0;
}

}  // namespace tyrn::fs
