// One future message row: the records of one partition chained through
// their callback contexts, and the pool bytes of all of them. A batch is
// full when its bytes pass 16383 or it holds 64 records; the test comes
// before a record joins, so a batch may end past 16383 bytes by one
// record. A dummy batch (negative sequence number) takes any number of
// records and never enters a send buffer: it carries the records that
// failed before reaching one, to report their errors.
#pragma once

#include <cstdint>

#include "fs/client/vardel/cc/producer/bufferpool.h"

namespace tyrn::fs {

struct RecordCallbackCtx;

class ProducerRecordBatch {
 public:
  static constexpr uint32_t kMaxBatchBytes = 16383;
  static constexpr int32_t kMaxBatchRecords = 64;

  explicit ProducerRecordBatch(int64_t seqnum) : seqnum_(seqnum), dummyBatch_(seqnum < 0) {}
  ProducerRecordBatch(const ProducerRecordBatch&) = delete;
  ProducerRecordBatch& operator=(const ProducerRecordBatch&) = delete;

  bool NeedToFlush() const {
    return claim_.claimSz_ > kMaxBatchBytes || numRecords_ > kMaxBatchRecords - 1;
  }
  // Appends the record and moves its pool bytes into the batch; false when
  // the batch is full (a dummy batch never is).
  bool AddRecordToBatch(RecordCallbackCtx* ctx);

  int32_t numRecords_ = 0;
  RecordCallbackCtx* records_ = nullptr;
  RecordCallbackCtx* recordsEnd_ = nullptr;
  int64_t seqnum_;
  ProducerRecordBatch* next_ = nullptr;
  BufferPoolClaim claim_;
  bool dummyBatch_;
};

}  // namespace tyrn::fs
