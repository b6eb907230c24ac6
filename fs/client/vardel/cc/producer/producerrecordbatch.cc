#include "fs/client/vardel/cc/producer/producerrecordbatch.h"

#include "fs/client/vardel/cc/producer/producerrecord.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_VARDEL_PRODUCERRECORDBATCH_CC);

namespace tyrn::fs {

bool ProducerRecordBatch::AddRecordToBatch(RecordCallbackCtx* ctx) {
  if (!dummyBatch_ && NeedToFlush()) {
    TRACE(StreamsClient, Debug,
          "AddRecordToBatch: cannot add record, need to flush, sz %lu numRecords %lu",
          static_cast<unsigned long>(claim_.claimSz_), static_cast<unsigned long>(numRecords_));
    return false;
  }
  ctx->next_ = nullptr;
  if (recordsEnd_ == nullptr) {
    records_ = ctx;
  } else {
    recordsEnd_->next_ = ctx;
  }
  recordsEnd_ = ctx;
  numRecords_++;
  BufferPoolClaim& rc = ctx->record_->claim_;
  // A record without pool bytes (one that failed before its claim) adds
  // none.
  if (rc.myPool_ != nullptr) rc.myPool_->TransferRecordClaimToBatch(&rc, &claim_);
  TRACE(StreamsClient, Debug, "AddRecordToBatch: added record, sz %lu numRecords %lu",
        static_cast<unsigned long>(claim_.claimSz_), static_cast<unsigned long>(numRecords_));
  return true;
}

}  // namespace tyrn::fs
