// Fatal checks of the engine's own invariants. Only library code can break
// them (a bad server number, a record freed twice); outside input never
// reaches one. They stay on in release builds.
#pragma once

namespace tyrn::fs {

[[noreturn]] void RpcAssertFailed(const char* expr, const char* file, int line);

}  // namespace tyrn::fs

#define RPC_ASSERT(cond) \
  ((cond) ? static_cast<void>(0) : ::tyrn::fs::RpcAssertFailed(#cond, __FILE__, __LINE__))
