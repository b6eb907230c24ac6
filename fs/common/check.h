// Internal consistency checks. A failed check is a programming error of the
// library: it prints the condition and where it failed, and stops the
// process. Never check anything that outside input can make false.
#pragma once

namespace tyrn::fs {

[[noreturn]] void CheckFailed(const char* file, int line, const char* condition);

}  // namespace tyrn::fs

#define TYRN_CHECK(condition)                                                  \
  do {                                                                         \
    if (!(condition)) ::tyrn::fs::CheckFailed(__FILE__, __LINE__, #condition); \
  } while (0)
