#include "fs/rpc/rpc_assert.h"

#include <cstdio>
#include <cstdlib>

namespace tyrn::fs {

void RpcAssertFailed(const char* expr, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: assertion failed: %s\n", file, line, expr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace tyrn::fs
