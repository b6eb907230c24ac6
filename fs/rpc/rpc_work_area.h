// The state of one outgoing call, or of one reply this process sends.
//
// The caller owns the work area (usually embedded in its own record). The
// engine keeps pointers to it from the call's start until its completion has
// been posted; the caller must not reuse it before then. Every field but the
// ones filled by the starting call belongs to the RPC thread.
#pragma once

#include <sys/uio.h>

#include <cstdint>

#include "fs/rpc/dispatch_wa.h"

namespace google::protobuf {
class MessageLite;
}

namespace tyrn::fs {

class RpcBinding;
class RpcCallContext;
class QueryBindingsResponse;

// Called on the RPC thread once a reply's data length is known: may set or
// replace the vectors that receive the data. A non-zero result refuses the
// data: it is drained and the call fails with that result.
using RpcIovSetupCallback = int (*)(void* arg, uint32_t dataLen, int* iovlen, iovec** iov);
// Called on the RPC thread with the reply's message bytes, for callers that
// take replies as bytes rather than as a message object.
using JavaEnvAllocCallback = void (*)(uint32_t len, const uint8_t* bytes, void* arg);

struct RpcWorkArea {
  enum State : uint8_t {
    Invalid = 0,
    WaitingToXmit = 1,
    Xmitting = 2,
    WaitingForReply = 3,
    InDispatch = 4,
    InDataRead = 5,
  };

  struct IovecGroup {
    int startVec = 0;
    int groupLen = 0;  // bytes
    bool canSplice = false;
    bool justSplice = false;  // moved into the splice pipe already
    int numVec = 0;
  };

  static constexpr int TmpAreaLen = 512;
  static constexpr int MaxOutIOV = 32;
  static constexpr int InlineVecs = MaxOutIOV + 1;
  static constexpr int MaxGroupVecs = 1024;

  RpcWorkArea() = default;
  RpcWorkArea(const RpcWorkArea&) = delete;
  RpcWorkArea& operator=(const RpcWorkArea&) = delete;
  ~RpcWorkArea() { FreeBuffers(); }

  // Frees the frame buffer and vector arrays when they were allocated.
  void FreeBuffers();

  WADebugInfo dbgInfo;
  GlobalDispatchWA globalWA;

  uint32_t serverId_ = 0;
  int inIovDataLen = 0;
  bool inIovecPresent = false;
  int err = 0;

  uint32_t callId = 0;
  uint32_t callEpoch = 0;
  RpcCallContext* context = nullptr;
  RpcBinding* callBinding = nullptr;
  int connIdx = -1;  // the connection of callBinding used
  uint64_t seqNo = 0;
  uint16_t programId = 0;
  uint16_t procedureId = 0;
  uint32_t connId = 0;

  const google::protobuf::MessageLite* requestMsg = nullptr;
  google::protobuf::MessageLite* replyMsg = nullptr;
  const uint8_t* serializedMsg = nullptr;
  uint32_t serializedMsgLen = 0;

  CallbackFunc relCB_ = nullptr;
  CallbackFunc doneCB_ = nullptr;
  void* cbarg_ = nullptr;

  int iovlen = 0;
  iovec* iov = nullptr;
  int iovIdx = 0;
  int bytesReadInIov = 0;
  uint32_t moreToRead = 0;

  // Two distinct hooks: a reply-bytes receiver and a reply-data vector
  // supplier. They never share a slot.
  JavaEnvAllocCallback envCB = nullptr;
  void* envCBArg = nullptr;
  RpcIovSetupCallback iovSetupCB = nullptr;
  void* iovSetupCBArg = nullptr;

  uint32_t totalLen = 0;
  int64_t lenToXmit = 0;

  int outIovLen = 0;
  iovec* outIov = nullptr;
  int saveOutIovLen = 0;
  iovec* saveOutIov = nullptr;
  iovec tmpOutIov[InlineVecs] = {};
  iovec tmpSaveOutIov[InlineVecs] = {};
  IovecGroup tmpGroup[InlineVecs] = {};
  IovecGroup saveTmpGroup[InlineVecs] = {};
  IovecGroup* group = nullptr;
  IovecGroup* saveGroup = nullptr;
  int currentGroup = 0;
  int totalGroups = 0;
  int saveTotalGroups = 0;

  uint8_t* sendfileBaseAddr_ = nullptr;
  int sendfileFd_ = -1;

  uint8_t* msg = nullptr;
  uint8_t tmpArea[TmpAreaLen] = {};

  bool firsttimeXmit_ = false;
  bool mustFreeMsg_ = false;
  bool isReply_ = false;
  bool wasRemembered_ = false;
  bool doNotTimeout_ = false;
  bool responseReceived_ = false;
  bool isAuthRequest_ = false;
  bool mustFreeIovs_ = false;
  bool encryptMsg_ = true;

  uint16_t srcCpuQid_ = 0;
  uint8_t iid_ = 0;

  uint32_t hostIp = 0;
  QueryBindingsResponse* queryBindingsMsg = nullptr;

  RpcWorkArea* next_ = nullptr;      // a binding's wait lists
  RpcWorkArea* callNext_ = nullptr;  // the outstanding-calls table
  RpcWorkArea* runningNext_ = nullptr;
  RpcWorkArea* runningPrev_ = nullptr;
  uint64_t timeoutEra_ = 0;
  uint64_t timeoutMillis_ = 0;
  State state_ = Invalid;
};

}  // namespace tyrn::fs
