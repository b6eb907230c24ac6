// The process trace object. Every component writes its diagnostics through
// GT, the one GTrace of the process, usually with the TRACE macro of
// trace.h. A GTrace owns one buffer (GTraceSingleThread, trace_buffer.h), or
// one per dispatch queue of each dispatch instance, the current level of
// every module, the level-control segment through which an outside tool
// changes those levels, and the flusher thread that applies such changes and
// writes buffered entries out every minute.
//
// InitGT makes GT once, under the caller's start-up mutex. Until then
// nothing is traced. The object lives until the process ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "fs/common/trace/file_ids.h"
#include "fs/common/trace/trace_args.h"
#include "fs/common/trace/trace_ids.h"

namespace tyrn::fs {

class GTraceSingleThread;
struct debuglevel_t;

// Completion of a level change: (argument, 0 or a negated error).
using TraceCallback = void (*)(void* arg, int err);

class GTrace {
 public:
  static constexpr int kMaxInstances = 32;
  static constexpr int kBufferSize = 0x200000;  // the process object's 2 MiB
  static constexpr uint32_t kMaxLogSizeMiB = 1024;
  static constexpr uint32_t kDefaultMaxStrLen = 64;
  static constexpr int64_t kFlushIntervalMicros = 60'000'000;

  // Levels start at each module's default; no buffer, segment or thread yet.
  GTrace();
  // Stops and joins the flusher and detaches the control segment. The
  // process object is never destroyed; tests destroy their own objects.
  ~GTrace();
  GTrace(const GTrace&) = delete;
  GTrace& operator=(const GTrace&) = delete;

  // Sets up the buffers: one for the process when thrCount is 1, else
  // thrCount buffers for dispatch instance iid, each with the log file
  // "<logFile>-<i>". With isFileClient also locking, the control segment and
  // the flusher thread. Returns 0 or an error number (22 for a bad size,
  // slot size, instance or log file). On failure nothing is left behind.
  int Initialize(uint32_t size, uint8_t mode, bool isFileClient, const char* logFile,
                 uint32_t maxLogSize, uint8_t thrCount, uint8_t iid, uint32_t maxstrlen);

  // True when an entry of this module and level is recorded. Modules above
  // 77 record only FATAL entries.
  bool Passes(unsigned module, unsigned level) const {
    unsigned threshold =
        module < Module::Total ? traceLevel[module].load(std::memory_order_relaxed) & 0xFF : 0;
    return level <= threshold;
  }

  // The trace call: records one entry when the level passes. Strings are
  // copied at the call; `fmt` is kept by its address and must live as long
  // as the process (a literal). ERROR and FATAL entries are written out at
  // once with every entry buffered before them.
  template <class... Args>
  void Gtrace(uint16_t fileId, uint16_t line, uint8_t module, uint8_t level, uint64_t uid,
              const char* fmt, const Args&... args) {
    constexpr uint8_t pattern = TracePatternOf<Args...>();
    static_assert(pattern != kBadTraceShape,
                  "trace arguments: at most 16 numbers, with one or two strings before or after "
                  "them, or three or four strings alone");
    if (!Passes(module, level)) return;
    const TraceArg captured[sizeof...(Args) + 1] = {CaptureTraceArg(args)...};
    Record(fileId, line, module, level, uid, fmt, pattern, captured, sizeof...(Args));
  }

  // The calling thread's buffer.
  GTraceSingleThread* GetMyGT();
  // Buffer i of dispatch instance iid, or null.
  GTraceSingleThread* Buffer(int iid, int i);

  // Sets one module's level; answers through cb with 0, or -22 for a module
  // outside 0-77 or a level above 4.
  void SetTraceLevel(int module, int level, TraceCallback cb, void* cbarg);
  // Applies the control segment's requests now, as one flusher round does.
  void ServiceControlSegment();
  // Dumps every buffer once, taking each buffer's lock.
  void DumpAll();

  // Completed flusher rounds; a test waits for one after advancing its clock.
  uint64_t flusherRounds() const;
  void WaitForFlusherRounds(uint64_t n);

  static bool debugTraceEnabled() { return debugTraceEnabled_.load(std::memory_order_relaxed); }
  static void clearDebugTraceEnabled() { debugTraceEnabled_.store(false); }

  GTraceSingleThread* GTArray[kMaxInstances] = {};
  uint8_t thrCount_ = 1;
  uint8_t numInstances_ = 1;
  std::atomic<bool> shutdown_{false};
  debuglevel_t* debugShm = nullptr;
  // Current level of each module; only the low 8 bits are compared. Read
  // without a lock; one 32-bit store changes a level.
  std::atomic<int32_t> traceLevel[Module::Total];
  int32_t shmid = -1;

 private:
  struct Flusher;

  void Record(uint16_t fileId, uint16_t line, uint8_t module, uint8_t level, uint64_t uid,
              const char* fmt, uint8_t pattern, const TraceArg* args, size_t count);
  int InitializeBuffers(uint32_t size, uint8_t mode, bool isFileClient, const char* logFile,
                        uint32_t maxLogSize, uint8_t iid, uint32_t maxstrlen);
  void CreateControlSegment();
  void ReleaseControlSegment();
  // When no thread can be started, the object goes on without flusher and
  // without control segment.
  void StartFlusher();
  void StopFlusher();
  void FlusherThread();

  static std::atomic<bool> debugTraceEnabled_;

  std::unique_ptr<GTraceSingleThread> gtSingleObj_;
  std::unique_ptr<GTraceSingleThread[]> instanceBufs_[kMaxInstances];
  std::unique_ptr<Flusher> flusher_;
};

// The process trace object; null until InitGT.
extern GTrace* GT;

// Makes the process trace object once: adopts `gt` when given, else creates
// one with a 2 MiB buffer in DEFAULT mode writing to `logFile` (standard
// error when null), string slots of `maxstrlen` bytes, and its flusher.
// Returns 0 or an error number after a line on standard error; a failure
// leaves GT null. Callers hold their start-up mutex.
int InitGT(GTrace* gt, const char* logFile, uint32_t maxstrlen);

// Tests only: destroys the process object that InitGT made and clears GT.
void ResetGTForTesting();

// Fills nothing; answers cb at once with 0.
void GetTracingInfo(void* resp, TraceCallback cb, void* cbarg);

// The calling thread's kernel thread id, taken once per thread; client
// modules pass it as the entry's identifier.
uint64_t TraceThreadId();

}  // namespace tyrn::fs
