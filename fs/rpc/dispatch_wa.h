// The dispatcher's vocabulary: the callback type, the queue numbers of one
// dispatcher instance, and the caller-owned work area of one posted or timed
// callback. Included by everything that posts.
#pragma once

#include <cstdint>

namespace tyrn::fs {

// The engine's callback: (argument, error).
using CallbackFunc = void (*)(void* arg, int err);

// Queue numbers of one dispatcher instance. Slot 0 is no queue of its own:
// it is the inbox of posts from threads that own no queue.
enum CpuQid : uint16_t {
  CpuQ_Min = 1,
  CpuQ_Rpc = 1,
  CpuQ_IOMgr1 = 2,
  CpuQ_FS = 3,
  CpuQ_IOMgr = 4,
  CpuQ_DBMain = 5,
  CpuQ_DBHelper1 = 6,
  CpuQ_DBHelper2 = 7,
  CpuQ_DBHelper3 = 8,
  CpuQ_DBFlush1 = 9,
  CpuQ_DBFlush2 = 10,
  CpuQ_DBFlush3 = 11,
  CpuQ_DBFlush4 = 12,
  CpuQ_DBFlush5 = 13,
  CpuQ_DBFlush6 = 14,
  CpuQ_DBFlushMax = 14,
  CpuQ_Compress1 = 15,
  CpuQ_Compress2 = 16,
  CpuQ_Compress3 = 17,
  CpuQ_CompressMax = 17,
  CpuQ_SysCalls = 18,
  CpuQ_SysCalls1 = 19,
  CpuQ_SysCalls2 = 20,
  CpuQ_SysCallsMAX = 20,
  // The source queue recorded for a post that crosses instances.
  CpuQ_ExtInstance = 21,
  CpuQ_Rpc1 = 22,
  CpuQ_Rpc2 = 23,
  CpuQ_Rpc3 = 24,
  CpuQ_Max = 25,
};

inline constexpr int kMaxDispatchInstances = 32;
inline constexpr int kMaxRpcServers = 4;

inline constexpr bool IsRpcQueue(int qid) { return qid == CpuQ_Rpc || qid >= CpuQ_Rpc1; }

// The place in the source that posts a work area; as a default argument it
// names the caller.
struct PostSite {
  static constexpr PostSite Here(const char* file = __builtin_FILE(), int line = __builtin_LINE()) {
    return {file, line};
  }
  const char* file;
  int line;
};

// Where a work area was posted from; kept for whoever inspects a stuck
// work area in a debugger.
struct WADebugInfo {
  bool stackValid : 1 = false;
  bool lockInfoValid : 1 = false;
  int lineno = 0;
  const char* fileName = nullptr;
  void* lockOwner = nullptr;
};

// One posted or timed callback. The caller owns it, normally embedded in its
// own per-call record, and may reuse it once the callback has started; the
// dispatcher never allocates one.
struct GlobalDispatchWA {
  WADebugInfo dbgInfo;
  WADebugInfo childDbgInfo;
  GlobalDispatchWA* next = nullptr;  // link in whichever list holds it
  CallbackFunc cb = nullptr;
  void* arg = nullptr;
  int32_t err = 0;
  uint16_t iid = 0;            // the poster's instance (the target's for a cross-instance post)
  uint16_t qid = 0;            // the poster's queue
  uint64_t dispatchId = 0;     // opaque; readable by the callback as the current dispatch id
  uint64_t dispatchTime = 0;   // timers: due time in dispatcher-clock milliseconds
  uint64_t dispatchAfter = 0;  // timers: the requested delay in milliseconds
};

}  // namespace tyrn::fs
