// Process settings of the write path that the front ends set at their
// start: the FUSE start turns both on from its configuration.
#pragma once

#include <atomic>

namespace tyrn::fs {

// Every buffered write of the process is written before its call returns.
extern std::atomic<bool> confFlushInline;
// Inline writers copy their data into buffer pages instead of sending the
// caller's memory as it stands.
extern std::atomic<bool> confFastLocalDirectIO;

}  // namespace tyrn::fs
