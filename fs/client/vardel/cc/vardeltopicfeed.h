// A topic partition: a stream path, a topic name inside it and a partition
// id (-1: the topic as a whole). It travels through the whole streams
// client and is the C interface's topic-partition handle. A topic's full
// name is the stream path, a colon and the topic (/apps/s1:orders).
//
// Before it is hashed or compared an object is normalised: its stream name
// loses the default cluster's "/tyrn/<name>" prefix, so that both spellings
// of a stream of the default cluster name one partition. Normalisation and
// the hash are computed once, each under its own lock, and read without
// locks afterwards; an object may be shared between the caller and the
// streams threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "fs/client/vardel/cc/vardel_magic.h"
#include "fs/common/held_memory.h"
#include "fs/common/mutex.h"
#include "fs/common/string_ref.h"

// As jni.h declares it for C++, so that both headers may be included.
struct JNIEnv_;
typedef JNIEnv_ JNIEnv;

namespace tyrn::fs {

class FidMsg;
class ProducerTopicEntry;
class VardelClient;
class VardelSendBuffer;
class VardelKeyFormat;

// Topic names are 1 to 255 bytes of letters, digits, '-', '.' and '_',
// other than "." and "..".
inline constexpr size_t kVardelMaxTopicLen = 255;
bool IsValidTopicName(const StringRef& topic);

class VardelTopicFeed : public VardelMagic, public HeldMemory {
 public:
  // From a full name of which the first streamSz bytes are the stream path
  // and the topicSz bytes after the following ':' the topic. With copyMem
  // the object keeps its own copy of the name; without it the caller's
  // bytes must outlive the object. Partition -1 never caches a send buffer.
  VardelTopicFeed(const char* fullName, unsigned streamSz, unsigned topicSz, int partitionId,
                  int64_t maxSeqNum, bool copyMem, bool cacheSendBuffer);
  VardelTopicFeed(const char* fullName, unsigned streamSz, unsigned topicSz, int partitionId,
                  bool copyMem, bool cacheSendBuffer);
  VardelTopicFeed(const StringRef& streamName, const StringRef& topicName, int partitionId,
                  bool copyMem, bool cacheSendBuffer);
  ~VardelTopicFeed() override;
  VardelTopicFeed(const VardelTopicFeed&) = delete;
  VardelTopicFeed& operator=(const VardelTopicFeed&) = delete;

  // Sets the normalised names once; the client may be null (the prefix is
  // the process's).
  void Normalize(VardelClient* client);
  bool equals(const VardelTopicFeed& other);
  static bool Equals(const VardelTopicFeed* a, const VardelTopicFeed* b);
  static uint64_t FeedHashFunction(const VardelTopicFeed* feed);

  StringRef streamTopicFullName_;
  StringRef streamName_;
  StringRef topicName_;
  int32_t topicFeedIndex_;
  int32_t topicFeedID_;
  StringRef normalizedTopicFullName_;
  StringRef normalizedStreamName_;
  uint64_t hashCode_ = 0;
  bool needToFreeMem_;
  bool useFullName_;
  bool shouldCacheSendBuffer_;
  int64_t maxSeqNumAtCreate_;

  // A handle made with send-buffer caching keeps the send buffer its
  // sends went to, with a reference, for the producer that chose it: a
  // send of another producer through the handle never reaches it
  // (vardelsendbuffer_cache.cc).
  //
  // The cached buffer of `producerSerial` with a reference, or null.
  VardelSendBuffer* GetCachedSendBufferWithRefCount(uint64_t producerSerial) EXCLUDES(cacheMtx_);
  // Caches `buffer` for that producer in place of what the handle held.
  void SetCachedSendBufferWithRefCount(VardelSendBuffer* buffer, uint64_t producerSerial,
                                       JNIEnv* env) EXCLUDES(cacheMtx_);
  void ReleaseCachedSendBuffer(JNIEnv* env) EXCLUDES(cacheMtx_);

  // A handle that caches no send buffer keeps, with a reference, the topic
  // entry that its last send through that producer found, so that the next
  // send partitions on it without looking the name up.
  //
  // Runs `use` on the entry cached for `producerSerial` under the cache's
  // lock and gives its answer; false, without running it, when the handle
  // holds no entry of that producer.
  template <typename Use>
  bool WithCachedTopicEntry(uint64_t producerSerial, Use&& use) EXCLUDES(cacheMtx_) {
    MutexLock l(&cacheMtx_);
    if (cacheEntry_ == nullptr || cacheEntrySerial_ != producerSerial) return false;
    return use(cacheEntry_);
  }
  // Caches `entry` (taking a reference of its own) for that producer in
  // place of what the handle held.
  void SetCachedTopicEntry(ProducerTopicEntry* entry, uint64_t producerSerial) EXCLUDES(cacheMtx_);

 private:
  void PopulateHashCode() REQUIRES(hashMtx_);
  void EnsureHash();

  Mutex normalizedMtx_;
  std::atomic<bool> normalized_{false};
  Mutex hashMtx_;
  std::atomic<bool> hashCodeInit_{false};
  Mutex cacheMtx_;
  VardelSendBuffer* cacheSendBuffer_ GUARDED_BY(cacheMtx_) = nullptr;
  uint64_t cacheProducerSerial_ GUARDED_BY(cacheMtx_) = 0;
  ProducerTopicEntry* cacheEntry_ GUARDED_BY(cacheMtx_) = nullptr;
  uint64_t cacheEntrySerial_ GUARDED_BY(cacheMtx_) = 0;
};

// 0 with the stream path's and the topic's lengths, or EINVAL. A topic
// with a byte outside the topic-name characters is refused, unless
// `isRegex` is given: then it is reported as a regular expression.
int CheckFullPathIsValid(const char* fullPath, unsigned* streamPathSz, unsigned* topicSz,
                         bool* isRegex);
// The row-key expression that matches exactly the topic meta keys of the
// topics whose whole name `regex` matches: '^', 0x03 'T', the expression
// and '$'. An expression with alternatives is parenthesised, so that each
// alternative stays anchored. `out` is owned (StringRef::FreeCopy).
void FormatRegexTopicName(const StringRef& regex, const VardelKeyFormat* keyFormat, StringRef* out);

uint64_t VardelStrRefHashFunction(const StringRef* s);
bool StringRefEquals(const StringRef* a, const StringRef* b);
uint64_t VardelHashFid(const FidMsg* fid);
bool FidEquals(const FidMsg* a, const FidMsg* b);

}  // namespace tyrn::fs
