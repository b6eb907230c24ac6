#include "fs/proto/proto_io.h"

#include <google/protobuf/message_lite.h>

#include <climits>

namespace tyrn::fs {

bool SerializeMessage(const google::protobuf::MessageLite& msg, std::string* out) {
  if (!msg.IsInitialized()) return false;
  return msg.AppendPartialToString(out);
}

bool SerializeMessageToArray(const google::protobuf::MessageLite& msg, void* out, size_t size) {
  if (!msg.IsInitialized()) return false;
  size_t need = msg.ByteSizeLong();
  if (need > size || need > INT_MAX) return false;
  return msg.SerializePartialToArray(out, static_cast<int>(need));
}

bool ParseMessage(google::protobuf::MessageLite* msg, const void* data, size_t size) {
  if (size > INT_MAX) return false;
  if (!msg->ParsePartialFromArray(data, static_cast<int>(size))) return false;
  return msg->IsInitialized();
}

bool ParseMessage(google::protobuf::MessageLite* msg, const std::string& data) {
  return ParseMessage(msg, data.data(), data.size());
}

}  // namespace tyrn::fs
