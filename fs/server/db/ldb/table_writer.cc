#include "fs/server/db/ldb/table_writer.h"

#include "fs/common/trace/trace.h"
#include "fs/server/db/ldb/format.h"
#include "fs/server/db/ldb/table_builder.h"
#include "fs/server/db/ldb/write_region.h"

TYRN_TRACE_FILE(::tyrn::fs::FileId::FS_SERVER_DB_LDB_TABLEWRITER_CC);

namespace tyrn::fs {

void LDBTableWriter::Init(LDBTableBuilder* tableBuilder, const FidMsg& fid, uint64_t offset,
                          BlockHandle* idxHandle) {
  tableBuilder_ = tableBuilder;
  fid_ = fid;
  offset_ = offset;
  idxHandle_ = idxHandle;
  state_ = nextState_ = StateGetIndexBlock;
}

void LDBTableWriter::GetNextWriteRegion(SpillWriteRegion* region) {
  state_ = nextState_;
  region->Clear();
  region->offset = offset_;
  region->markCompressFailed = true;
  FixedIOVWriter* fiov;
  if (state_ == StateGetIndexBlock) {
    uint32_t size = tableBuilder_->IndexSize();
    idxHandle_->set_offset(static_cast<uint32_t>(offset_));
    idxHandle_->set_size(size);
    fiov = tableBuilder_->idxFiov();
    region->len = size;
    offset_ += size;
    nextState_ = StateGetDataBlock;
    TRACE(Global, Debug, "Write Idx Block handle on %u.%u.%u as %u-%u", fid_.cid(), fid_.cinum(),
          fid_.uniq(), idxHandle_->offset(), idxHandle_->size());
  } else {
    fiov = tableBuilder_->dataFiov();
    region->len = tableBuilder_->DataSize();
    region->writeDone = true;
    TRACE(Global, Debug, "Write Data Block handle on %u.%u.%u as %u-%u", fid_.cid(), fid_.cinum(),
          fid_.uniq(), static_cast<uint32_t>(offset_), region->len);
  }
  region->iovs = fiov->vecs();
  region->numIov = static_cast<uint32_t>(fiov->NumVecs());
}

const char* LDBTableWriter::GetState() const {
  switch (state_) {
    case StateGetIndexBlock:
      return "StateGetIndexBlock";
    case StateGetDataBlock:
      return "StateGetDataBlock";
  }
  return "Invalid";
}

}  // namespace tyrn::fs
