#include "fs/rpc/time_keeper.h"

#include <pthread.h>

#include "fs/rpc/engine_line.h"

namespace tyrn::fs {

namespace {

std::atomic<bool> g_TimeKeeperStarted{false};

constexpr int64_t kRefreshMicros = 999;
// A refresh later than this means the keeper's thread did not get the CPU.
constexpr uint64_t kLateMillis = 500;

}  // namespace

std::atomic<TimeKeeper*> g_TimeKeeper{nullptr};

TimeKeeper::TimeKeeper() {
  int64_t now = Clock::Get()->NowMicros();
  currentTimeMicros_.store(now, std::memory_order_relaxed);
  currentTimeMillis_.store(static_cast<uint64_t>(now / 1000), std::memory_order_relaxed);
}

void TimeKeeper::Start() {
  if (g_TimeKeeperStarted.load(std::memory_order_acquire)) return;
  pthread_t tid;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  auto body = [](void* keeper) -> void* {
    static_cast<TimeKeeper*>(keeper)->Run();
    return nullptr;
  };
  int err = pthread_create(&tid, &attr, body, this);
  pthread_attr_destroy(&attr);
  // Without the thread the keeper goes on giving the time it last read.
  if (err != 0) WriteEngineLine(stderr, "TimeKeeper thread not started: error %d\n", err);
}

void TimeKeeper::Run() {
  if (g_TimeKeeperStarted.exchange(true, std::memory_order_acq_rel)) return;
  currentTimeMillis_.store(static_cast<uint64_t>(Clock::Get()->NowMicros() / 1000),
                           std::memory_order_relaxed);
  for (;;) {
    Refresh();
    Clock::Get()->SleepFor(&sleeper_, kRefreshMicros);
  }
}

void TimeKeeper::Refresh() {
  int64_t now = Clock::Get()->NowMicros();
  uint64_t millis = static_cast<uint64_t>(now / 1000);
  currentTimeMicros_.store(now, std::memory_order_relaxed);
  uint64_t last = currentTimeMillis_.load(std::memory_order_relaxed);
  if (millis > last + kLateMillis) {
    WriteEngineLine(stderr, "TimeKeeper thread is not scheduled for %lu ms\n",
                    static_cast<unsigned long>(millis - last));
  }
  currentTimeMillis_.store(millis, std::memory_order_relaxed);
}

uint64_t TimeKeeper::CurrentTimeMillis(timeval* tv) {
  numGetTimeCalls_.fetch_add(1, std::memory_order_relaxed);
  if (tv != nullptr) {
    int64_t micros = currentTimeMicros_.load(std::memory_order_relaxed);
    tv->tv_sec = static_cast<time_t>(micros / 1000000);
    tv->tv_usec = static_cast<suseconds_t>(micros % 1000000);
  }
  return currentTimeMillis_.load(std::memory_order_relaxed);
}

uint64_t DispatchTimeMillis(timeval* tv) {
  if (TimeKeeper* keeper = g_TimeKeeper.load(std::memory_order_acquire)) {
    return keeper->CurrentTimeMillis(tv);
  }
  int64_t micros = Clock::Get()->NowMicros();
  if (tv != nullptr) {
    tv->tv_sec = static_cast<time_t>(micros / 1000000);
    tv->tv_usec = static_cast<suseconds_t>(micros % 1000000);
  }
  return static_cast<uint64_t>(micros / 1000);
}

}  // namespace tyrn::fs
