// A message handed to a producer: topic (and optionally a partition), an
// optional key, a value, and the callback that reports its fate. The core
// sees records through ProducerRecordCommon; the C record and the Java
// record implement it. A record carries its pool claim and the callback
// context that links it into a batch, so that a send allocates nothing.
//
// From the send until its callback the record is the producer's: its key
// and value are read at flush time and must stay valid and unchanged.
// Callbacks run on a write-queue thread without any producer lock; a
// callback may destroy its record or send it again, but must not flush or
// destroy its producer (that waits for the callbacks).
#pragma once

#include <cstdint>

#include "fs/client/vardel/cc/producer/bufferpool.h"
#include "fs/client/vardel/cc/vardel_magic.h"
#include "fs/common/string_ref.h"

// As jni.h declares it for C++, so that both headers may be included.
struct JNIEnv_;
typedef JNIEnv_ JNIEnv;

namespace tyrn::fs {

class ProducerRecordBatch;
class ProducerRecordCommon;
class PutResponse;
class VardelTopicFeed;

// (error, record, partition position, offset, caller's context).
using ProducerCallback = void (*)(int err, ProducerRecordCommon* record, int partition,
                                  int64_t offset, void* ctx);

struct RecordCallbackCtx {
  ProducerRecordCommon* record_ = nullptr;
  ProducerCallback cb_ = nullptr;
  void* ctx_ = nullptr;
  RecordCallbackCtx* next_ = nullptr;
};

// What the flush reports for batch `i` of a put's chain: the row's own
// status, else its first offset from the reply. A row the reply gives no
// status or no number for is EIO; a failed put (`err`) fails every row.
struct BatchOutcome {
  int err = 0;
  int64_t offset = -1;
};
BatchOutcome OutcomeOfBatch(const PutResponse* reply, int i, int err);
// Starts bringing in, for writing, the records of the chain of
// `numBatches` batches from `first`, before their callbacks run one after
// another: their senders' threads wrote them last.
void PrefetchRecordsForCallbacks(ProducerRecordBatch* first, int numBatches);

class ProducerRecordCommon : public VardelMagic {
 public:
  ProducerRecordCommon() : VardelMagic(kVardelProducerRecordMagic) { cbCtx_.record_ = this; }
  // Gives a claim still held back to its pool.
  ~ProducerRecordCommon() override;
  ProducerRecordCommon(const ProducerRecordCommon&) = delete;
  ProducerRecordCommon& operator=(const ProducerRecordCommon&) = delete;

  // Drops memory the record references that is not its own.
  virtual void ReleaseMem(JNIEnv* env) = 0;
  virtual VardelTopicFeed* topicFeed() = 0;
  virtual StringRef topicFullName() = 0;
  // The partition position asked for, or -1 for the producer's choice.
  virtual int topicFeedID() = 0;
  virtual const uint8_t* key() = 0;
  virtual uint32_t keySz() = 0;
  virtual const uint8_t* value() = 0;
  virtual uint32_t valueSz() = 0;
  // Reports one put to the records of the chain of `numBatches` batches
  // from `first`, batch i being row i of `reply` (null when there is
  // none). Called once per put, on its first record.
  virtual void DoCallbacks(PutResponse* reply, ProducerRecordBatch* first, int numBatches,
                           int partition, int err, JNIEnv* env) = 0;

  BufferPoolClaim claim_;
  RecordCallbackCtx cbCtx_;
};

// The C interface's record: borrows its partition handle, key and value.
class ProducerRecordC final : public ProducerRecordCommon {
 public:
  ProducerRecordC(VardelTopicFeed* feed, const uint8_t* key, uint32_t keySz, const uint8_t* value,
                  uint32_t valueSz)
      : feed_(feed), key_(key), keySz_(keySz), value_(value), valueSz_(valueSz) {}

  void ReleaseMem(JNIEnv*) override {}
  VardelTopicFeed* topicFeed() override { return feed_; }
  StringRef topicFullName() override;
  int topicFeedID() override;
  const uint8_t* key() override { return key_; }
  uint32_t keySz() override { return keySz_; }
  const uint8_t* value() override { return value_; }
  uint32_t valueSz() override { return valueSz_; }
  void DoCallbacks(PutResponse* reply, ProducerRecordBatch* first, int numBatches, int partition,
                   int err, JNIEnv* env) override;

  VardelTopicFeed* feed_;
  const uint8_t* key_;
  uint32_t keySz_;
  const uint8_t* value_;
  uint32_t valueSz_;
  // From the hand-over to the producer until the callback starts.
  bool inUse_ = false;
  // The C caller's callback and context of the current send: the core
  // calls a callback of its own type, which passes them on.
  void (*cCallback_)(int32_t err, void* record, int partition, int64_t offset, void* ctx) = nullptr;
  void* cCtx_ = nullptr;
};

// The C interface makes and destroys its records here: destroyed records
// wait on a free list shared by every producer of the process (a record is
// made before any producer sees it), so that a steady stream of sends whose
// callbacks destroy their records allocates nothing per record. A destroyed
// record reads as no record (its magic is 0) until it is made again.
ProducerRecordC* MakeProducerRecordC(VardelTopicFeed* feed, const uint8_t* key, uint32_t keySz,
                                     const uint8_t* value, uint32_t valueSz);
void DestroyProducerRecordC(ProducerRecordC* record);

}  // namespace tyrn::fs
