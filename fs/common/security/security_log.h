// The security log and the seam through which the RPC engine serves the
// security code. Security lines go to the trace stream of the calling
// thread's RPC server when the engine supplies one, else to standard error.
// No line ever carries key or ticket bytes.
#pragma once

#include <cstdio>
#include <functional>

#include "fs/common/export.h"

// Verbosity of the security log, 0 at load; written by the embedding program
// only. Level 0 lines (failures) print when it is at least 0, level 1 (notes
// of success) at 1 or more, level 2 (inner tracing) at 2 or more; a negative
// value silences them all.
extern "C" TYRN_EXPORT int security_logLevel;

namespace tyrn::fs {

class Ticket;

// What the security code needs of the RPC engine, which installs one at its
// start. Without one, every thread is of dispatch instance 0, lines go to
// standard error, ticket checks run on the calling thread and no user is
// blacklisted. Calls come from any thread, some with security_mtx held, so
// an implementation takes no lock that is ever held while taking it.
class SecurityEnvironment {
 public:
  virtual ~SecurityEnvironment() = default;
  // The calling thread's dispatch instance, 0 to 31.
  virtual int CurrentInstance() = 0;
  // The stream for the calling thread's security lines; null for standard
  // error.
  virtual FILE* LogStream() = 0;
  // Runs `work` on the RPC thread of the caller's instance and returns once
  // it has run; false, running nothing, when no RPC server runs. Never
  // called from the RPC thread itself.
  virtual bool RunOnRpcThread(const std::function<void()>& work) = 0;
  // Whether the calling thread's user blacklist refuses `ticket`.
  virtual bool IsTicketBlacklisted(const Ticket& ticket) = 0;
};

// Installs the environment (null restores the default). The object must
// live as long as the process; set it before other threads use security.
void SetSecurityEnvironment(SecurityEnvironment* env);
SecurityEnvironment* GetSecurityEnvironment();

// Message levels.
inline constexpr int kSecLogFailure = 0;
inline constexpr int kSecLogNote = 1;
inline constexpr int kSecLogTrace = 2;

// Writes one line when security_logLevel is at least `level`.
void SecurityLog(int level, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// Writes a line that starts with the local time, whatever the level.
void SecurityLogStamped(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tyrn::fs
