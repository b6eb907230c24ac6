// One message fetch of the stream server in flight: what its reply's data
// hook and its ending need, kept by the caller from the start of the call
// until FenClient::FinishMessageFetch.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <memory>

namespace tyrn::fs {

class IovArray;
class MessageFetchResponse;
class RpcBinding;
struct RpcThrWorkArea;

struct MessageFetchCall {
  MessageFetchResponse* resp = nullptr;
  IovArray* iovArray = nullptr;
  RpcBinding* binding = nullptr;
  // The engine's call; null when none was started, and `err` then tells
  // why.
  RpcThrWorkArea* rpc = nullptr;
  int err = 0;
  int64_t startMicros = 0;
  // The reply's data: where a sealed area lands, and its sizes.
  iovec iov{nullptr, 0};
  std::unique_ptr<uint8_t[]> encryptedBuffer;
  int encryptedLen = 0;
  int unencryptedLen = 0;
  bool called = false;  // the data hook ran
};

}  // namespace tyrn::fs
