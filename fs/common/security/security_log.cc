#include "fs/common/security/security_log.h"

#include <sys/time.h>

#include <atomic>
#include <cstdarg>
#include <ctime>

int security_logLevel = 0;

namespace tyrn::fs {
namespace {

class DefaultEnvironment final : public SecurityEnvironment {
 public:
  int CurrentInstance() override { return 0; }
  FILE* LogStream() override { return nullptr; }
  bool RunOnRpcThread(const std::function<void()>&) override { return false; }
  bool IsTicketBlacklisted(const Ticket&) override { return false; }
};

// Never destroyed: threads may log while the process exits.
DefaultEnvironment* const gDefaultEnv = new DefaultEnvironment;
std::atomic<SecurityEnvironment*> gEnv{nullptr};

FILE* Stream() {
  FILE* f = GetSecurityEnvironment()->LogStream();
  return f != nullptr ? f : stderr;
}

}  // namespace

void SetSecurityEnvironment(SecurityEnvironment* env) { gEnv.store(env); }

SecurityEnvironment* GetSecurityEnvironment() {
  SecurityEnvironment* env = gEnv.load();
  return env != nullptr ? env : gDefaultEnv;
}

void SecurityLog(int level, const char* fmt, ...) {
  if (security_logLevel < level) return;
  va_list ap;
  va_start(ap, fmt);
  vfprintf(Stream(), fmt, ap);
  va_end(ap);
}

void SecurityLogStamped(const char* fmt, ...) {
  timeval tv;
  gettimeofday(&tv, nullptr);
  tm lt;
  localtime_r(&tv.tv_sec, &lt);
  // One buffer and one write, so that lines of two threads do not mix.
  char line[1024];
  int n = snprintf(line, sizeof line, "%04u-%02u-%02u %02u:%02u:%02u,%04lu",
                   unsigned(lt.tm_year + 1900), unsigned(lt.tm_mon + 1), unsigned(lt.tm_mday),
                   unsigned(lt.tm_hour), unsigned(lt.tm_min), unsigned(lt.tm_sec),
                   static_cast<unsigned long>(tv.tv_usec / 100));
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line + n, sizeof line - n, fmt, ap);
  va_end(ap);
  fputs(line, Stream());
}

}  // namespace tyrn::fs
