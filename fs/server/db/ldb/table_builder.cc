#include "fs/server/db/ldb/table_builder.h"

#include "fs/common/check.h"
#include "fs/server/db/ldb/comparator.h"

namespace tyrn::fs {

LDBTableBuilder::LDBTableBuilder(uint32_t blockSize) : blockSize_(blockSize) {
  idxFiov_.Init(kChunkSize);
  dataFiov_.Init(kChunkSize);
  idxBlock_.InitBlockBuilder(&idxFiov_);
  dataBlock_.InitBlockBuilder(&dataFiov_);
}

void LDBTableBuilder::AddPendingIndexEntry() {
  std::string handle;
  pendingHandle_.EncodeTo(&handle);
  idxBlock_.Add(lastKey_, handle);
  pending_index_entry = false;
}

void LDBTableBuilder::Add(std::string_view key, std::string_view value) {
  TYRN_CHECK(!finished_);
  if (pending_index_entry) {
    FindShortestSeparator(&lastKey_, key);
    AddPendingIndexEntry();
  }
  lastKey_.assign(key.data(), key.size());
  numEntries_++;
  dataBlock_.Add(key, value);
  if (dataBlock_.CurrentSizeEstimate() >= blockSize_ &&
      dataBlock_.NumEntries() >= kMinBlockKeyEntries) {
    MoveToNextBlock();
  }
}

void LDBTableBuilder::MoveToNextBlock() {
  if (dataBlock_.IsEmpty()) return;
  dataBlock_.Finish(&pendingHandle_);
  dataBlock_.InitBlockBuilder(&dataFiov_);
  pending_index_entry = true;
}

uint32_t LDBTableBuilder::Finish() {
  TYRN_CHECK(!finished_);
  MoveToNextBlock();
  if (pending_index_entry) {
    FindShortSuccessor(&lastKey_);
    AddPendingIndexEntry();
  }
  // Servers expect the data area to end with an empty block.
  dataBlock_.Finish(nullptr);
  idxBlock_.Finish(nullptr);
  finished_ = true;
  return IndexSize() + DataSize();
}

}  // namespace tyrn::fs
