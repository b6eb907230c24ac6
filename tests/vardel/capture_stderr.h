// Runs a C call and keeps what it wrote to standard error, for the checks
// of the C interface's refusal lines.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace tyrn::fs::testing {

// Runs `call` and returns its result; *line gets what it wrote to stderr.
template <typename F>
int32_t WithStderr(F call, std::string* line) {
  ::testing::internal::CaptureStderr();
  const int32_t r = call();
  *line = ::testing::internal::GetCapturedStderr();
  return r;
}

}  // namespace tyrn::fs::testing
