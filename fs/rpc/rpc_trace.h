// The engine's log lines: each goes to the trace stream of RPC server 0 of
// the calling thread's instance (standard error when none runs), behind the
// engine time stamp. Lines are gated by that server's trace level; failure
// lines are written at any level.
#pragma once

#include <cstdint>
#include <cstdio>

namespace tyrn::fs {

// Byte i (0 = most significant) of an IPv4 address, for "%d.%d.%d.%d".
inline int IpByte(uint32_t ip, int i) { return static_cast<int>((ip >> (24 - 8 * i)) & 0xFF); }

// The trace level of server (iid, serverId), 0 when none runs.
int RpcTraceLevel(int iid, int serverId);
// The trace level of the calling thread's instance, server 0.
int MyRpcTraceLevel();
// The stream of the calling thread's instance.
FILE* RpcTraceStream(int iid);
// A time-stamped line to the calling thread's instance's stream.
void RpcLog(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// A line without time stamp (failed system calls: "%s: %s\n").
void RpcLogRaw(int iid, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
// "label: error text" for errno value err.
void RpcLogErrno(int iid, const char* label, int err);

}  // namespace tyrn::fs

// Writes the line when the level of the calling thread's server is above n.
#define RPC_TRACE_ABOVE(n, ...)                                               \
  do {                                                                        \
    if (::tyrn::fs::MyRpcTraceLevel() > (n)) ::tyrn::fs::RpcLog(__VA_ARGS__); \
  } while (0)
