// The C interface's configuration and topic-partition handles. Arguments
// are checked in a fixed order and the first refusal decides the line.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "fs/client/vardel/cc/api/streams_handles.h"
#include "fs/client/vardel/cc/vardelconfig.h"
#include "fs/client/vardel/cc/vardeltopicfeed.h"
#include "fs/common/export.h"
#include "fs/common/trace/trace.h"
#include "tyrn/streams.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_STREAMS_COMMON_CC);

namespace tyrn::fs {

int RefuseArgument(const char* line) {
  std::fputs(line, stderr);
  return EINVAL;
}

}  // namespace tyrn::fs

using tyrn::fs::DestroyHandle;
using tyrn::fs::FromHandle;
using tyrn::fs::kVardelConfigMagic;
using tyrn::fs::kVardelTopicFeedMagic;
using tyrn::fs::RefuseArgument;
using tyrn::fs::RegisterHandle;
using tyrn::fs::VardelConfig;
using tyrn::fs::VardelTopicFeed;

namespace {

constexpr char kConfigNull[] = "Streams config is NULL\n";
constexpr char kConfigInvalid[] = "Invalid streams_config_t\n";
constexpr char kPartitionNull[] = "Topic partition is NULL\n";
constexpr char kPartitionInvalid[] = "Invalid streams_topic_partition_t\n";
constexpr char kTopicNameNull[] = "Topic name is NULL\n";

}  // namespace

extern "C" {

TYRN_EXPORT int32_t streams_config_create(streams_config_t* config) {
  if (config == nullptr) return RefuseArgument("Config is NULL\n");
  *config = RegisterHandle(new VardelConfig());
  return 0;
}

TYRN_EXPORT int32_t streams_config_destroy(streams_config_t config) {
  return DestroyHandle<VardelConfig>(config, kVardelConfigMagic, kConfigNull, kConfigInvalid);
}

TYRN_EXPORT int32_t streams_config_set(streams_config_t config, const char* param_name,
                                       const char* value) {
  if (config == nullptr) return RefuseArgument(kConfigNull);
  if (param_name == nullptr) return RefuseArgument("Param name is NULL\n");
  if (value == nullptr) return RefuseArgument("Param value is NULL\n");
  auto* c = FromHandle<VardelConfig>(config, kVardelConfigMagic);
  if (c == nullptr) return RefuseArgument(kConfigInvalid);
  return c->SetConfigParam(param_name, value);
}

TYRN_EXPORT int32_t streams_config_print(streams_config_t config) {
  if (config == nullptr) return RefuseArgument(kConfigNull);
  auto* c = FromHandle<VardelConfig>(config, kVardelConfigMagic);
  if (c == nullptr) return RefuseArgument(kConfigInvalid);
  c->Print();
  return 0;
}

TYRN_EXPORT int32_t streams_topic_partition_create(const char* topic_name, int partition_id,
                                                   streams_topic_partition_t* tp) {
  if (topic_name == nullptr) return RefuseArgument(kTopicNameNull);
  if (topic_name[0] == '\0') return RefuseArgument("Topic name has length zero\n");
  if (partition_id < -1) return RefuseArgument("Partition id can not be negative\n");
  if (tp == nullptr) return RefuseArgument("Partition is NULL\n");
  unsigned streamSz = 0;
  unsigned topicSz = 0;
  if (tyrn::fs::CheckFullPathIsValid(topic_name, &streamSz, &topicSz, nullptr) != 0) {
    return RefuseArgument("Topic name is not valid\n");
  }
  *tp =
      RegisterHandle(new VardelTopicFeed(topic_name, streamSz, topicSz, partition_id, true, true));
  return 0;
}

TYRN_EXPORT int32_t streams_topic_partition_destroy(streams_topic_partition_t tp) {
  return DestroyHandle<VardelTopicFeed>(tp, kVardelTopicFeedMagic, kPartitionNull,
                                        kPartitionInvalid);
}

TYRN_EXPORT int32_t streams_topic_partition_get_topic_name(const streams_topic_partition_t tp,
                                                           char** topic_name) {
  if (tp == nullptr) return RefuseArgument(kPartitionNull);
  if (topic_name == nullptr) return RefuseArgument(kTopicNameNull);
  auto* feed = FromHandle<VardelTopicFeed>(tp, kVardelTopicFeedMagic);
  if (feed == nullptr) return RefuseArgument(kPartitionInvalid);
  *topic_name = const_cast<char*>(feed->streamTopicFullName_.data());
  return 0;
}

TYRN_EXPORT int32_t streams_topic_partition_get_partition_id(const streams_topic_partition_t tp,
                                                             int* partition_id) {
  if (tp == nullptr) return RefuseArgument(kPartitionNull);
  if (partition_id == nullptr) return RefuseArgument("Partition id is NULL\n");
  auto* feed = FromHandle<VardelTopicFeed>(tp, kVardelTopicFeedMagic);
  if (feed == nullptr) return RefuseArgument(kPartitionInvalid);
  *partition_id = feed->topicFeedID_;
  return 0;
}

}  // extern "C"
