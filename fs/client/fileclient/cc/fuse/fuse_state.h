// The process state that the mount operations share. Set at load as shown,
// changed by fuseInit, never freed.
//
// maxRASessions, curRASessions, raSessionsLock and libIndex are exported C
// symbols, so that the daemon's monitor can read them.
#pragma once

#include <pthread.h>

#include <cstdint>

extern "C" {
// The most read-ahead sessions held at once; 0 at load.
extern uint32_t maxRASessions;
// The sessions held now. Changed only under raSessionsLock.
extern uint32_t curRASessions;
// A process-private spin lock, initialised by fuseInit.
extern pthread_spinlock_t raSessionsLock;
// This library instance among the daemon's; selects the container of the
// virtual attribute files.
extern uint32_t libIndex;
}

namespace tyrn::fs {

// Holds raSessionsLock for a scope.
class RASessionsGuard {
 public:
  RASessionsGuard() { pthread_spin_lock(&raSessionsLock); }
  ~RASessionsGuard() { pthread_spin_unlock(&raSessionsLock); }
  RASessionsGuard(const RASessionsGuard&) = delete;
  RASessionsGuard& operator=(const RASessionsGuard&) = delete;
};

}  // namespace tyrn::fs

namespace tyrn::fs {

// The size of the shared statistics segment: the RPC engine's counters of
// every dispatch instance.
inline constexpr int kStatsShmSize = 91648;
// Points the RPC engine's counters at `block`, of kStatsShmSize bytes,
// which stays in use until the process ends.
void UseStatsBlock(void* block);

}  // namespace tyrn::fs
