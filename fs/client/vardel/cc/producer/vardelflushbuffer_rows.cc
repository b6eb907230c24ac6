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
#include "fs/client/vardel/cc/producer/message_row.h"
#include "fs/client/vardel/cc/producer/producerrecord.h"
#include "fs/client/vardel/cc/producer/producerrecordbatch.h"
#include "fs/client/vardel/cc/producer/vardelflushbuffer.h"
#include "fs/client/vardel/cc/producer/vardelsendbuffer.h"
#include "fs/client/vardel/cc/vardelclient.h"
#include "fs/common/compress/compression_type.h"
#include "fs/common/compress/xor_crc32.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/stream_server.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_VARDEL_FLUSHBUFFER_CC);

namespace tyrn::fs {

void VardelFlushBuffer::AddBytes(const char* bytes, uint32_t len) {
  TRACE(StreamsClient, Debug, "AddBytes: currentSpaceUsed %lu, len %lu, encoderMaxBufferSz_ %lu",
        static_cast<unsigned long>(currentEncoderOffset_ - encoderBuffer_),
        static_cast<unsigned long>(len), static_cast<unsigned long>(encoderMaxBufferSz_));
  std::memcpy(currentEncoderOffset_, bytes, len);
  currentEncoderOffset_ += len;
}

int VardelFlushBuffer::EncodeBatch(ProducerRecordBatch* batch, int i, StringRef* value) {
  TRACE(StreamsClient, Debug, "PreparePut: Json encoding %d-th row out of %d with %d numRecords", i,
        numBatches_, batch->numRecords_);
  rowfmt::Document* root = BuildMessageDocument(*VardelDefaults(), batch->records_,
                                                static_cast<uint32_t>(batch->numRecords_),
                                                sendBuffer_->config().clientId_, &jsonArena_);
  if (root == nullptr) {
    TRACE(StreamsProducer, Err, "ERROR: Caller needs to provide a valid json record to encode.");
    return EINVAL;
  }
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
  return 0;
}

bool VardelFlushBuffer::WritesRowsStraight(uint32_t* compression) {
  const MessageRowWriter& writer = MessageRowWriter::ForProcess();
  if (!writer.usable()) return false;
  std::vector<JsonFamily> families;
  if (JsonFamiliesOf(sinfo_->inode_, fenclient_, &families) != 0) return false;
  bool messages = false;
  for (const JsonFamily& f : families) {
    if (static_cast<int32_t>(f.id) == messageFamilyId_) {
      // The whole row must be the messages family's, as its root.
      if (!f.path.empty()) return false;
      messages = true;
      *compression = f.compression;
      continue;
    }
    // Another family that would take a field of the row, or the root.
    const std::string_view first = std::string_view(f.path).substr(0, f.path.find_first_of(".["));
    if (first.empty() || first.front() == '`' || writer.RootHasField(first)) return false;
  }
  return messages;
}

void VardelFlushBuffer::SizeListsSideBySide(const MessageRowWriter& writer,
                                            std::vector<uint64_t>* lists) {
  if (!writer.HasList()) return;
  std::vector<MessageRowWriter::ListSizer> sizers;
  std::vector<const RecordCallbackCtx*> at;
  sizers.reserve(static_cast<size_t>(numBatches_));
  for (ProducerRecordBatch* b = head_; b != nullptr; b = b->next_) {
    sizers.emplace_back(static_cast<uint32_t>(b->numRecords_));
    at.push_back(b->records_);
  }
  for (bool more = true; more;) {
    more = false;
    for (size_t r = 0; r < at.size(); r++) {
      if (at[r] == nullptr) continue;
      writer.AddMessage(&sizers[r], at[r]);
      at[r] = at[r]->next_;
      more = true;
    }
  }
  for (size_t r = 0; r < sizers.size(); r++) (*lists)[r] = sizers[r].size;
}

int VardelFlushBuffer::PreparePut() {
  putReq_.Clear();
  *putReq_.mutable_tablet() = tablet_->fid_;
  putReq_.set_schemaversion(TableStateOf(sinfo_->inode_)->schemaVersion());
  *putReq_.mutable_creds() = creds_;
  TRACE(StreamsClient, Debug, "PreparePut: creating %d rows", numBatches_);
  const MessageRowWriter& writer = MessageRowWriter::ForProcess();
  const std::string_view client = sendBuffer_->config().clientId_;
  uint32_t compression = 0;
  const bool straight = WritesRowsStraight(&compression);
  // Uncompressed rows written straight go into the put's area below; the
  // others are encoded first and copied.
  const bool intoArea = straight && compression == CompressionType::OFF;
  std::vector<StringRef> values(static_cast<size_t>(numBatches_));
  std::vector<uint64_t> sizes(static_cast<size_t>(numBatches_));
  std::vector<uint64_t> lists(static_cast<size_t>(numBatches_));
  if (intoArea) SizeListsSideBySide(writer, &lists);
  uint64_t area = 0;
  int i = 0;
  for (ProducerRecordBatch* b = head_; b != nullptr; b = b->next_, i++) {
    const auto r = static_cast<size_t>(i);
    const auto n = static_cast<uint32_t>(b->numRecords_);
    if (intoArea) {
      sizes[r] = writer.RowSize(lists[r], client);
    } else if (straight) {
      values[r] = writer.Encode(b->records_, n, client, compression, &jsonArena_);
      // A row holds its root's header at least.
      if (values[r].empty()) return ENOMEM;
      sizes[r] = values[r].size();
    } else {
      if (int err = EncodeBatch(b, i, &values[r])) return err;
      sizes[r] = values[r].size();
    }
    if (sizes[r] > UINT32_MAX) return EINVAL;
    area += sizes[r] + rowKey_.size() + 1;
  }
  if (area > UINT32_MAX) return EINVAL;
  encoderMaxBufferSz_ = static_cast<uint32_t>(area);
  encoderBuffer_ = (jsonArena_.Allocate(encoderMaxBufferSz_));
  currentEncoderOffset_ = encoderBuffer_;
  iovs_ = reinterpret_cast<iovec*>(
      jsonArena_.AllocateAligned(sizeof(iovec) * static_cast<size_t>(numBatches_)));
  iovCnt_ = numBatches_;
  i = 0;
  for (ProducerRecordBatch* b = head_; b != nullptr; b = b->next_, i++) {
    const auto r = static_cast<size_t>(i);
    CompressedRow* row = putReq_.add_compressedrows();
    char* start = currentEncoderOffset_;
    const auto keyLen = static_cast<uint32_t>(rowKey_.size());
    const auto valueLen = static_cast<uint32_t>(sizes[r]);
    AddBytes(rowKey_.data(), keyLen);
    row->set_compressedkeylength(keyLen);
    FamilyValueIndex* family = row->add_families();
    family->set_id(messageFamilyId_);
    if (intoArea) {
      writer.WriteSized(b->records_, static_cast<uint32_t>(b->numRecords_), client, lists[r],
                        currentEncoderOffset_);
      currentEncoderOffset_ += valueLen;
    } else {
      AddBytes(values[r].data(), valueLen);
    }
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
