// The pauses of the client's retry loops while a container cannot be
// reached: QarnBackoff between tries at the container-location server (no
// master yet, server unreachable), QarnRandomMilliBackoff when a container
// has no usable master at the file servers, so that many clients retrying
// one container spread out. Both sleep on the process clock, block the
// calling thread, and hold no lock; any thread may call them.
#pragma once

#include <cstdint>

namespace tyrn::fs {

class Sleeper;

// The longest pause of a hard-mounted client, in seconds.
inline constexpr int kMaxQarnBackoffSecs = 90;
// The range that the container-location cache passes to the random pause.
inline constexpr unsigned long kRandomBackoffMinMillis = 100;
inline constexpr unsigned long kRandomBackoffMaxMillis = 500;

// The pause after try `numTries`, in seconds: the try count up to 90 on a
// hard-mounted client (so nothing before the first try), 1 otherwise.
int64_t QarnBackoffSeconds(int numTries, bool isHardMount);
// Sleeps QarnBackoffSeconds. `sleeper`, when given, can end the pause early.
void QarnBackoff(int numTries, bool isHardMount, Sleeper* sleeper = nullptr);

// The random pause for a rand() value `r`: min + r / RAND_MAX * (max - min
// + 1) milliseconds, truncated, so from `min` to `max` + 1. A `max` below
// `min` counts as `min`.
int64_t RandomBackoffMillis(unsigned long min, unsigned long max, int r);
// Sleeps RandomBackoffMillis with a fresh rand().
void QarnRandomMilliBackoff(unsigned long min, unsigned long max, Sleeper* sleeper = nullptr);

}  // namespace tyrn::fs
