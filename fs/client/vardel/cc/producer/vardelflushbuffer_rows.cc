// A flush's put request: one message row per batch, the rows' bytes back
// to back in one area of the flush's arena, and the request rebuilt from
// the rows still pending when some must go again.
#include <cerrno>
#include <cstring>
#include <span>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/table/table_state.h"
#include "fs/client/fileclient/cc/table/tablet_entry.h"
#include "fs/client/fileclient/cc/tableapi/jsonops_encode.h"
#include "fs/client/vardel/cc/producer/producerrecord.h"
#include "fs/client/vardel/cc/producer/producerrecordbatch.h"
#include "fs/client/vardel/cc/producer/vardelflushbuffer.h"
#include "fs/client/vardel/cc/producer/vardelsendbuffer.h"
#include "fs/client/vardel/cc/vardelclient.h"
#include "fs/common/compress/xor_crc32.h"
#include "fs/common/rowfmt/doc.h"
#include "fs/common/rowfmt/doc_value.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/stream_server.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_VARDEL_FLUSHBUFFER_CC);

namespace tyrn::fs {

namespace {

StringRef Name(const std::string& s) { return StringRef(s.data(), s.size()); }

}  // namespace

void VardelFlushBuffer::AddBytes(const char* bytes, uint32_t len) {
  TRACE(StreamsClient, Debug, "AddBytes: currentSpaceUsed %lu, len %lu, encoderMaxBufferSz_ %lu",
        static_cast<unsigned long>(currentEncoderOffset_ - encoderBuffer_),
        static_cast<unsigned long>(len), static_cast<unsigned long>(encoderMaxBufferSz_));
  std::memcpy(currentEncoderOffset_, bytes, len);
  currentEncoderOffset_ += len;
}

int VardelFlushBuffer::EncodeBatch(ProducerRecordBatch* batch, int i, StringRef* value) {
  const VardelInternalDefaults* d = VardelDefaults();
  TRACE(StreamsClient, Debug, "PreparePut: Json encoding %d-th row out of %d with %d numRecords", i,
        numBatches_, batch->numRecords_);
  rowfmt::Document* root = rowfmt::Document::Alloc(&jsonArena_, true, false);
  if (root == nullptr) {
    TRACE(StreamsProducer, Err, "ERROR: Caller needs to provide a valid json record to encode.");
    return EINVAL;
  }
  auto** msgs = reinterpret_cast<rowfmt::DocValue**>(jsonArena_.AllocateAligned(
      sizeof(rowfmt::DocValue*) * static_cast<size_t>(batch->numRecords_)));
  int n = 0;
  for (RecordCallbackCtx* c = batch->records_; c != nullptr; c = c->next_, n++) {
    TRACE(StreamsClient, Debug, "PreparePut: Adding record %d", n);
    ProducerRecordCommon* rec = c->record_;
    rowfmt::Document* m = rowfmt::Document::Alloc(&jsonArena_, false, false);
    if (rec->keySz() != 0 && !d->fmsgskey().empty()) {
      m->set(Name(d->fmsgskey()), rec->key(), rec->keySz());
    }
    if (!d->fmsgsvalue().empty()) m->set(Name(d->fmsgsvalue()), rec->value(), rec->valueSz());
    rowfmt::DocValue* v = rowfmt::DocValue::Alloc(&jsonArena_);
    v->SetDocument(m);
    msgs[n] = v;
  }
  if (!d->fmsgslist().empty()) root->setArray(Name(d->fmsgslist()), msgs, n);
  if (!d->fmsgscount().empty()) root->set(Name(d->fmsgscount()), static_cast<signed char>(n));
  if (!d->fmsgsprod().empty()) {
    StringRef client = Name(sendBuffer_->config().clientId_);
    root->set(Name(d->fmsgsprod()), client);
  }
  TRACE(StreamsClient, Debug,
        "PreparePut: current batch %d out of numBatches %d, size %lu, numRecords %d", i,
        numBatches_, static_cast<unsigned long>(batch->claim_.claimSz_), n);
  std::vector<PerCFRowCol> parts;
  if (int err = EncodeJsonDocument(sinfo_->inode_, fenclient_, &jsonArena_, root, &parts)) {
    TRACE(StreamsClient, Err,
          "Error %d during encoding row %d out of %d, cfRowCosl %p, numCfRowCols %d", err, i,
          numBatches_, static_cast<void*>(parts.data()), static_cast<int>(parts.size()));
    return err;
  }
  // A message row is one value of the messages family; a stream whose
  // paths spread it over several families, or none, cannot hold it.
  if (parts.size() != 1 || parts[0].cfid != messageFamilyId_) {
    TRACE(StreamsClient, Err,
          "Error %d during encoding row %d out of %d, cfRowCosl %p, numCfRowCols %d", EINVAL, i,
          numBatches_, static_cast<void*>(parts.data()), static_cast<int>(parts.size()));
    return EINVAL;
  }
  *value = parts[0].cfRowCol;
  TRACE(StreamsClient, Debug,
        "PreparePut: current batch %d out of numBatches %d, size %lu, jsonEncodedSize %lu, "
        "numRecords %d",
        i, numBatches_, static_cast<unsigned long>(batch->claim_.claimSz_),
        static_cast<unsigned long>(value->size()), n);
  return 0;
}

int VardelFlushBuffer::PreparePut() {
  putReq_.Clear();
  *putReq_.mutable_tablet() = tablet_->fid_;
  putReq_.set_schemaversion(TableStateOf(sinfo_->inode_)->schemaVersion());
  *putReq_.mutable_creds() = creds_;
  TRACE(StreamsClient, Debug, "PreparePut: creating %d rows", numBatches_);
  std::vector<StringRef> values(static_cast<size_t>(numBatches_));
  uint64_t area = 0;
  int i = 0;
  for (ProducerRecordBatch* b = head_; b != nullptr; b = b->next_, i++) {
    if (int err = EncodeBatch(b, i, &values[static_cast<size_t>(i)])) return err;
    area += values[static_cast<size_t>(i)].size() + rowKey_.size() + 1;
  }
  if (area > UINT32_MAX) return EINVAL;
  encoderMaxBufferSz_ = static_cast<uint32_t>(area);
  encoderBuffer_ = (jsonArena_.Allocate(encoderMaxBufferSz_));
  currentEncoderOffset_ = encoderBuffer_;
  iovs_ = reinterpret_cast<iovec*>(
      jsonArena_.AllocateAligned(sizeof(iovec) * static_cast<size_t>(numBatches_)));
  iovCnt_ = numBatches_;
  for (size_t r = 0; r < values.size(); r++) {
    CompressedRow* row = putReq_.add_compressedrows();
    char* start = currentEncoderOffset_;
    const auto keyLen = static_cast<uint32_t>(rowKey_.size());
    const auto valueLen = static_cast<uint32_t>(values[r].size());
    AddBytes(rowKey_.data(), keyLen);
    row->set_compressedkeylength(keyLen);
    FamilyValueIndex* family = row->add_families();
    family->set_id(messageFamilyId_);
    AddBytes(values[r].data(), valueLen);
    family->set_length(valueLen);
    row->set_payloadlength(keyLen + valueLen);
    row->set_crc(XorCrc32::Compute(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(start), keyLen + valueLen)));
    iovs_[r] = {start, keyLen + valueLen};
    sentRows_.push_back(r);
    sentIovs_.push_back(iovs_[r]);
  }
  TRACE(StreamsClient, Debug, "PreparePut: Done");
  return 0;
}

void VardelFlushBuffer::RebuildRequest() {
  if (rows_.empty()) rows_.assign(putReq_.compressedrows().begin(), putReq_.compressedrows().end());
  putReq_.clear_compressedrows();
  sentIovs_.clear();
  for (size_t r : sentRows_) {
    *putReq_.add_compressedrows() = rows_[r];
    sentIovs_.push_back(iovs_[r]);
  }
}

}  // namespace tyrn::fs
