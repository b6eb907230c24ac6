// The process's manual clock for the reply fuzzers, the pump that moves it
// on so that back-offs, retries and call time-outs pass at once, and a wait
// for the engine's thread to be idle.
#pragma once

#include <cstdint>

#include "fs/common/clock.h"

namespace tyrn::fs::fuzz {

// Clock time that passes in each step of the pump.
inline constexpr int64_t kPumpStepMicros = 50'000;

// The process's manual clock, installed before anything reads the time.
ManualClock& FuzzClock();

// Starts moving the clock on, for as long as the process lives: a step at
// a time, each when the process's other threads wait.
void StartClockPump();

// From now on the clock moves only while a ClockForInput lives: between
// inputs it stands, so that what runs on time (periodic threads, key
// changes, cache lifetimes) comes as seldom as an input's own work allows.
void RunClockOnlyForInputs();

// Waits (a second at most) until the engine's thread waits on its sockets
// with nothing queued: what it does after a reply has woken its caller is
// then done. The session keys of closed connections are then dropped.
void WaitForEngineIdle();

// While one lives the pump moves the clock. An input's calls and checks
// run under one.
class ClockForInput {
 public:
  ClockForInput();
  ~ClockForInput();
  ClockForInput(const ClockForInput&) = delete;
  ClockForInput& operator=(const ClockForInput&) = delete;
};

}  // namespace tyrn::fs::fuzz
