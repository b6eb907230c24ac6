// LDBTableWriter hands a finished key index to the spill file writer as two
// write regions: the index block at the given file offset, then the whole
// data area right after it. Neither may be compressed.
#pragma once

#include <cstdint>

#include "fs/proto/common.pb.h"

namespace tyrn::fs {

class BlockHandle;
class LDBTableBuilder;
struct SpillWriteRegion;

enum LDBTableWriterState { StateGetIndexBlock = 0, StateGetDataBlock = 1 };

class LDBTableWriter {
 public:
  // The builder must be finished and outlive the writer's use. The index
  // block's place in the file is stored in *idxHandle.
  void Init(LDBTableBuilder* tableBuilder, const FidMsg& fid, uint64_t offset,
            BlockHandle* idxHandle);
  // The index block, then the data area with writeDone set.
  void GetNextWriteRegion(SpillWriteRegion* region);
  const char* GetState() const;
  void FreeMem() {}

 private:
  LDBTableBuilder* tableBuilder_ = nullptr;
  LDBTableWriterState state_ = StateGetIndexBlock;
  LDBTableWriterState nextState_ = StateGetIndexBlock;
  uint64_t offset_ = 0;
  FidMsg fid_;
  BlockHandle* idxHandle_ = nullptr;
};

}  // namespace tyrn::fs
