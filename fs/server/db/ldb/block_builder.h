// LDBBlockBuilder appends one block of the key-index format to a
// FixedIOVWriter: per entry varint32 shared, varint32 non_shared, varint32
// value length, the key's bytes after the shared prefix, the value; then a
// fixed32 restart offset per restart point and a fixed32 restart count.
// Every fifth entry, from the first, is a restart point stored with its
// whole key (shared 0). Keys must be strictly increasing. A block with no
// entry is 8 bytes: restart offset 0 and count 1.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace tyrn::fs {

class BlockHandle;
class FixedIOVWriter;

class LDBBlockBuilder {
 public:
  static constexpr int kRestartInterval = 5;
  static constexpr uint32_t kLowRestarts = 16;

  // Starts a block at the current end of fiov.
  void InitBlockBuilder(FixedIOVWriter* fiov);
  void Add(std::string_view key, std::string_view value);
  // The bytes the block would take if finished now.
  size_t CurrentSizeEstimate() const;
  bool IsEmpty() const;
  int NumEntries() const { return numEntries_; }
  // Appends the restart array and count; with a handle, stores the block's
  // start offset in the stream and its full size there.
  void Finish(BlockHandle* handle);

 private:
  uint64_t Written() const;

  int counter_ = 0;
  int numEntries_ = 0;
  bool finished_ = false;
  std::string last_key_;
  uint32_t restarts_[kLowRestarts] = {};
  std::unique_ptr<uint32_t[]> sbrkRestarts_;
  uint32_t nRestarts_ = 0;
  uint32_t restartMult_ = 0;
  FixedIOVWriter* fiov_ = nullptr;
  uint32_t curStartOff_ = 0;
  int block_restart_interval_ = kRestartInterval;
};

}  // namespace tyrn::fs
