// The C interface's producer and producer-record handles. Arguments are
// checked in a fixed order and the first refusal decides the line; the
// producer core does the sending, and the write-queue flushes run the
// callbacks.
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "fs/client/vardel/cc/api/streams_handles.h"
#include "fs/client/vardel/cc/producer/producerrecord.h"
#include "fs/client/vardel/cc/producer/vardelproducer.h"
#include "fs/client/vardel/cc/vardelconfig.h"
#include "fs/client/vardel/cc/vardeltopicfeed.h"
#include "fs/common/export.h"
#include "fs/common/trace/trace.h"
#include "tyrn/streams.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_STREAMS_PRODUCER_CC);

using tyrn::fs::FromHandle;
using tyrn::fs::kVardelConfigMagic;
using tyrn::fs::kVardelProducerMagic;
using tyrn::fs::kVardelProducerRecordMagic;
using tyrn::fs::kVardelTopicFeedMagic;
using tyrn::fs::ProducerRecordC;
using tyrn::fs::ProducerRecordCommon;
using tyrn::fs::RefuseArgument;
using tyrn::fs::RegisterHandle;
using tyrn::fs::StringRef;
using tyrn::fs::ToHandle;
using tyrn::fs::UnregisterHandle;
using tyrn::fs::VardelConfig;
using tyrn::fs::VardelProducer;
using tyrn::fs::VardelTopicFeed;

namespace {

constexpr char kProducerNull[] = "Producer is NULL\n";
constexpr char kHandleNull[] = "producer handle is NULL\n";
constexpr char kProducerInvalid[] = "Invalid streams_producer_t\n";
constexpr char kRecordNull[] = "producer record is NULL\n";
constexpr char kRecordInvalid[] = "Invalid streams_producer_record_t\n";

// The core's callback of every C record: the record's own C callback.
void CallBack(int err, ProducerRecordCommon* record, int partition, int64_t offset, void*) {
  auto* r = static_cast<ProducerRecordC*>(record);
  r->cCallback_(err, ToHandle(r), partition, offset, r->cCtx_);
}

// A record may be destroyed only while the producer does not hold it.
bool IdleRecord(tyrn::fs::VardelMagic* object) {
  return !static_cast<ProducerRecordC*>(object)->inUse_;
}

ProducerRecordC* RecordOf(streams_producer_record_t pr) {
  return FromHandle<ProducerRecordC>(pr, kVardelProducerRecordMagic);
}

}  // namespace

extern "C" {

TYRN_EXPORT int32_t streams_producer_create(const streams_config_t config,
                                            streams_producer_t* producer) {
  if (producer == nullptr) return RefuseArgument(kProducerNull);
  const VardelConfig* c = nullptr;
  if (config != nullptr) {
    c = FromHandle<VardelConfig>(config, kVardelConfigMagic);
    if (c == nullptr) return RefuseArgument("Invalid streams_config_t\n");
  }
  *producer = RegisterHandle(new VardelProducer(c, nullptr, nullptr));
  return 0;
}

TYRN_EXPORT int32_t streams_producer_destroy(streams_producer_t producer) {
  if (producer == nullptr) return RefuseArgument(kProducerNull);
  auto* p = FromHandle<VardelProducer>(producer, kVardelProducerMagic);
  // Unregistered first: calls that come while it closes are refused.
  if (p == nullptr || !UnregisterHandle(producer, kVardelProducerMagic)) {
    return RefuseArgument(kProducerInvalid);
  }
  return p->Close(nullptr);
}

TYRN_EXPORT int32_t streams_producer_flush(const streams_producer_t producer) {
  if (producer == nullptr) return RefuseArgument(kHandleNull);
  auto* p = FromHandle<VardelProducer>(producer, kVardelProducerMagic);
  if (p == nullptr) return RefuseArgument(kProducerInvalid);
  return p->Flush(nullptr);
}

TYRN_EXPORT int32_t streams_producer_send(const streams_producer_t producer,
                                          const streams_producer_record_t record,
                                          const streams_producer_cb cb, void* cb_ctx) {
  if (producer == nullptr) return RefuseArgument(kHandleNull);
  if (record == nullptr) return RefuseArgument("record handle is NULL\n");
  if (cb == nullptr) return RefuseArgument("callback is NULL\n");
  auto* p = FromHandle<VardelProducer>(producer, kVardelProducerMagic);
  if (p == nullptr) return RefuseArgument("Invalid streams_producer_t send\n");
  ProducerRecordC* r = RecordOf(record);
  if (r == nullptr) return RefuseArgument(kRecordInvalid);
  if (r->inUse_) {
    return RefuseArgument("Cannot send the record again before callback is returned\n");
  }
  r->inUse_ = true;
  r->cCallback_ = cb;
  r->cCtx_ = cb_ctx;
  const int err = p->Send(r, CallBack, nullptr, nullptr, nullptr);
  if (err == 0) return 0;
  // Idle again before its callback, as after a write: a claim the record
  // still holds goes back to the pool.
  if (r->claim_.myPool_ != nullptr) r->claim_.myPool_->ReleaseClaim(&r->claim_);
  r->inUse_ = false;
  cb(err, record, -1, -1, cb_ctx);
  return err;
}

TYRN_EXPORT int32_t streams_producer_get_num_partitions(const streams_producer_t producer,
                                                        const char* topic_name,
                                                        int* num_partitions) {
  if (producer == nullptr) return RefuseArgument(kHandleNull);
  if (topic_name == nullptr) return RefuseArgument("topic name is NULL\n");
  if (num_partitions == nullptr) return RefuseArgument("num_partitions is NULL\n");
  auto* p = FromHandle<VardelProducer>(producer, kVardelProducerMagic);
  if (p == nullptr) return RefuseArgument(kProducerInvalid);
  *num_partitions = 0;
  const int err =
      p->GetNumPartitions(StringRef(topic_name, std::strlen(topic_name)), num_partitions, nullptr);
  if (err != 0) {
    TRACE(StreamsProducer, Err, "fetching topic %s metadata failed (err %d)", topic_name, err);
  }
  return err;
}

TYRN_EXPORT int32_t streams_producer_record_create(const streams_topic_partition_t tp,
                                                   const void* key, uint32_t key_size,
                                                   const void* value, uint32_t value_size,
                                                   streams_producer_record_t* pr) {
  if (tp == nullptr) return RefuseArgument("topic partition is NULL\n");
  if (value == nullptr) return RefuseArgument("value is NULL\n");
  if (value_size == 0) return RefuseArgument("value size is 0\n");
  if (key_size != 0 && key == nullptr) return RefuseArgument("key is NULL\n");
  if (key_size == 0 && key != nullptr) {
    return RefuseArgument("key is not NULL, but size is zero\n");
  }
  if (pr == nullptr) return RefuseArgument(kRecordNull);
  auto* feed = FromHandle<VardelTopicFeed>(tp, kVardelTopicFeedMagic);
  if (feed == nullptr) return RefuseArgument("Invalid streams_topic_partition_t\n");
  *pr = RegisterHandle(MakeProducerRecordC(feed, static_cast<const uint8_t*>(key), key_size,
                                           static_cast<const uint8_t*>(value), value_size));
  return 0;
}

TYRN_EXPORT int32_t streams_producer_record_destroy(streams_producer_record_t pr) {
  if (pr == nullptr) return RefuseArgument(kRecordNull);
  // One look at the registry both checks the handle and ends it.
  const int rc = tyrn::fs::UnregisterHandleIf(pr, kVardelProducerRecordMagic, IdleRecord);
  if (rc == EINVAL) return RefuseArgument(kRecordInvalid);
  if (rc == EBUSY) {
    return RefuseArgument("Cannot destroy the record before the callback is returned\n");
  }
  DestroyProducerRecordC(static_cast<ProducerRecordC*>(static_cast<tyrn::fs::VardelMagic*>(pr)));
  return 0;
}

TYRN_EXPORT int32_t streams_producer_record_get_topic_partition(const streams_producer_record_t pr,
                                                                streams_topic_partition_t* tp) {
  if (pr == nullptr) return RefuseArgument(kRecordNull);
  if (tp == nullptr) return RefuseArgument("topic_partition_t is NULL\n");
  ProducerRecordC* r = RecordOf(pr);
  if (r == nullptr) return RefuseArgument(kRecordInvalid);
  *tp = ToHandle(r->feed_);
  return 0;
}

TYRN_EXPORT int32_t streams_producer_record_get_key(const streams_producer_record_t pr,
                                                    const void** key, uint32_t* key_size) {
  if (pr == nullptr) return RefuseArgument(kRecordNull);
  if (key == nullptr) return RefuseArgument("key is NULL\n");
  if (key_size == nullptr) return RefuseArgument("key size is NULL\n");
  ProducerRecordC* r = RecordOf(pr);
  if (r == nullptr) return RefuseArgument(kRecordInvalid);
  *key = r->key_;
  *key_size = r->keySz_;
  return 0;
}

TYRN_EXPORT int32_t streams_producer_record_get_value(const streams_producer_record_t pr,
                                                      const void** value, uint32_t* value_size) {
  if (pr == nullptr) return RefuseArgument(kRecordNull);
  if (value == nullptr) return RefuseArgument("value is NULL\n");
  if (value_size == nullptr) return RefuseArgument("value size is NULL\n");
  ProducerRecordC* r = RecordOf(pr);
  if (r == nullptr) return RefuseArgument(kRecordInvalid);
  *value = r->value_;
  *value_size = r->valueSz_;
  return 0;
}

}  // extern "C"
