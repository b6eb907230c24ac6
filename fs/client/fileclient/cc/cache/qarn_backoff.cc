#include "fs/client/fileclient/cc/cache/qarn_backoff.h"

#include <algorithm>
#include <cstdlib>

#include "fs/common/clock.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_CLIENT_CC);

namespace tyrn::fs {

namespace {

constexpr int64_t kMicrosPerSecond = 1'000'000;
constexpr int64_t kMicrosPerMilli = 1'000;
constexpr double kRandMax = 2147483647.0;

void Sleep(Sleeper* sleeper, int64_t micros) {
  Sleeper own;
  Clock::Get()->SleepFor(sleeper != nullptr ? sleeper : &own, micros);
}

}  // namespace

int64_t QarnBackoffSeconds(int numTries, bool isHardMount) {
  if (!isHardMount) return 1;
  return std::clamp(numTries, 0, kMaxQarnBackoffSecs);
}

void QarnBackoff(int numTries, bool isHardMount, Sleeper* sleeper) {
  int64_t secs = QarnBackoffSeconds(numTries, isHardMount);
  TRACE(Client, Debug, "QarnBackoff: numTries: %lld, isHardMount: %lld, Sleeping for %lld seconds",
        static_cast<long long>(numTries), static_cast<long long>(isHardMount),
        static_cast<long long>(secs));
  Sleep(sleeper, secs * kMicrosPerSecond);
}

int64_t RandomBackoffMillis(unsigned long min, unsigned long max, int r) {
  unsigned long span = max >= min ? max - min + 1 : 0;
  return static_cast<int64_t>(static_cast<double>(min) +
                              (r / kRandMax) * static_cast<double>(span));
}

void QarnRandomMilliBackoff(unsigned long min, unsigned long max, Sleeper* sleeper) {
  int64_t ms = RandomBackoffMillis(min, max, rand());
  TRACE(Client, Debug, "QarnRandomMilliBackoff: sleeping for %ld milli seconds",
        static_cast<long>(ms));
  Sleep(sleeper, ms * kMicrosPerMilli);
}

}  // namespace tyrn::fs
