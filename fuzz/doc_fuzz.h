// What the document fuzzers share: quiet standard output (the parser
// prints a line for each malformed field).
#pragma once

#include <cstdio>

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (std::freopen("/dev/null", "w", stdout) == nullptr) return 0;
  return 0;
}
