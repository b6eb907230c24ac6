#include "fs/server/db/ldb/block_builder.h"

#include <algorithm>

#include "fs/common/check.h"
#include "fs/server/common/coding.h"
#include "fs/server/common/fixed_iov_writer.h"
#include "fs/server/db/ldb/comparator.h"
#include "fs/server/db/ldb/format.h"

namespace tyrn::fs {

void LDBBlockBuilder::InitBlockBuilder(FixedIOVWriter* fiov) {
  fiov_ = fiov;
  curStartOff_ = static_cast<uint32_t>(fiov->CurrentOffset());
  last_key_.clear();
  sbrkRestarts_.reset();
  restarts_[0] = 0;
  nRestarts_ = 1;
  restartMult_ = 1;
  counter_ = 0;
  numEntries_ = 0;
  finished_ = false;
}

uint64_t LDBBlockBuilder::Written() const { return fiov_->CurrentOffset() - curStartOff_; }

void LDBBlockBuilder::Add(std::string_view key, std::string_view value) {
  TYRN_CHECK(!finished_);
  TYRN_CHECK(counter_ <= block_restart_interval_);
  TYRN_CHECK(numEntries_ == 0 || Compare(key, last_key_) > 0);
  size_t shared = 0;
  if (counter_ < block_restart_interval_) {
    size_t n = std::min(last_key_.size(), key.size());
    while (shared < n && last_key_[shared] == key[shared]) shared++;
  } else {
    if (nRestarts_ == restartMult_ * kLowRestarts) {
      auto grown = std::make_unique<uint32_t[]>((restartMult_ + 1) * kLowRestarts);
      const uint32_t* cur = sbrkRestarts_ ? sbrkRestarts_.get() : restarts_;
      std::copy(cur, cur + nRestarts_, grown.get());
      sbrkRestarts_ = std::move(grown);
      restartMult_++;
    }
    uint32_t* restarts = sbrkRestarts_ ? sbrkRestarts_.get() : restarts_;
    restarts[nRestarts_++] = static_cast<uint32_t>(Written());
    counter_ = 0;
  }
  char head[3 * kMaxVarint32Bytes];
  char* p = EncodeVarint32(head, static_cast<uint32_t>(shared));
  p = EncodeVarint32(p, static_cast<uint32_t>(key.size() - shared));
  p = EncodeVarint32(p, static_cast<uint32_t>(value.size()));
  fiov_->CopyIn(head, p - head);
  fiov_->CopyIn(key.data() + shared, key.size() - shared);
  fiov_->CopyIn(value.data(), value.size());
  last_key_.assign(key.data(), key.size());
  counter_++;
  numEntries_++;
}

size_t LDBBlockBuilder::CurrentSizeEstimate() const { return Written() + 4 * nRestarts_ + 4; }

bool LDBBlockBuilder::IsEmpty() const { return Written() == 0; }

void LDBBlockBuilder::Finish(BlockHandle* handle) {
  const uint32_t* restarts = sbrkRestarts_ ? sbrkRestarts_.get() : restarts_;
  for (uint32_t i = 0; i < nRestarts_; i++) PutFixed32(fiov_, restarts[i]);
  PutFixed32(fiov_, nRestarts_);
  if (handle != nullptr) {
    handle->set_offset(curStartOff_);
    handle->set_size(static_cast<uint32_t>(Written()));
  }
  sbrkRestarts_.reset();
  finished_ = true;
}

}  // namespace tyrn::fs
