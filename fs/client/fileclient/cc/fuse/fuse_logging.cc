// fuseLogging: the daemon's own log lines, in the library's trace under the
// daemon's modules, or on standard error before the trace exists.
#include <sys/time.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ctime>

#include "fs/common/export.h"
#include "fs/common/trace/trace.h"
#include "tyrn/fuse_ops.h"

namespace {

namespace FileId = tyrn::fs::FileId;
namespace Module = tyrn::fs::Module;

constexpr size_t kMessageBytes = 1024;
// A piece fills one string slot of a daemon's trace (128 bytes) with its
// NUL; at most four go into one entry.
constexpr size_t kPieceChars = 127;
constexpr size_t kMaxPieces = 4;

struct Source {
  uint8_t module;
  uint16_t fileId;
};

// The daemon's source files by their number; others count as its
// operations.
Source SourceOf(int file) {
  switch (file) {
    case 0:
      return {Module::Fuse, FileId::FS_CLIENT_FUSE_CC_FUSE_CC};
    case 1:
      return {Module::Fusell, FileId::FS_CLIENT_FUSE_CC_FUSE_LL_CC};
    case 3:
      return {Module::FuseMonitor, FileId::FS_CLIENT_FUSE_CC_FUSEMONITOR_CC};
    case 4:
      return {Module::FuseIno, FileId::FS_CLIENT_FUSE_CC_FUSEINO_CC};
    default:
      return {Module::FuseOps, FileId::FS_CLIENT_FUSE_CC_FUSE_OPS_LL_CC};
  }
}

void ToStandardError(const Source& src, uint16_t line, uint8_t level, const char* msg) {
  timeval tv{};
  gettimeofday(&tv, nullptr);
  tm t{};
  localtime_r(&tv.tv_sec, &t);
  std::fprintf(stderr, "%04u-%02u-%02u %02u:%02u:%02u,%04lu %s %s %s:%u %s\n",
               static_cast<unsigned>(t.tm_year + 1900), static_cast<unsigned>(t.tm_mon + 1),
               static_cast<unsigned>(t.tm_mday), static_cast<unsigned>(t.tm_hour),
               static_cast<unsigned>(t.tm_min), static_cast<unsigned>(t.tm_sec),
               static_cast<unsigned long>(tv.tv_usec), tyrn::fs::LevelName(level),
               tyrn::fs::ModuleName(src.module), tyrn::fs::FileIdPath(src.fileId),
               static_cast<unsigned>(line), msg);
  std::fflush(stderr);
}

// The message cut into pieces of one string slot each, as one entry.
void ToTrace(tyrn::fs::GTrace* gt, const Source& src, uint16_t line, uint8_t level, const char* msg,
             size_t n) {
  char pieces[kMaxPieces][kPieceChars + 1] = {};
  const size_t count = n == 0 ? 1 : std::min((n - 1) / kPieceChars + 1, kMaxPieces);
  for (size_t i = 0; i < count; i++) {
    const size_t from = i * kPieceChars;
    const size_t len = from < n ? std::min(kPieceChars, n - from) : 0;
    std::copy_n(msg + from, len, pieces[i]);
  }
  const char* p[kMaxPieces] = {pieces[0], pieces[1], pieces[2], pieces[3]};
  if (!gt->Passes(src.module, level)) return;
  const uint64_t tid = tyrn::fs::TraceThreadId();
  switch (count) {
    case 1:
      gt->Gtrace(src.fileId, line, src.module, level, tid, "%s", p[0]);
      break;
    case 2:
      gt->Gtrace(src.fileId, line, src.module, level, tid, "%s%s", p[0], p[1]);
      break;
    case 3:
      gt->Gtrace(src.fileId, line, src.module, level, tid, "%s%s%s", p[0], p[1], p[2]);
      break;
    default:
      gt->Gtrace(src.fileId, line, src.module, level, tid, "%s%s%s%s", p[0], p[1], p[2], p[3]);
      break;
  }
}

}  // namespace

extern "C" {

TYRN_EXPORT void fuseLogging(int file, uint16_t line, uint8_t level, const char* fmt, ...) {
  // A level past DEBUG is the daemon's mistake: it logs as DEBUG.
  level = std::min<uint8_t>(level, tyrn::fs::TraceLevel::Debug);
  const Source src = SourceOf(file);
  tyrn::fs::GTrace* gt = tyrn::fs::GT;
  if (gt != nullptr && !gt->Passes(src.module, level)) return;
  if (fmt == nullptr) return;

  char msg[kMessageBytes];
  va_list ap;
  va_start(ap, fmt);
  const int w = std::vsnprintf(msg, sizeof msg, fmt, ap);
  va_end(ap);
  const size_t n = w < 0 ? 0 : std::min(static_cast<size_t>(w), sizeof msg - 1);
  msg[n] = '\0';

  if (gt == nullptr) {
    ToStandardError(src, line, level, msg);
    return;
  }
  ToTrace(gt, src, line, level, msg, n);
}

}  // extern "C"
