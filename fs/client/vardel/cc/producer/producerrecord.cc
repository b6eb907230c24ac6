#include "fs/client/vardel/cc/producer/producerrecord.h"

#include <cerrno>

#include "fs/client/vardel/cc/producer/producerrecordbatch.h"
#include "fs/client/vardel/cc/vardeltopicfeed.h"
#include "fs/proto/table_rows.pb.h"

namespace tyrn::fs {

BatchOutcome OutcomeOfBatch(const PutResponse* reply, int i, int err) {
  if (err != 0) return {err, -1};
  if (reply == nullptr) return {0, -1};
  if (i >= reply->row_status_size() || i >= reply->vardelseqnum_size()) return {EIO, -1};
  if (reply->row_status(i) != 0) return {reply->row_status(i), -1};
  return {0, reply->vardelseqnum(i)};
}

ProducerRecordCommon::~ProducerRecordCommon() {
  if (claim_.myPool_ != nullptr) claim_.myPool_->ReleaseClaim(&claim_);
}

StringRef ProducerRecordC::topicFullName() { return feed_->normalizedTopicFullName_; }

int ProducerRecordC::topicFeedID() { return feed_->topicFeedID_; }

void ProducerRecordC::DoCallbacks(PutResponse* reply, ProducerRecordBatch* first, int numBatches,
                                  int partition, int err, JNIEnv* /*env*/) {
  ProducerRecordBatch* b = first;
  for (int i = 0; i < numBatches && b != nullptr; i++, b = b->next_) {
    BatchOutcome o = OutcomeOfBatch(reply, i, err);
    for (RecordCallbackCtx* c = b->records_; c != nullptr;) {
      // Read everything first: the callback may destroy or resend the
      // record, whose context this is.
      RecordCallbackCtx* next = c->next_;
      void* ctx = c->ctx_;
      ProducerCallback cb = c->cb_;
      auto* rec = static_cast<ProducerRecordC*>(c->record_);
      rec->claim_ = BufferPoolClaim();
      rec->inUse_ = false;
      if (cb != nullptr) cb(o.err, rec, partition, o.offset, ctx);
      if (o.err == 0) o.offset++;
      c = next;
    }
  }
}

}  // namespace tyrn::fs
