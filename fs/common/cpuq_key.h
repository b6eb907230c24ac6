// The dispatcher queue that the calling thread owns, kept per thread as
// instance << 32 | queue; 0 for a thread that never bound itself to a queue.
// The RPC engine's dispatcher writes it; the trace facility reads it to pick
// the thread's buffer. It lives here, below both, so that neither has to
// include the other.
#pragma once

#include <cstdint>

namespace tyrn::fs {

uint64_t GetCpuQKey();
// Only the dispatcher's SetMyCpuQid calls this.
void SetCpuQKey(uint64_t value);

}  // namespace tyrn::fs
