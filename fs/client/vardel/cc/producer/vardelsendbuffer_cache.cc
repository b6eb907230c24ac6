// The send buffer a topic-partition handle caches, by producer.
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
  {
    MutexLock l(&cacheMtx_);
    old = cacheSendBuffer_;
    cacheSendBuffer_ = nullptr;
    cacheProducerSerial_ = 0;
  }
  if (old != nullptr) old->DecRefCount(env);
}

}  // namespace tyrn::fs
