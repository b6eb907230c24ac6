// Sends the library's trace output to a file of its own for its scope,
// through the public log stream, so that a test reads what a call traced
// on its thread while the library's own threads go on tracing.
#pragma once

#include <cstdio>
#include <string>

#include "tyrn/hbase.h"

namespace tyrn::fs::testing {

class LogCapture {
 public:
  LogCapture() : file_(std::tmpfile()) { hb_log_set_stream(file_); }
  ~LogCapture() {
    hb_log_set_stream(stderr);
    std::fclose(file_);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Everything traced so far.
  std::string Text() {
    std::fflush(file_);
    std::string text;
    std::rewind(file_);
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, file_)) > 0;) text.append(buf, n);
    std::fseek(file_, 0, SEEK_END);
    return text;
  }

 private:
  FILE* const file_;
};

}  // namespace tyrn::fs::testing
