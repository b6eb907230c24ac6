// A group consumer's heartbeats to one meta server: one item per server
// lists the streams whose topic-meta tablet that server holds, and beats
// for all of them once a second on the write queue. Assignments in the
// replies become update work of the streams' queues; repeated failures, or
// ENOENT from the server, make the consumer discover the streams afresh.
//
// Guarded by the consumer's listenerMtx_. At most one heartbeat of an item
// is queued or running (hbEnqueued_); it holds a reference to the consumer.
#pragma once

#include <cstdint>

#include "fs/client/vardel/cc/listener/listener.h"
#include "fs/common/hash_table.h"
#include "fs/proto/common.pb.h"

namespace tyrn::fs {

class AsyncReqBuffer;
class HeartbeatResponse;
class SubscrWorkQueue;

class MetaServerHBWorkItem {
 public:
  // Failed beats after which every further failure rediscovers the streams.
  static constexpr int kMaxMissedHeartbeats = 10;

  MetaServerHBWorkItem(ListenerImpl* listener, RpcBinding* binding, FenClient* client);
  // Caller holds listenerMtx_; no heartbeat of the item is queued.
  ~MetaServerHBWorkItem();
  MetaServerHBWorkItem(const MetaServerHBWorkItem&) = delete;
  MetaServerHBWorkItem& operator=(const MetaServerHBWorkItem&) = delete;

  // Caller holds listenerMtx_ for these three.
  void AddStream(SubscrWorkQueue* q);
  // The last stream leaving retires the item (unless it is being deleted).
  void RemoveStream(SubscrWorkQueue* q);
  void EnqueuHeartbeat();

  static void sendHeartbeat(JNIEnv* env, void* item, int);
  void SendHeartbeat(JNIEnv* env);
  // Caller holds both consumer locks.
  void ApplyReply(JNIEnv* env, int err, const HeartbeatResponse& resp);

  ListenerImpl* listener_;
  RpcBindingAndFenClient rpcBindingAndFenClientStruct_;
  int missedServerHB_ = 0;
  AsyncReqBuffer* hbHandle_ = nullptr;
  bool hbEnqueued_ = false;
  HashTable<const FidMsg*, SubscrWorkQueue*, uint64_t (*)(const FidMsg*),
            bool (*)(const FidMsg*, const FidMsg*)>
      subscrQMap_;
  int nStreams_ = 0;
  bool deleting_ = false;
  // Retired while a heartbeat was queued or running: that heartbeat frees
  // the item when it ends.
  bool retired_ = false;
};

}  // namespace tyrn::fs
