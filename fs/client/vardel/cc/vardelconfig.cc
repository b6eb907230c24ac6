#include "fs/client/vardel/cc/vardelconfig.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>

#include "fs/proto/stream_server.pb.h"

namespace tyrn::fs {

namespace {

constexpr size_t kMaxInt32Digits = 10;
constexpr size_t kMaxInt64Digits = 19;
constexpr int64_t kMinScanIntervalMs = 10000;
// Printed strings are cut to this many characters.
constexpr int kPrintedStringLen = 63;

// Accumulates the decimal digits of `value` (all of them must be digits).
bool Digits(const char* value, uint64_t* out) {
  uint64_t v = 0;
  for (const char* p = value; *p != '\0'; p++) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + static_cast<uint64_t>(*p - '0');
  }
  *out = v;
  return true;
}

const char* ResetText(AutoResetOffset r) {
  switch (r) {
    case RESET_LATEST_OFFSET:
      return "latest";
    case RESET_EARLIEST_OFFSET:
      return "earliest";
    case RESET_NONE:
      return "none";
  }
  return "invalid";
}

void PrintString(const std::string& key, const std::string& v) {
  if (v.empty()) {
    std::printf("%s: \t(null)\n", key.c_str());
  } else {
    std::printf("%s: \t%.*s\n", key.c_str(), kPrintedStringLen, v.c_str());
  }
}

void PrintBool(const std::string& key, bool v) {
  std::printf("%s: \t%s\n", key.c_str(), v ? "true" : "false");
}

void PrintLong(const std::string& key, long long v) { std::printf("%s: \t%lld\n", key.c_str(), v); }

}  // namespace

VardelConfig::VardelConfig() : VardelMagic(kVardelConfigMagic) {}

VardelConfig::VardelConfig(const VardelConfig& other) : VardelMagic(kVardelConfigMagic) {
  *this = other;
}

VardelConfig& VardelConfig::operator=(const VardelConfig& other) {
  if (this == &other) return *this;
  clientId_ = other.clientId_;
  rpcTimeout_ = other.rpcTimeout_;
  hardMount_ = other.hardMount_;
  parallelFlushersPerPartition_ = other.parallelFlushersPerPartition_;
  bufferMaxSize_ = other.bufferMaxSize_;
  bufferMaxMillis_ = other.bufferMaxMillis_;
  metadataMaxAgeMillis_ = other.metadataMaxAgeMillis_;
  producerDefaultStreamName_ = other.producerDefaultStreamName_;
  groupId_ = other.groupId_;
  autoCommitEnabled_ = other.autoCommitEnabled_;
  autoCommitIntervalMS_ = other.autoCommitIntervalMS_;
  fetchMsgMaxBytesPerPartition_ = other.fetchMsgMaxBytesPerPartition_;
  fetchMinBytes_ = other.fetchMinBytes_;
  fetchMaxWaitMs_ = other.fetchMaxWaitMs_;
  autoOffsetReset_ = other.autoOffsetReset_;
  consumerDefaultStreamName_ = other.consumerDefaultStreamName_;
  unknownTopicsScanInterval_ = ScanIntervalFor(metadataMaxAgeMillis_);
  zeroOffsetOnEof_ = other.zeroOffsetOnEof_;
  return *this;
}

int64_t VardelConfig::ScanIntervalFor(int64_t metadataMaxAge) {
  const int64_t tenth = metadataMaxAge / 10;
  return tenth > kMinScanIntervalMs ? tenth : kMinScanIntervalMs;
}

int VardelConfig::GetInt32(const char* value, int* out) {
  if (std::strlen(value) > kMaxInt32Digits) {
    std::fprintf(stderr, "VardelConfig::GetInt32 %s cannot be an int\n", value);
    return EINVAL;
  }
  uint64_t v = 0;
  if (!Digits(value, &v)) return EINVAL;
  if (v > static_cast<uint64_t>(std::numeric_limits<int32_t>::max())) return EINVAL;
  *out = static_cast<int>(v);
  return 0;
}

int VardelConfig::GetInt64(const char* value, int64_t* out) {
  if (std::strlen(value) > kMaxInt64Digits) {
    std::fprintf(stderr, "VardelConfig::GetInt64 %s cannot be a long\n", value);
    return EINVAL;
  }
  uint64_t v = 0;
  if (!Digits(value, &v)) return EINVAL;
  if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    std::fprintf(stderr, "VardelConfig::GetInt64 value %s, negative value not allowed\n", value);
    return EINVAL;
  }
  *out = static_cast<int64_t>(v);
  return 0;
}

int VardelConfig::GetBool(const char* value, bool* out) {
  std::string lower(value);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (lower == "true") {
    *out = true;
  } else if (lower == "false") {
    *out = false;
  } else {
    return EINVAL;
  }
  return 0;
}

int VardelConfig::SetConfigParam(const char* name, const char* value) {
  if (name == nullptr || value == nullptr) {
    std::fprintf(stderr, "VardelConfig::SetConfigParam param %s, value %s cannot be NULL\n",
                 name != nullptr ? name : "(null)", value != nullptr ? value : "(null)");
    return EINVAL;
  }
  if (*name == '\0' || *value == '\0') {
    std::fprintf(stderr, "VardelConfig::SetConfigParam param %s, value %s cannot be empty string\n",
                 name, value);
    return EINVAL;
  }
  const VardelConfigDefaults keys;
  const std::string n(name);
  auto setInt64 = [&](int64_t* field) {
    int64_t v = 0;
    int err = GetInt64(value, &v);
    if (err == 0) *field = v;
    return err;
  };
  auto setInt32 = [&](int32_t* field) {
    int v = 0;
    int err = GetInt32(value, &v);
    if (err == 0) *field = v;
    return err;
  };
  auto setBool = [&](bool* field) {
    bool v = false;
    int err = GetBool(value, &v);
    if (err == 0) *field = v;
    return err;
  };
  if (n == keys.clientid()) {
    clientId_ = value;
    return 0;
  }
  if (n == keys.rpctimeout()) {
    int v = 0;
    if (int err = GetInt32(value, &v); err != 0) return err;
    if (v < kMinRpcTimout) {
      std::fprintf(stderr,
                   "VardelConfig::SetConfigParam param %s, invalid value %d, must be atleast %d\n",
                   name, v, kMinRpcTimout);
      return EINVAL;
    }
    rpcTimeout_ = v;
    return 0;
  }
  if (n == keys.hardmount()) return setBool(&hardMount_);
  if (n == keys.parallelflushersperpartition()) return setBool(&parallelFlushersPerPartition_);
  if (n == keys.buffermemory()) return setInt64(&bufferMaxSize_);
  if (n == keys.buffertime()) return setInt64(&bufferMaxMillis_);
  if (n == keys.metadatamaxage()) {
    int err = setInt64(&metadataMaxAgeMillis_);
    if (err == 0) unknownTopicsScanInterval_ = ScanIntervalFor(metadataMaxAgeMillis_);
    return err;
  }
  if (n == keys.producerdefaultstream()) {
    producerDefaultStreamName_ = value;
    return 0;
  }
  if (n == keys.groupid()) {
    groupId_ = value;
    return 0;
  }
  if (n == keys.autocommitenabled()) return setBool(&autoCommitEnabled_);
  if (n == keys.autocommitinterval()) return setInt64(&autoCommitIntervalMS_);
  if (n == keys.fetchmsgmaxbytesperpartition()) return setInt32(&fetchMsgMaxBytesPerPartition_);
  if (n == keys.fetchminbytes()) return setInt32(&fetchMinBytes_);
  if (n == keys.autooffsetreset()) {
    const std::string v(value);
    if (v == "latest") {
      autoOffsetReset_ = RESET_LATEST_OFFSET;
    } else if (v == "earliest") {
      autoOffsetReset_ = RESET_EARLIEST_OFFSET;
    } else if (v == "none") {
      autoOffsetReset_ = RESET_NONE;
    } else {
      std::fprintf(
          stderr, "VardelConfig::SetAutoOffsetReset %s is invalid (latest/earliest/none)\n", value);
      return EINVAL;
    }
    return 0;
  }
  if (n == keys.consumerdefaultstream()) {
    consumerDefaultStreamName_ = value;
    return 0;
  }
  if (n == keys.zerooffsetoneof()) return setBool(&zeroOffsetOnEof_);
  std::fprintf(stderr, "VardelConfig invalid param_name %s (value %s)\n", name, value);
  return EINVAL;
}

void VardelConfig::Print() const {
  const VardelConfigDefaults keys;
  std::printf("***** Printing StreamsConfiguration *****\n");
  PrintString(keys.clientid(), clientId_);
  PrintLong(keys.rpctimeout(), rpcTimeout_);
  PrintBool(keys.hardmount(), hardMount_);
  PrintBool(keys.parallelflushersperpartition(), parallelFlushersPerPartition_);
  PrintLong(keys.buffermemory(), bufferMaxSize_);
  PrintLong(keys.buffertime(), bufferMaxMillis_);
  PrintLong(keys.metadatamaxage(), metadataMaxAgeMillis_);
  PrintString(keys.producerdefaultstream(), producerDefaultStreamName_);
  PrintString(keys.groupid(), groupId_);
  PrintBool(keys.autocommitenabled(), autoCommitEnabled_);
  PrintLong(keys.autocommitinterval(), autoCommitIntervalMS_);
  PrintLong(keys.fetchmsgmaxbytesperpartition(), fetchMsgMaxBytesPerPartition_);
  PrintLong(keys.fetchminbytes(), fetchMinBytes_);
  std::printf("%s: \t%s\n", keys.autooffsetreset().c_str(), ResetText(autoOffsetReset_));
  PrintString(keys.consumerdefaultstream(), consumerDefaultStreamName_);
  std::printf("***** Done printing StreamsConfiguration *****\n");
  std::fflush(stdout);
}

}  // namespace tyrn::fs
