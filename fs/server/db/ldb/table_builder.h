// LDBTableBuilder builds a spill's key index in one pass over keys in
// strictly increasing order: data blocks of about blockSize bytes (a block
// closes only once it holds 10 entries), each followed in the data area by
// the next, then an 8-byte empty block that no handle refers to; and an
// index block whose entry per data block has a key not below any key of the
// block and below every key of the next, and the block's handle, counted
// from the start of the data area. The index block comes first in the file.
//
// Finish() is called once, and nothing is added after it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "fs/server/common/fixed_iov_writer.h"
#include "fs/server/db/ldb/block_builder.h"
#include "fs/server/db/ldb/format.h"

namespace tyrn::fs {

class LDBTableBuilder {
 public:
  static constexpr int kMinBlockKeyEntries = 10;
  static constexpr uint32_t kChunkSize = 8192;

  explicit LDBTableBuilder(uint32_t blockSize);
  LDBTableBuilder(const LDBTableBuilder&) = delete;
  LDBTableBuilder& operator=(const LDBTableBuilder&) = delete;

  void Add(std::string_view key, std::string_view value);
  // The index block's size plus the data area's.
  uint32_t Finish();
  uint32_t NumEntries() const { return numEntries_; }

  FixedIOVWriter* idxFiov() { return &idxFiov_; }
  FixedIOVWriter* dataFiov() { return &dataFiov_; }
  uint32_t IndexSize() const { return static_cast<uint32_t>(idxFiov_.CurrentOffset()); }
  uint32_t DataSize() const { return static_cast<uint32_t>(dataFiov_.CurrentOffset()); }

 private:
  void AddPendingIndexEntry();
  void MoveToNextBlock();

  uint32_t numEntries_ = 0;
  uint32_t blockSize_;
  std::string lastKey_;
  BlockHandle pendingHandle_;
  LDBBlockBuilder dataBlock_;
  LDBBlockBuilder idxBlock_;
  FixedIOVWriter idxFiov_;
  FixedIOVWriter dataFiov_;
  bool pending_index_entry = false;
  bool finished_ = false;
};

}  // namespace tyrn::fs
