// The reply fuzzers' clock pump and their wait for the engine. They live in
// a file of its own so that the fuzz build can leave them out of the
// coverage: how often their loops run depends on real time and on when
// the other threads sleep, not on the input.
#include "fuzz/clock_pump.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
// An input's calls come back within this many steps of the clock unless a
// reply went astray.
constexpr int kPokeAfterSteps = 10;
// How long the pump waits for the process's threads to have done what the
// last step woke; a thread that stays busy longer lets the clock move on.
constexpr auto kBusyLimit = std::chrono::milliseconds(5);
constexpr auto kLook = std::chrono::microseconds(20);

// The scheduling state of each thread of the process, read from its stat
// file, which stays open while the thread lives. It allocates nothing, so
// that the pump's looks fall into no input's count of allocations.
class ThreadStates {
 public:
  // Whether every thread but the caller sleeps: none runs, waits to run or
  // waits on a disk.
  bool OthersWait() {
    if (dir_ < 0) dir_ = open("/proc/self/task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_ < 0 || lseek(dir_, 0, SEEK_SET) != 0) return true;
    const pid_t self = gettid();
    for (File& f : files_) f.seen = false;
    bool wait = true;
    alignas(8) char buf[8192];
    for (;;) {
      const long n = syscall(SYS_getdents64, dir_, buf, sizeof buf);
      if (n <= 0) break;
      for (long at = 0; at < n;) {
        const auto* e = reinterpret_cast<const dirent64*>(buf + at);
        at += e->d_reclen;
        const pid_t tid = static_cast<pid_t>(std::atoi(e->d_name));
        if (tid <= 0 || tid == self) continue;
        if (wait && Busy(tid)) wait = false;
      }
    }
    for (File& f : files_) {
      if (f.fd >= 0 && !f.seen) {
        close(f.fd);
        f = File{};
      }
    }
    return wait;
  }

 private:
  struct File {
    pid_t tid = 0;
    int fd = -1;
    bool seen = false;
  };

  bool Busy(pid_t tid) {
    File* file = nullptr;
    File* free = nullptr;
    for (File& f : files_) {
      if (f.fd >= 0 && f.tid == tid) file = &f;
      if (f.fd < 0 && free == nullptr) free = &f;
    }
    if (file == nullptr) {
      if (free == nullptr) return false;  // more threads than slots: not looked at
      char path[64];
      std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(tid));
      const int fd = open(path, O_RDONLY | O_CLOEXEC);
      if (fd < 0) return false;  // it ended
      *free = File{tid, fd, false};
      file = free;
    }
    file->seen = true;
    char buf[512];
    const ssize_t n = pread(file->fd, buf, sizeof buf - 1, 0);
    if (n <= 0) return false;
    buf[n] = '\0';
    // "tid (name) S ...": the state follows the name's closing parenthesis.
    const char* close = std::strrchr(buf, ')');
    if (close == nullptr || close[1] == '\0') return false;
    const char state = close[2];
    return state == 'R' || state == 'D';
  }

  int dir_ = -1;
  File files_[1024];
};

// Waits, for kBusyLimit at most, until the process is still: no thread but
// the pump runs, twice in a row, and no sleeper on the clock has a wake-up
// it has not seen.
void WaitUntilStill(ThreadStates& states) {
  const auto limit = std::chrono::steady_clock::now() + kBusyLimit;
  int stillInRow = 0;
  while (std::chrono::steady_clock::now() < limit) {
    if (FuzzClock().WakeSignalled() || !states.OthersWait()) {
      stillInRow = 0;
    } else if (++stillInRow == 2) {
      return;
    }
    std::this_thread::sleep_for(kLook);
  }
}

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
    ThreadStates states;
    int steps = 0;  // how many steps the clock has moved without a pause
    for (;;) {
      if (!freeRunning && holds.load() == 0) {
        steps = 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      // A step comes when what the last one woke is done, so that an
      // input's replies are taken in before a time-out that the next step
      // could end: what an input does depends on its bytes, not on how
      // fast the threads ran.
      WaitUntilStill(states);
      FuzzClock().Advance(kPumpStepMicros);
      // The engine's call timer moves a step each time its thread wakes.
      // An input whose call takes long (a reply gone astray) has the
      // thread woken on every step, so that the call's time-out comes at
      // once; a quick one sees no wake-up but its own. An engine that is
      // still starting is left alone.
      if (++steps > kPokeAfterSteps && RpcThr::Port() > 0) GetServer(0, 0)->Poke();
    }
  });
  (void)pump;
}

}  // namespace tyrn::fs::fuzz
