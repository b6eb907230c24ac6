// Logging for programs of the C table API: lines formatted here and written
// through the process trace, which from the first line on prints every
// entry at once. The stored level filters nothing here; callers compare
// with hb_log_get_level before they log.
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "fs/client/fileclient/cc/client/process_start.h"
#include "fs/common/export.h"
#include "fs/common/trace/gtrace.h"
#include "fs/common/trace/trace_buffer.h"
#include "fs/common/trace/trace_entry.h"
#include "tyrn/hbase.h"

namespace {

constexpr size_t kMessageSize = 4096;
constexpr size_t kLineSize = 4096;
constexpr size_t kTimeSize = 1024;
// A cut message keeps this many characters before its suffix.
constexpr size_t kKeptBeforeSuffix = 4085;
constexpr size_t kSuffixSize = 10;
constexpr long kSuffixBase = 4086;
constexpr uint32_t kTraceStrLen = 64;
constexpr uint32_t kSlotsPerLine = 4;

std::atomic<int> gLevel{HBASE_LOG_LEVEL_INFO};
std::atomic<bool> gWriteThrough{false};

thread_local char tMessage[kMessageSize];
thread_local char tLine[kLineSize];
thread_local char tTime[kTimeSize];

pid_t ProcessId() {
  static const pid_t pid = getpid();
  return pid;
}

const char* LevelName(int level) {
  static const char* const kNames[] = {"FATAL", "ERROR", "WARN ", "INFO ", "DEBUG", "TRACE"};
  return level >= HBASE_LOG_LEVEL_FATAL && level <= HBASE_LOG_LEVEL_TRACE ? kNames[level - 1]
                                                                          : "?????";
}

// The process trace, made when missing, in write-through mode; null when it
// cannot be made.
tyrn::fs::GTraceSingleThread* LogTrace() {
  using namespace tyrn::fs;
  if (GT == nullptr) {
    MutexLock l(&clientInitMutex());
    if (GT == nullptr) InitGT(nullptr, nullptr, kTraceStrLen);
  }
  GTrace* gt = GT;
  if (gt == nullptr) return nullptr;
  GTraceSingleThread* buf = gt->GetMyGT();
  if (!gWriteThrough.load(std::memory_order_acquire)) {
    MutexLock l(&clientInitMutex());
    if (!gWriteThrough.load(std::memory_order_relaxed)) {
      buf->SetMode(CONTINUOUS);
      gWriteThrough.store(true, std::memory_order_release);
    }
  }
  return buf;
}

}  // namespace

extern "C" TYRN_EXPORT void hb_log_set_level(HBaseLogLevel level) {
  if (level >= HBASE_LOG_LEVEL_INVALID && level <= HBASE_LOG_LEVEL_TRACE) {
    gLevel.store(level, std::memory_order_relaxed);
    return;
  }
  hb_log_message(HBASE_LOG_LEVEL_ERROR, __LINE__, __FILE__, "hb_log_set_level",
                 hb_format_log_message("Invalid log level: %d", static_cast<int>(level)));
}

extern "C" TYRN_EXPORT HBaseLogLevel hb_log_get_level(void) {
  return static_cast<HBaseLogLevel>(gLevel.load(std::memory_order_relaxed));
}

extern "C" TYRN_EXPORT const char* hb_format_log_message(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  const int n = vsnprintf(tMessage, kMessageSize, format, ap);
  va_end(ap);
  if (n < 0) {
    tMessage[0] = '\0';
    return tMessage;
  }
  if (static_cast<size_t>(n) > kMessageSize - 1) {
    // The number is the length less 4086, cut with the suffix when longer.
    char suffix[32];
    snprintf(suffix, sizeof suffix, "...(%05ld)", static_cast<long>(n) - kSuffixBase);
    const size_t s = std::min(std::strlen(suffix), kSuffixSize);
    std::memcpy(tMessage + kKeptBeforeSuffix, suffix, s);
    tMessage[kKeptBeforeSuffix + s] = '\0';
  }
  return tMessage;
}

extern "C" TYRN_EXPORT void hb_log_message(HBaseLogLevel curLevel, int line, const char* fileName,
                                           const char* funcName, const char* message) {
  const pid_t pid = ProcessId();
  timeval tv{};
  gettimeofday(&tv, nullptr);
  tm local{};
  const time_t secs = tv.tv_sec;
  localtime_r(&secs, &local);
  const size_t len = strftime(tTime, kTimeSize, "%Y-%m-%d %H:%M:%S", &local);
  snprintf(tTime + len, kTimeSize - len, ",%03d", static_cast<int>(tv.tv_usec / 1000));
  snprintf(tLine, kLineSize, "%s %s %d@%s(%s#%d): %s", tTime, LevelName(curLevel),
           static_cast<int>(pid), fileName != nullptr ? fileName : "(nil)",
           funcName != nullptr ? funcName : "(nil)", line, message != nullptr ? message : "(nil)");
  tydb_log_message(tLine);
}

extern "C" TYRN_EXPORT void tydb_log_message(const char* formattedMsg) {
  using namespace tyrn::fs;
  GTraceSingleThread* buf = LogTrace();
  if (buf == nullptr || formattedMsg == nullptr) return;
  const uint32_t bytes = kSlotsPerLine * buf->maxstrlen();
  const auto words = static_cast<uint8_t>(std::min<uint32_t>(bytes / 8, UINT8_MAX));
  uint64_t* data = nullptr;
  TraceEntry* e = buf->AllocEntry(words, &data);
  if (e == nullptr) return;
  e->level = TraceLevel::Err;
  e->module = Module::LibHdfsApi;
  e->source = {0, 0};
  e->timestamp = {0, 0};
  e->userDefID = 0;
  e->fmt = "%s";
  e->length = words;
  e->type = TracePattern::kPreformatted;
  const size_t room = static_cast<size_t>(words) * 8;
  const size_t n = std::min(std::strlen(formattedMsg), room - 1);
  std::memcpy(data, formattedMsg, n);
  reinterpret_cast<char*>(data)[n] = '\0';
  buf->FlushEntry(e, data, false);
}

extern "C" TYRN_EXPORT void tydb_log_set_stream(FILE* stream) {
  tyrn::fs::GTraceSingleThread* buf = LogTrace();
  if (buf != nullptr) buf->LockedSetFile(stream, false);
}
