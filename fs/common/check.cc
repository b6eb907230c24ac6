#include "fs/common/check.h"

#include <cstdio>
#include <cstdlib>

namespace tyrn::fs {

void CheckFailed(const char* file, int line, const char* condition) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, condition);
  std::fflush(stderr);
  std::abort();
}

}  // namespace tyrn::fs
