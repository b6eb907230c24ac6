// Tracing from library code. Include this header, name the file's row of the
// source-file table once near the top of a .cc file, then trace with a
// module name, a level name, a format and its arguments:
//
//   TYRN_TRACE_FILE(FileId::FS_CLIENT_FILECLIENT_CC_CLIENT_CC);
//   ...
//   TRACE(Client, Err, "lookup of %s failed %s(%d)", name, STRERROR(err), err);
//
// The module (Module::Client) and the level (TraceLevel::Err) are tested
// before any argument is evaluated, so a filtered call costs one load and a
// comparison. Levels: Fatal, Err, Warn, Info, Debug. Arguments are recorded
// by type (trace_args.h): strings, then numbers, or numbers, then strings,
// as the format consumes them; a format that disagrees with its arguments
// prints placeholders and never reads memory it should not. The entry's
// identifier is the calling thread's id.
//
// Headers that trace use TRACE_AT with their own row, since the including
// file has already named its row.
#pragma once

#include "fs/common/trace/gtrace.h"

#define TYRN_TRACE_FILE(fileId) \
  [[maybe_unused]] static constexpr uint16_t tyrnTraceFileId_ = (fileId)

#define TRACE(module, level, ...) TRACE_AT(tyrnTraceFileId_, module, level, __VA_ARGS__)

#define TRACE_AT(fileId, module, level, ...)                                          \
  do {                                                                                \
    ::tyrn::fs::GTrace* tyrnGt_ = ::tyrn::fs::GT;                                     \
    if (tyrnGt_ != nullptr &&                                                         \
        tyrnGt_->Passes(::tyrn::fs::Module::module, ::tyrn::fs::TraceLevel::level)) { \
      tyrnGt_->Gtrace(static_cast<uint16_t>(fileId), static_cast<uint16_t>(__LINE__), \
                      ::tyrn::fs::Module::module, ::tyrn::fs::TraceLevel::level,      \
                      ::tyrn::fs::TraceThreadId(), __VA_ARGS__);                      \
    }                                                                                 \
  } while (0)
