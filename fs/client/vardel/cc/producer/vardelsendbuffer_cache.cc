// The send buffer or topic entry a topic-partition handle caches, by
// producer.
#include "fs/client/vardel/cc/producer/producertopicentry.h"
#include "fs/client/vardel/cc/producer/vardelsendbuffer.h"
#include "fs/client/vardel/cc/vardeltopicfeed.h"

namespace tyrn::fs {

VardelSendBuffer* VardelTopicFeed::GetCachedSendBufferWithRefCount(uint64_t producerSerial) {
  if (!shouldCacheSendBuffer_) return nullptr;
  MutexLock l(&cacheMtx_);
  if (cacheSendBuffer_ == nullptr || cacheProducerSerial_ != producerSerial) return nullptr;
  cacheSendBuffer_->IncRef();
  return cacheSendBuffer_;
}

void VardelTopicFeed::SetCachedSendBufferWithRefCount(VardelSendBuffer* buffer,
                                                      uint64_t producerSerial, JNIEnv* env) {
  if (!shouldCacheSendBuffer_) return;
  VardelSendBuffer* old = nullptr;
  {
    MutexLock l(&cacheMtx_);
    if (cacheSendBuffer_ == buffer && cacheProducerSerial_ == producerSerial) return;
    old = cacheSendBuffer_;
    buffer->IncRef();
    cacheSendBuffer_ = buffer;
    cacheProducerSerial_ = producerSerial;
  }
  // The last reference flushes the buffer: never under the handle's lock.
  if (old != nullptr) old->DecRefCount(env);
}

void VardelTopicFeed::ReleaseCachedSendBuffer(JNIEnv* env) {
  VardelSendBuffer* old = nullptr;
  ProducerTopicEntry* oldEntry = nullptr;
  {
    MutexLock l(&cacheMtx_);
    old = cacheSendBuffer_;
    cacheSendBuffer_ = nullptr;
    cacheProducerSerial_ = 0;
    oldEntry = cacheEntry_;
    cacheEntry_ = nullptr;
    cacheEntrySerial_ = 0;
  }
  if (old != nullptr) old->DecRefCount(env);
  if (oldEntry != nullptr) oldEntry->DecRef();
}

void VardelTopicFeed::SetCachedTopicEntry(ProducerTopicEntry* entry, uint64_t producerSerial) {
  ProducerTopicEntry* old = nullptr;
  {
    MutexLock l(&cacheMtx_);
    if (cacheEntry_ == entry && cacheEntrySerial_ == producerSerial) return;
    old = cacheEntry_;
    entry->IncRef();
    cacheEntry_ = entry;
    cacheEntrySerial_ = producerSerial;
  }
  if (old != nullptr) old->DecRef();
}

}  // namespace tyrn::fs
