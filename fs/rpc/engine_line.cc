#include "fs/rpc/engine_line.h"

#include <time.h>

#include <cstdarg>
#include <cstdint>

#include "fs/common/clock.h"

namespace tyrn::fs {

void WriteEngineLine(FILE* out, const char* fmt, ...) {
  int64_t micros = Clock::Get()->WallMicros();
  time_t secs = static_cast<time_t>(micros / 1000000);
  tm local;
  localtime_r(&secs, &local);
  char stamp[48];
  std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02u %02u:%02u:%02u,%04lu",
                static_cast<unsigned>(local.tm_year + 1900),
                static_cast<unsigned>(local.tm_mon + 1), static_cast<unsigned>(local.tm_mday),
                static_cast<unsigned>(local.tm_hour), static_cast<unsigned>(local.tm_min),
                static_cast<unsigned>(local.tm_sec),
                static_cast<unsigned long>(micros % 1000000 / 100));
  char msg[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(msg, sizeof msg, fmt, ap);
  va_end(ap);
  std::fprintf(out, "%s%s", stamp, msg);
}

}  // namespace tyrn::fs
