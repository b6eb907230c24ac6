// Pushes the process trace's buffered output to its stream, so that what a
// program logged before a teardown callback is visible when it runs.
#pragma once

#include "fs/common/trace/gtrace.h"
#include "fs/common/trace/trace_buffer.h"

namespace tyrn::fs::db {

inline void FlushTraceOutput() {
  GTrace* gt = GT;
  if (gt != nullptr) gt->GetMyGT()->LockedFlushOutput();
}

}  // namespace tyrn::fs::db
