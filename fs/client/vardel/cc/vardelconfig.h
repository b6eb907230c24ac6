// The configuration of one streams object (producer, consumer or topic
// administration), set key by key from text. Key names are those of the
// configuration defaults record, spelt exactly. A record is built by one
// thread before a streams object copies it; the copy is read-only.
#pragma once

#include <cstdint>
#include <string>

#include "fs/client/vardel/cc/vardel_magic.h"
#include "fs/common/held_memory.h"

namespace tyrn::fs {

enum AutoResetOffset {
  RESET_NONE = 0,
  RESET_LATEST_OFFSET = 1,
  RESET_EARLIEST_OFFSET = 2,
};

class VardelConfig : public VardelMagic, public HeldMemory {
 public:
  static constexpr int kMinRpcTimout = 30;

  VardelConfig();
  // Copies every field and computes the unknown-topic scan interval again.
  VardelConfig(const VardelConfig& other);
  VardelConfig& operator=(const VardelConfig& other);
  ~VardelConfig() override = default;

  // 0, or EINVAL with one line on standard error (none for a value that
  // is not a number or a boolean); a refusal leaves the record as it was.
  int SetConfigParam(const char* name, const char* value);
  // Writes the record to standard output.
  void Print() const;

  static int GetInt32(const char* value, int* out);
  static int GetInt64(const char* value, int64_t* out);
  static int GetBool(const char* value, bool* out);

  std::string clientId_;
  int32_t rpcTimeout_ = 300;
  bool hardMount_ = true;
  bool parallelFlushersPerPartition_ = true;
  int64_t bufferMaxSize_ = 33554432;
  int64_t bufferMaxMillis_ = 3000;
  int64_t metadataMaxAgeMillis_ = 300000;
  std::string producerDefaultStreamName_;
  std::string groupId_;
  bool autoCommitEnabled_ = true;
  int64_t autoCommitIntervalMS_ = 1000;
  int32_t fetchMsgMaxBytesPerPartition_ = 1048576;
  int32_t fetchMinBytes_ = 1;
  int32_t fetchMaxWaitMs_ = 500;
  AutoResetOffset autoOffsetReset_ = RESET_LATEST_OFFSET;
  std::string consumerDefaultStreamName_;
  // Period of the consumer's scan for subscribed topics it does not know
  // yet: max(metadataMaxAgeMillis_ / 10, 10000) ms, never set directly.
  int64_t unknownTopicsScanInterval_ = 30000;
  bool zeroOffsetOnEof_ = true;

 private:
  static int64_t ScanIntervalFor(int64_t metadataMaxAge);
};

}  // namespace tyrn::fs
