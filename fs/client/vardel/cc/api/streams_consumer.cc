// The C interface of the consumer. Arguments are checked in a fixed order
// and the first refusal decides the line; partition handles that pass are
// normalised before the next one is looked at. Each call holds a reference
// to the consumer while it runs, so that a concurrent destroy frees nothing
// under it.
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fs/client/vardel/cc/api/consumer_callbacks.h"
#include "fs/client/vardel/cc/api/consumer_ref.h"
#include "fs/client/vardel/cc/api/streams_handles.h"
#include "fs/client/vardel/cc/listener/listener.h"
#include "fs/client/vardel/cc/listener/result_set.h"
#include "fs/client/vardel/cc/vardelconfig.h"
#include "fs/client/vardel/cc/vardeltopicfeed.h"
#include "fs/common/export.h"
#include "fs/common/trace/trace.h"
#include "tyrn/streams.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_STREAMS_CONSUMER_CC);

using tyrn::fs::FromHandle;
using tyrn::fs::kVardelConfigMagic;
using tyrn::fs::kVardelConsumerRecordMagic;
using tyrn::fs::kVardelListenerMagic;
using tyrn::fs::kVardelTopicFeedMagic;
using tyrn::fs::ListenerCommitCallbackC;
using tyrn::fs::ListenerImpl;
using tyrn::fs::ListenerRebalanceCallbackC;
using tyrn::fs::ListenerResultSet;
using tyrn::fs::ListenerResultSetFeed;
using tyrn::fs::RefuseArgument;
using tyrn::fs::StringRef;
using tyrn::fs::ToHandle;
using tyrn::fs::UnregisterHandle;
using tyrn::fs::VardelConfig;
using tyrn::fs::VardelTopicFeed;

namespace {

constexpr char kConsumerNull[] = "consumer is NULL\n";
constexpr char kHandleNull[] = "consumer handle is NULL\n";
constexpr char kConsumerInvalid[] = "Invalid streams_consumer_t\n";
constexpr char kPartitionInvalid[] = "Invalid streams_topic_partition_t\n";
constexpr char kPartitionArrayNull[] = "topic partition array is NULL\n";
constexpr char kPartitionNull[] = "topic partition is NULL\n";
constexpr char kInputNull[] = "NULL input variable\n";
constexpr char kRecordNull[] = "consumer record is NULL\n";
constexpr char kRecordInvalid[] = "Invalid streams_consumer_record_t\n";
constexpr char kIndexInvalid[] = "Invalid message index\n";
constexpr char kIdNegative[] = "Partition id is negative\n";
constexpr char kIdInvalid[] = "Invalid topic partition Id\n";

// The consumer behind a live handle, referenced, or null. The reference is
// taken while the registry holds the handle live, so that a destroy
// meanwhile frees nothing under the caller.
ListenerImpl* Referenced(streams_consumer_t handle) {
  auto ref = [](tyrn::fs::VardelMagic* o) { static_cast<ListenerImpl*>(o)->Ref(); };
  if (!tyrn::fs::IsLiveHandle(handle, kVardelListenerMagic, ref)) return nullptr;
  return static_cast<ListenerImpl*>(static_cast<tyrn::fs::VardelMagic*>(handle));
}

// The consumer behind a checked handle, referenced for the call.
class Consumer : public tyrn::fs::ConsumerRef {
 public:
  explicit Consumer(streams_consumer_t handle) : ConsumerRef(Referenced(handle), Adopt{}) {}
};

// What a poll lent with its records: the partition of each. The loans end
// with the poll's last record, when the poll's result goes.
struct PollLoans {
  std::atomic<uint32_t> records{0};
  std::vector<const void*> partitions;
};

// One partition handle: the object, normalised for the consumer, or null
// after the refusal's line.
VardelTopicFeed* CheckPartition(ListenerImpl* c, streams_topic_partition_t tp,
                                const char* negativeLine, int* err) {
  VardelTopicFeed* f = FromHandle<VardelTopicFeed>(tp, kVardelTopicFeedMagic);
  if (f == nullptr) {
    *err = RefuseArgument(kPartitionInvalid);
    return nullptr;
  }
  if (f->topicFeedID_ < 0) {
    *err = RefuseArgument(negativeLine);
    return nullptr;
  }
  f->Normalize(c);
  return f;
}

// Every handle of the array in order; 0 or the first refusal.
int CheckPartitions(ListenerImpl* c, const streams_topic_partition_t* tps, uint32_t n,
                    const char* negativeLine, std::vector<VardelTopicFeed*>* out) {
  out->reserve(n);
  for (uint32_t i = 0; i < n; i++) {
    int err = 0;
    VardelTopicFeed* f = CheckPartition(c, tps[i], negativeLine, &err);
    if (f == nullptr) return err;
    out->push_back(f);
  }
  return 0;
}

// The checks shared by the calls on an array of partitions: the handle, the
// array, the magic, each partition.
template <typename Op>
int32_t OnPartitions(streams_consumer_t consumer, const streams_topic_partition_t* tps, uint32_t n,
                     const char* negativeLine, Op op) {
  if (consumer == nullptr) return RefuseArgument(kHandleNull);
  if (n != 0 && tps == nullptr) return RefuseArgument(kPartitionArrayNull);
  Consumer c(consumer);
  if (!c) return RefuseArgument(kConsumerInvalid);
  std::vector<VardelTopicFeed*> feeds;
  if (int err = CheckPartitions(c.get(), tps, n, negativeLine, &feeds)) return err;
  return op(c.get(), feeds);
}

// The calls on one partition with an offset out-parameter.
template <typename Op>
int32_t OnOnePartition(streams_consumer_t consumer, streams_topic_partition_t tp, int64_t* offset,
                       Op op) {
  if (consumer == nullptr) return RefuseArgument(kHandleNull);
  if (tp == nullptr) return RefuseArgument(kPartitionNull);
  if (offset == nullptr) return RefuseArgument("offset is NULL\n");
  Consumer c(consumer);
  if (!c) return RefuseArgument(kConsumerInvalid);
  int err = 0;
  VardelTopicFeed* f = CheckPartition(c.get(), tp, kIdInvalid, &err);
  if (f == nullptr) return err;
  return op(c.get(), f, offset);
}

// The checks of a commit of given offsets.
int CommitChecks(streams_consumer_t consumer, const streams_topic_partition_t* tps,
                 const int64_t* cursors, uint32_t n, Consumer* c,
                 std::vector<VardelTopicFeed*>* feeds) {
  if (consumer == nullptr) return RefuseArgument(kHandleNull);
  if (n != 0) {
    if (tps == nullptr) return RefuseArgument(kPartitionArrayNull);
    if (cursors == nullptr) return RefuseArgument("cursor array is NULL\n");
  }
  if (!*c) return RefuseArgument(kConsumerInvalid);
  for (uint32_t i = 0; i < n; i++) {
    VardelTopicFeed* f = FromHandle<VardelTopicFeed>(tps[i], kVardelTopicFeedMagic);
    if (f == nullptr) return RefuseArgument(kPartitionInvalid);
    if (f->topicFeedID_ < 0) return RefuseArgument(kIdNegative);
    if (cursors[i] < 0) return RefuseArgument("cursor value is negative\n");
    f->Normalize(c->get());
    feeds->push_back(f);
  }
  return 0;
}

// A record and a message index of it, checked after the out-parameter.
const ListenerResultSetFeed* Message(streams_consumer_record_t cr, uint32_t index, int* err) {
  auto* rec = FromHandle<ListenerResultSetFeed>(cr, kVardelConsumerRecordMagic);
  if (rec == nullptr) {
    *err = RefuseArgument(kRecordInvalid);
  } else if (index >= rec->numMsgs()) {
    *err = RefuseArgument(kIndexInvalid);
    rec = nullptr;
  }
  return rec;
}

template <typename Op>
int32_t OnMessage(streams_consumer_record_t cr, uint32_t index, const void* out,
                  const char* outNullLine, Op op) {
  if (cr == nullptr) return RefuseArgument(kRecordNull);
  if (out == nullptr) return RefuseArgument(outNullLine);
  int err = 0;
  const ListenerResultSetFeed* rec = Message(cr, index, &err);
  if (rec == nullptr) return err;
  op(rec);
  return 0;
}

template <typename Subscribe>
int32_t SubscribeWith(streams_rebalance_cb assign, streams_rebalance_cb revoke, void* ctx,
                      Subscribe subscribe) {
  auto* cb = new ListenerRebalanceCallbackC(assign, revoke, ctx);
  int err = subscribe(cb);
  // A refused subscription never took the callback.
  if (err != 0) delete cb;
  return err;
}

}  // namespace

extern "C" {

TYRN_EXPORT int32_t streams_consumer_create(const streams_config_t config,
                                            streams_consumer_t* consumer) {
  if (consumer == nullptr) return RefuseArgument(kConsumerNull);
  const VardelConfig* cfg = nullptr;
  if (config != nullptr) {
    cfg = FromHandle<VardelConfig>(config, kVardelConfigMagic);
    if (cfg == nullptr) return RefuseArgument("Invalid streams_config_t\n");
  }
  *consumer = tyrn::fs::RegisterHandle(new ListenerImpl(cfg, nullptr, nullptr));
  return 0;
}

TYRN_EXPORT int32_t streams_consumer_destroy(streams_consumer_t consumer) {
  if (consumer == nullptr) return RefuseArgument(kConsumerNull);
  auto* c = FromHandle<ListenerImpl>(consumer, kVardelListenerMagic);
  // Unregistered first: calls that come while it closes are refused.
  if (c == nullptr || !UnregisterHandle(consumer, kVardelListenerMagic)) {
    return RefuseArgument(kConsumerInvalid);
  }
  c->Close(nullptr);
  return 0;
}

TYRN_EXPORT int32_t streams_consumer_subscribe_topics(const streams_consumer_t consumer,
                                                      const char** topics, uint32_t topics_size,
                                                      const streams_rebalance_cb assign_cb,
                                                      const streams_rebalance_cb revoke_cb,
                                                      void* cb_ctx) {
  if (consumer == nullptr) return RefuseArgument(kHandleNull);
  if (topics_size != 0 && topics == nullptr) return RefuseArgument("topic array is NULL\n");
  Consumer c(consumer);
  if (!c) return RefuseArgument(kConsumerInvalid);
  return SubscribeWith(assign_cb, revoke_cb, cb_ctx, [&](ListenerRebalanceCallbackC* cb) {
    return c->SubscribeTopics(nullptr, topics, topics_size, cb, false);
  });
}

TYRN_EXPORT int32_t streams_consumer_subscribe_regex(const streams_consumer_t consumer,
                                                     const char* regex,
                                                     const streams_rebalance_cb assign_cb,
                                                     const streams_rebalance_cb revoke_cb,
                                                     void* cb_ctx) {
  if (consumer == nullptr) return RefuseArgument(kHandleNull);
  if (regex == nullptr) return RefuseArgument("topic regex is NULL\n");
  Consumer c(consumer);
  if (!c) return RefuseArgument(kConsumerInvalid);
  return SubscribeWith(assign_cb, revoke_cb, cb_ctx, [&](ListenerRebalanceCallbackC* cb) {
    return c->SubscribeRegex(nullptr, regex, cb);
  });
}

TYRN_EXPORT int32_t streams_consumer_assign_partitions(const streams_consumer_t consumer,
                                                       const streams_topic_partition_t* tps,
                                                       uint32_t tps_size) {
  return OnPartitions(consumer, tps, tps_size, "Invalid topic partition id\n",
                      [&](ListenerImpl* c, std::vector<VardelTopicFeed*>& feeds) {
                        return c->SubscribeFeeds(nullptr, feeds.data(), tps_size);
                      });
}

TYRN_EXPORT int32_t streams_consumer_unsubscribe(const streams_consumer_t consumer) {
  if (consumer == nullptr) return RefuseArgument(kHandleNull);
  Consumer c(consumer);
  if (!c) return RefuseArgument(kConsumerInvalid);
  return c->Unsubscribe(nullptr);
}

TYRN_EXPORT int32_t streams_consumer_get_subscription(const streams_consumer_t consumer,
                                                      char*** topic_names, uint32_t* topic_size) {
  if (consumer == nullptr) return RefuseArgument(kHandleNull);
  if (topic_names == nullptr || topic_size == nullptr) return RefuseArgument(kInputNull);
  Consumer c(consumer);
  if (!c) return RefuseArgument(kConsumerInvalid);
  // Without a subscription the list is empty: no error to report.
  (void)c->GetSubscriptionList(nullptr, topic_names, nullptr, topic_size);
  if (*topic_size == 0) {
    free(*topic_names);
    *topic_names = nullptr;
  }
  return 0;
}

TYRN_EXPORT int32_t streams_consumer_get_assignment(const streams_consumer_t consumer,
                                                    streams_topic_partition_t** tps,
                                                    uint32_t* tps_size) {
  if (consumer == nullptr) return RefuseArgument(kHandleNull);
  if (tps == nullptr || tps_size == nullptr) return RefuseArgument(kInputNull);
  Consumer c(consumer);
  if (!c) return RefuseArgument(kConsumerInvalid);
  VardelTopicFeed** feeds = nullptr;
  (void)c->GetAssignmentList(nullptr, &feeds, tps_size);
  if (*tps_size == 0) {
    free(feeds);
    feeds = nullptr;
  }
  // New handles of the program's, each to be destroyed.
  for (uint32_t i = 0; i < *tps_size; i++) tyrn::fs::RegisterHandle(feeds[i]);
  *tps = tyrn::fs::AsHandles(feeds);
  return 0;
}

TYRN_EXPORT int32_t streams_consumer_list_topics(const streams_consumer_t consumer,
                                                 const char* stream_name, char*** topic_names,
                                                 int32_t** num_partitions, uint32_t* num_topics) {
  if (topic_names == nullptr) return RefuseArgument("topic_names is NULL\n");
  if (num_partitions == nullptr) return RefuseArgument("num_partitions is NULL\n");
  if (num_topics == nullptr) return RefuseArgument("num_topics is NULL\n");
  if (consumer == nullptr) return RefuseArgument(kHandleNull);
  Consumer c(consumer);
  if (!c) return RefuseArgument(kConsumerInvalid);
  *num_topics = 0;
  *topic_names = nullptr;
  *num_partitions = nullptr;
  return c->GetTopicsFromStream(nullptr, stream_name, topic_names, nullptr, num_partitions,
                                num_topics);
}

TYRN_EXPORT int32_t streams_consumer_get_num_partitions(const streams_consumer_t consumer,
                                                        const char* topic_name,
                                                        uint32_t* num_partitions) {
  if (topic_name == nullptr) return RefuseArgument("topic name is NULL\n");
  if (num_partitions == nullptr) return RefuseArgument("num_partitions is NULL\n");
  if (consumer == nullptr) return RefuseArgument(kHandleNull);
  Consumer c(consumer);
  if (!c) return RefuseArgument(kConsumerInvalid);
  *num_partitions = 0;
  const int n = c->FeedCount(topic_name);
  if (n < 0) {
    TRACE(StreamsListener, Err, "fetching topic %s metadata failed (err %d)", topic_name, -n);
    return -n;
  }
  *num_partitions = static_cast<uint32_t>(n);
  return 0;
}

TYRN_EXPORT int32_t streams_consumer_poll(const streams_consumer_t consumer, uint64_t timeout,
                                          streams_consumer_record_t** rec_array,
                                          uint32_t* records_size) {
  if (consumer == nullptr) return RefuseArgument(kHandleNull);
  if (rec_array == nullptr) return RefuseArgument("Record array is NULL\n");
  if (records_size == nullptr) return RefuseArgument("records_size is NULL\n");
  Consumer c(consumer);
  if (!c) return RefuseArgument(kConsumerInvalid);
  auto* rs = new ListenerResultSet(c.get());
  const int err = c->Poll(rs, timeout);
  ListenerResultSetFeed** recs = nullptr;
  rs->EncodeCResultSet(&recs, records_size);
  // Record handles are the addresses of their VardelMagic base, their first.
  *rec_array = reinterpret_cast<streams_consumer_record_t*>(recs);
  if (*records_size == 0) {
    delete rs;
    return err;
  }
  auto* loans = new PollLoans;
  loans->records.store(*records_size);
  loans->partitions.reserve(*records_size);
  for (uint32_t i = 0; i < *records_size; i++) {
    tyrn::fs::LendHandle(recs[i]->topicFeed());
    loans->partitions.push_back(recs[i]->topicFeed());
    tyrn::fs::RegisterHandle(recs[i], loans);
  }
  return err;
}

TYRN_EXPORT int32_t streams_consumer_wakeup(const streams_consumer_t consumer) {
  if (consumer == nullptr) return RefuseArgument(kHandleNull);
  Consumer c(consumer);
  if (!c) return RefuseArgument(kConsumerInvalid);
  c->Wakeup();
  return 0;
}

TYRN_EXPORT int32_t streams_consumer_record_destroy(streams_consumer_record_t cr) {
  if (cr == nullptr) return RefuseArgument(kRecordNull);
  void* attached = nullptr;
  if (!UnregisterHandle(cr, kVardelConsumerRecordMagic, &attached)) {
    return RefuseArgument(kRecordInvalid);
  }
  auto* rec = static_cast<ListenerResultSetFeed*>(static_cast<tyrn::fs::VardelMagic*>(cr));
  rec->magic_ = 0;
  // The loans end before the last record frees the poll's result, so that
  // no partition is live past its memory.
  auto* loans = static_cast<PollLoans*>(attached);
  if (loans->records.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    for (const void* p : loans->partitions) tyrn::fs::EndLoan(p);
    delete loans;
  }
  ListenerResultSet::UnrefRecord(rec);
  return 0;
}

TYRN_EXPORT int32_t streams_consumer_record_get_message_count(const streams_consumer_record_t cr,
                                                              uint32_t* num_msgs) {
  if (cr == nullptr) return RefuseArgument(kRecordNull);
  if (num_msgs == nullptr) return RefuseArgument("num msg is NULL\n");
  auto* rec = FromHandle<ListenerResultSetFeed>(cr, kVardelConsumerRecordMagic);
  if (rec == nullptr) return RefuseArgument(kRecordInvalid);
  *num_msgs = rec->numMsgs();
  return 0;
}

TYRN_EXPORT int32_t streams_consumer_record_get_topic_partition(const streams_consumer_record_t cr,
                                                                streams_topic_partition_t* tp) {
  if (cr == nullptr) return RefuseArgument(kRecordNull);
  if (tp == nullptr) return RefuseArgument(kPartitionNull);
  auto* rec = FromHandle<ListenerResultSetFeed>(cr, kVardelConsumerRecordMagic);
  if (rec == nullptr) return RefuseArgument(kRecordInvalid);
  *tp = ToHandle(rec->topicFeed());
  return 0;
}

TYRN_EXPORT int32_t streams_msg_get_key(const streams_consumer_record_t cr, uint32_t msg_index,
                                        void** key, uint32_t* key_size) {
  if (cr != nullptr && key != nullptr && key_size == nullptr) {
    return RefuseArgument("key size is NULL\n");
  }
  return OnMessage(cr, msg_index, key, "key is NULL\n",
                   [&](const ListenerResultSetFeed* r) { r->GetMsgKey(msg_index, key, key_size); });
}

TYRN_EXPORT int32_t streams_msg_get_value(const streams_consumer_record_t cr, uint32_t msg_index,
                                          void** value, uint32_t* value_size) {
  if (cr != nullptr && value != nullptr && value_size == nullptr) {
    return RefuseArgument("value size is NULL\n");
  }
  return OnMessage(cr, msg_index, value, "value is NULL\n", [&](const ListenerResultSetFeed* r) {
    r->GetMsgValue(msg_index, value, value_size);
  });
}

TYRN_EXPORT int32_t streams_msg_get_offset(const streams_consumer_record_t cr, uint32_t msg_index,
                                           int64_t* offset) {
  return OnMessage(cr, msg_index, offset, "offset is NULL\n",
                   [&](const ListenerResultSetFeed* r) { r->GetMsgOffset(msg_index, offset); });
}

TYRN_EXPORT int32_t streams_msg_get_timestamp(const streams_consumer_record_t cr,
                                              uint32_t msg_index, int64_t* timestamp) {
  return OnMessage(
      cr, msg_index, timestamp, "timestamp is NULL\n",
      [&](const ListenerResultSetFeed* r) { r->GetMsgTimestamp(msg_index, timestamp); });
}

TYRN_EXPORT int32_t streams_msg_get_producer(const streams_consumer_record_t cr, uint32_t msg_index,
                                             char** producer) {
  return OnMessage(cr, msg_index, producer, "value is NULL\n", [&](const ListenerResultSetFeed* r) {
    StringRef p;
    r->GetMsgProducer(msg_index, &p);
    *producer = p.size_ > 0 ? const_cast<char*>(p.data_) : nullptr;
  });
}

TYRN_EXPORT int32_t streams_consumer_seek(const streams_consumer_t consumer,
                                          const streams_topic_partition_t partition,
                                          int64_t offset) {
  if (consumer == nullptr) return RefuseArgument(kHandleNull);
  if (partition == nullptr) return RefuseArgument(kPartitionNull);
  if (offset < 0) return RefuseArgument("offset is negative\n");
  Consumer c(consumer);
  if (!c) return RefuseArgument(kConsumerInvalid);
  int err = 0;
  VardelTopicFeed* f = CheckPartition(c.get(), partition, kIdNegative, &err);
  if (f == nullptr) return err;
  return c->Seek(&f, &offset, 1);
}

namespace {

int32_t SeekAll(streams_consumer_t consumer, const streams_topic_partition_t* tp, uint32_t n,
                int64_t to) {
  return OnPartitions(consumer, tp, n, kIdInvalid,
                      [&](ListenerImpl* c, std::vector<VardelTopicFeed*>& feeds) {
                        std::vector<int64_t> offsets(n, to);
                        return c->Seek(feeds.data(), offsets.data(), n);
                      });
}

}  // namespace

TYRN_EXPORT int32_t streams_consumer_seek_to_beginning(const streams_consumer_t consumer,
                                                       const streams_topic_partition_t* tp,
                                                       uint32_t tp_size) {
  return SeekAll(consumer, tp, tp_size, 0);
}

TYRN_EXPORT int32_t streams_consumer_seek_to_end(const streams_consumer_t consumer,
                                                 const streams_topic_partition_t* tp,
                                                 uint32_t tp_size) {
  return SeekAll(consumer, tp, tp_size, INT64_MAX);
}

TYRN_EXPORT int32_t streams_consumer_position(const streams_consumer_t consumer,
                                              const streams_topic_partition_t tp, int64_t* offset) {
  return OnOnePartition(consumer, tp, offset, [](ListenerImpl* c, VardelTopicFeed* f, int64_t* o) {
    return c->QueryPosition(f, o);
  });
}

TYRN_EXPORT int32_t streams_consumer_committed(const streams_consumer_t consumer,
                                               const streams_topic_partition_t tp,
                                               int64_t* offset) {
  return OnOnePartition(consumer, tp, offset, [](ListenerImpl* c, VardelTopicFeed* f, int64_t* o) {
    return c->QueryCommitted(f, o);
  });
}

TYRN_EXPORT int32_t streams_consumer_pause(const streams_consumer_t consumer,
                                           const streams_topic_partition_t* tps,
                                           uint32_t tps_size) {
  return OnPartitions(consumer, tps, tps_size, kIdNegative,
                      [&](ListenerImpl* c, std::vector<VardelTopicFeed*>& feeds) {
                        return c->Pause(feeds.data(), tps_size);
                      });
}

TYRN_EXPORT int32_t streams_consumer_resume(const streams_consumer_t consumer,
                                            const streams_topic_partition_t* tps,
                                            uint32_t tps_size) {
  return OnPartitions(consumer, tps, tps_size, kIdNegative,
                      [&](ListenerImpl* c, std::vector<VardelTopicFeed*>& feeds) {
                        return c->Resume(feeds.data(), tps_size);
                      });
}

TYRN_EXPORT int32_t streams_consumer_commit_sync(const streams_consumer_t consumer,
                                                 const streams_topic_partition_t* tps,
                                                 const int64_t* cursors, uint32_t tps_size) {
  Consumer c(consumer);
  std::vector<VardelTopicFeed*> feeds;
  if (int err = CommitChecks(consumer, tps, cursors, tps_size, &c, &feeds)) return err;
  return c->CommitFeeds(nullptr, feeds.data(), cursors, tps_size, true, nullptr);
}

TYRN_EXPORT int32_t streams_consumer_commit_async(const streams_consumer_t consumer,
                                                  const streams_topic_partition_t* tp,
                                                  const int64_t* cursors, uint32_t tp_size,
                                                  const streams_commit_cb commit_cb, void* cb_ctx) {
  Consumer c(consumer);
  std::vector<VardelTopicFeed*> feeds;
  const int err = CommitChecks(consumer, tp, cursors, tp_size, &c, &feeds);
  if (commit_cb == nullptr) return RefuseArgument("consumer commit callback is NULL\n");
  if (err != 0) return err;
  auto* cb = new ListenerCommitCallbackC(commit_cb, cb_ctx, tp, cursors, tp_size);
  return c->CommitFeeds(nullptr, feeds.data(), cursors, tp_size, false, cb);
}

TYRN_EXPORT int32_t streams_consumer_commit_all_sync(const streams_consumer_t consumer) {
  if (consumer == nullptr) return RefuseArgument(kHandleNull);
  Consumer c(consumer);
  if (!c) return RefuseArgument(kConsumerInvalid);
  return c->CommitAll(nullptr, true, nullptr);
}

TYRN_EXPORT int32_t streams_consumer_commit_all_async(const streams_consumer_t consumer,
                                                      const streams_commit_cb commit_cb,
                                                      void* cb_ctx) {
  if (consumer == nullptr) return RefuseArgument(kHandleNull);
  Consumer c(consumer);
  if (!c) return RefuseArgument(kConsumerInvalid);
  ListenerCommitCallbackC* cb =
      commit_cb != nullptr ? new ListenerCommitCallbackC(commit_cb, cb_ctx) : nullptr;
  return c->CommitAll(nullptr, false, cb);
}

}  // extern "C"
