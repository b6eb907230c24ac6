// The library's one way to serialise and parse messages. The runtime's
// plain calls throw on a missing required field when serialising and print
// to standard error when parsing; these never throw, never print, and report
// a missing required field as failure.
#pragma once

#include <cstddef>
#include <string>

namespace google::protobuf {
class MessageLite;
}

namespace tyrn::fs {

// Appends nothing and returns false when a required field is missing.
bool SerializeMessage(const google::protobuf::MessageLite& msg, std::string* out);
// Writes exactly msg.ByteSizeLong() bytes; false when they don't fit in
// `size` or a required field is missing.
bool SerializeMessageToArray(const google::protobuf::MessageLite& msg, void* out, size_t size);
// False when the bytes don't parse or leave a required field unset.
bool ParseMessage(google::protobuf::MessageLite* msg, const void* data, size_t size);
bool ParseMessage(google::protobuf::MessageLite* msg, const std::string& data);

}  // namespace tyrn::fs
