// The reply fuzzers' clock pump and their wait for the engine. They live in
// a file of its own so that the fuzz build can leave them out of the
// coverage: how often their loops run depends on real time only.
#include "fuzz/clock_pump.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "fs/rpc/retired_session_keys.h"
#include "fs/rpc/rpc_binding_instance.h"
#include "fs/rpc/rpc_server.h"
#include "fs/rpc/rpc_thr.h"

namespace tyrn::fs::fuzz {

namespace {

std::atomic<int> holds{0};
std::atomic<bool> freeRunning{true};
// An input's calls come back within this much real time unless a reply
// went astray.
constexpr int64_t kPokeAfterMillis = 10;

}  // namespace

ClockForInput::ClockForInput() { holds++; }
ClockForInput::~ClockForInput() { holds--; }

void RunClockOnlyForInputs() { freeRunning = false; }

ManualClock& FuzzClock() {
  static ManualClock* clock = [] {
    auto* c = new ManualClock;  // the engine's threads use it until exit
    Clock::SetForTesting(c);
    return c;
  }();
  return *clock;
}

void WaitForEngineIdle() {
  constexpr auto kPause = std::chrono::microseconds(20);
  constexpr int kTries = 50'000;  // a second
  if (RpcThr::Port() <= 0) return;
  RpcServer* engine = GetServer(0, 0);
  // With the engine idle no frame is in flight: the session keys of the
  // connections that closed go at once, not after their retention time,
  // so that the input that closed a connection frees all it held.
  auto dropRetiredKeys = [](void*) {
    RetiredSessionKeys::Of(GetBindingInstance(0, 0))->Recycle(UINT64_MAX);
    return true;
  };
  for (int i = 0; i < kTries; i++) {
    if (engine->RunStepIfIdle(dropRetiredKeys, nullptr)) return;
    std::this_thread::sleep_for(kPause);
  }
}

void StartClockPump() {
  static std::thread* pump = new std::thread([] {
    int64_t heldMillis = 0;  // how long the clock has run without a pause
    for (;;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (!freeRunning && holds.load() == 0) {
        heldMillis = 0;
        continue;
      }
      FuzzClock().Advance(kPumpStepMicros);
      // The engine's call timer moves a step each time its thread wakes.
      // An input whose call takes long (a reply gone astray) has the
      // thread woken every millisecond, so that the call's time-out comes
      // at once; a quick one sees no wake-up but its own. An engine that is
      // still starting is left alone.
      if (++heldMillis > kPokeAfterMillis && RpcThr::Port() > 0) GetServer(0, 0)->Poke();
    }
  });
  (void)pump;
}

}  // namespace tyrn::fs::fuzz
