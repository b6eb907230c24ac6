#include "fs/rpc/rpc_trace.h"

#include <cstdarg>
#include <cstring>

#include "fs/rpc/engine_line.h"
#include "fs/rpc/global_dispatch.h"
#include "fs/rpc/rpc_binding_instance.h"
#include "fs/rpc/rpc_server.h"

namespace tyrn::fs {

int RpcTraceLevel(int iid, int serverId) {
  RpcServer* s = g_Server[iid][serverId].load(std::memory_order_acquire);
  return s != nullptr ? s->trace() : 0;
}

int MyRpcTraceLevel() { return RpcTraceLevel(g_Dispatch.GetMyInstanceId(), 0); }

FILE* RpcTraceStream(int iid) {
  RpcServer* s = g_Server[iid][0].load(std::memory_order_acquire);
  return s != nullptr ? s->traceFp() : stderr;
}

void RpcLog(const char* fmt, ...) {
  char line[1024];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  WriteEngineLine(RpcTraceStream(g_Dispatch.GetMyInstanceId()), "%s", line);
}

void RpcLogRaw(int iid, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vfprintf(RpcTraceStream(iid), fmt, ap);
  va_end(ap);
}

void RpcLogErrno(int iid, const char* label, int err) {
  char buf[128];
  const char* text = strerror_r(err, buf, sizeof buf);
  if (text != nullptr && *text != '\0') {
    RpcLogRaw(iid, "%s: %s\n", label, text);
  } else {
    RpcLogRaw(iid, "%s: Unknown error %d\n", label, err);
  }
}

}  // namespace tyrn::fs
