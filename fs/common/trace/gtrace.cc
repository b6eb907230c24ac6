#include "fs/common/trace/gtrace.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "fs/common/clock.h"
#include "fs/common/cpuq_key.h"
#include "fs/common/error_text.h"
#include "fs/common/trace/flusher_state.h"
#include "fs/common/trace/trace_buffer.h"

namespace tyrn::fs {

GTrace* GT = nullptr;

namespace {

constexpr char kProgramName[] = "fileclient";
constexpr char kNilText[] = "(nil)";
constexpr size_t kMaxBufferLogPath = 255;

GTrace* g_CreatedGT = nullptr;  // the object InitGT made, as opposed to one it adopted

// Copies a string argument into its slot: at most slotBytes - 1 characters,
// the rest of the slot zero.
void FillSlot(char* slot, uint32_t slotBytes, const TraceArg& a) {
  const char* s = a.str != nullptr ? a.str : kNilText;
  size_t limit = slotBytes - 1;
  size_t n = a.str == nullptr || a.len == kNulTerminated ? strnlen(s, limit)
                                                         : (a.len < limit ? a.len : limit);
  memcpy(slot, s, n);
  memset(slot + n, 0, slotBytes - n);
}

}  // namespace

std::atomic<bool> GTrace::debugTraceEnabled_{false};

uint64_t TraceThreadId() {
  thread_local uint64_t tid = 0;
  if (tid == 0) tid = static_cast<uint64_t>(syscall(SYS_gettid));
  return tid;
}

GTrace::GTrace() {
  for (int m = 0; m < Module::Total; m++) traceLevel[m].store(ModuleInfo[m].defaultLevel);
}

GTrace::~GTrace() {
  StopFlusher();
  ReleaseControlSegment();
}

int GTrace::Initialize(uint32_t size, uint8_t mode, bool isFileClient, const char* logFile,
                       uint32_t maxLogSize, uint8_t thrCount, uint8_t iid, uint32_t maxstrlen) {
  if (thrCount == 0 || iid >= kMaxInstances) return EINVAL;
  thrCount_ = thrCount;
  int err = InitializeBuffers(size, mode, isFileClient, logFile, maxLogSize, iid, maxstrlen);
  if (err != 0) return err;
  if (!isFileClient) return 0;
  CreateControlSegment();
  shutdown_ = false;
  StartFlusher();
  return 0;
}

int GTrace::InitializeBuffers(uint32_t size, uint8_t mode, bool isFileClient, const char* logFile,
                              uint32_t maxLogSize, uint8_t iid, uint32_t maxstrlen) {
  if (thrCount_ == 1) {
    auto single = std::unique_ptr<GTraceSingleThread>(new (std::nothrow) GTraceSingleThread);
    if (single == nullptr) return ENOMEM;
    int err = single->Initialize(size, mode, isFileClient, logFile, maxLogSize, this, maxstrlen);
    if (err != 0) return err;
    gtSingleObj_ = std::move(single);
    GTArray[0] = gtSingleObj_.get();
    return 0;
  }
  auto bufs =
      std::unique_ptr<GTraceSingleThread[]>(new (std::nothrow) GTraceSingleThread[thrCount_]);
  if (bufs == nullptr) return ENOMEM;
  for (int i = 0; i < thrCount_; i++) {
    // Without a log file every buffer writes to standard error.
    char name[kMaxBufferLogPath + 1];
    if (logFile != nullptr) snprintf(name, sizeof name, "%s-%d", logFile, i);
    int err = bufs[i].Initialize(size, mode, isFileClient, logFile != nullptr ? name : nullptr,
                                 maxLogSize, this, maxstrlen);
    if (err != 0) return err;
  }
  instanceBufs_[iid] = std::move(bufs);
  GTArray[iid] = instanceBufs_[iid].get();
  if (iid >= numInstances_) numInstances_ = iid + 1;
  return 0;
}

GTraceSingleThread* GTrace::GetMyGT() {
  if (thrCount_ < 2) return GTArray[0];
  uint64_t key = GetCpuQKey();
  GTraceSingleThread* b = Buffer(static_cast<int>(key >> 32), static_cast<int>(key & 0xFFFF));
  return b != nullptr ? b : Buffer(0, 0);
}

GTraceSingleThread* GTrace::Buffer(int iid, int i) {
  if (iid < 0 || iid >= kMaxInstances || GTArray[iid] == nullptr) return nullptr;
  if (i < 0 || i >= (thrCount_ < 2 ? 1 : thrCount_)) return nullptr;
  return GTArray[iid] + i;
}

void GTrace::Record(uint16_t fileId, uint16_t line, uint8_t module, uint8_t level, uint64_t uid,
                    const char* fmt, uint8_t pattern, const TraceArg* args, size_t count) {
  GTraceSingleThread* b = GetMyGT();
  if (b == nullptr) return;
  const uint32_t slotBytes = b->maxstrlen();
  const uint32_t slotWords = slotBytes / kWordBytes;
  uint32_t strings = 0;
  for (size_t i = 0; i < count; i++) strings += args[i].isString ? 1 : 0;
  const bool floats = (pattern & TracePattern::kFloatMask) != 0;
  const uint32_t words =
      strings * slotWords + static_cast<uint32_t>(count - strings) + (floats ? 1 : 0);
  uint64_t* data;
  TraceEntry* e = b->AllocEntry(static_cast<uint8_t>(words), &data);
  if (e == nullptr) return;
  int64_t now = Clock::Get()->WallMicros();
  e->level = level;
  e->module = module;
  e->source.fileId = fileId;
  e->source.lineNo = line;
  e->fmt = fmt;
  e->length = static_cast<uint8_t>(words);
  e->timestamp.tv_sec = now / 1000000;
  e->timestamp.tv_usec = now % 1000000;
  e->userDefID = uid;
  uint64_t* slot = data;
  uint64_t* number = data + strings * slotWords;
  uint64_t floatMask = 0;
  for (size_t i = 0, n = 0; i < count; i++) {
    if (args[i].isString) {
      FillSlot(reinterpret_cast<char*>(slot), slotBytes, args[i]);
      slot += slotWords;
    } else {
      if (args[i].isFloat) floatMask |= uint64_t{1} << n;
      n++;
      *number++ = args[i].num;
    }
  }
  if (floats) *number = floatMask;
  e->type = pattern;
  b->FlushEntry(e, data, level <= TraceLevel::Err);
}

void GTrace::SetTraceLevel(int module, int level, TraceCallback cb, void* cbarg) {
  fprintf(stderr, "SetTrace(%d, %d)", module, level);
  if (level < 0 || level > TraceLevel::Debug || module < 0 || module >= Module::Total) {
    if (cb != nullptr) cb(cbarg, -EINVAL);
    return;
  }
  if (level == TraceLevel::Debug) debugTraceEnabled_ = true;
  traceLevel[module].store(level);
  if (cb != nullptr) cb(cbarg, 0);
}

void GTrace::DumpAll() {
  for (int iid = 0; iid < kMaxInstances; iid++) {
    for (int i = 0;; i++) {
      GTraceSingleThread* b = Buffer(iid, i);
      if (b == nullptr) break;
      b->Dump(true);
    }
  }
}

int InitGT(GTrace* gt, const char* logFile, uint32_t maxstrlen) {
  if (GT != nullptr) return 0;
  if (gt != nullptr) {
    GT = gt;
    return 0;
  }
  auto created = std::unique_ptr<GTrace>(new (std::nothrow) GTrace);
  int err = created == nullptr ? ENOMEM
                               : created->Initialize(GTrace::kBufferSize, DEFAULT, true, logFile,
                                                     GTrace::kMaxLogSizeMiB, 1, 0, maxstrlen);
  if (err != 0) {
    fprintf(stderr, "Failed to initialize trace buffer error: %s(%d)\n", STRERROR(err), err);
    return err;
  }
  GTraceSingleThread::Header header;
  header.program = kProgramName;
  int64_t now = Clock::Get()->WallMicros();
  header.startTime.tv_sec = now / 1000000;
  header.startTime.tv_usec = now % 1000000;
  created->GetMyGT()->SetHeader(header);
  g_CreatedGT = created.release();  // lives until the process ends
  GT = g_CreatedGT;
  return 0;
}

void ResetGTForTesting() {
  GT = nullptr;
  delete g_CreatedGT;
  g_CreatedGT = nullptr;
}

void GetTracingInfo(void* /*resp*/, TraceCallback cb, void* cbarg) {
  if (cb != nullptr) cb(cbarg, 0);
}

}  // namespace tyrn::fs
