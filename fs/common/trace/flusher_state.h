// The flusher thread's state inside a GTrace: its thread, what it sleeps on,
// and a count of finished rounds that tests wait on.
#pragma once

#include <cstdint>
#include <thread>

#include "fs/common/clock.h"
#include "fs/common/trace/gtrace.h"

namespace tyrn::fs {

struct GTrace::Flusher {
  std::thread thread;
  Sleeper sleeper;
  Mutex mu;
  CondVar roundDone;
  uint64_t rounds GUARDED_BY(mu) = 0;
};

}  // namespace tyrn::fs
