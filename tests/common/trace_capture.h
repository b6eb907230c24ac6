// Installs a trace object of its own as the process's trace for its scope,
// writing through at once to a log in a temporary directory, so that a test
// of any fixture reads what the code under test traced.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "fs/common/trace/gtrace.h"
#include "fs/common/trace/trace_buffer.h"

namespace tyrn::fs {

class ScopedTraceCapture {
 public:
  ScopedTraceCapture() {
    char tmpl[] = "/tmp/tyrn-trace-XXXXXX";
    EXPECT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    log_ = dir_ + "/trace.log";
    gt_ = std::make_unique<GTrace>();
    EXPECT_EQ(
        gt_->Initialize(8192, CONTINUOUS, false, log_.c_str(), GTrace::kMaxLogSizeMiB, 1, 0, 64),
        0);
    saved_ = GT;
    GT = gt_.get();
  }
  ~ScopedTraceCapture() {
    GT = saved_;
    gt_.reset();
    std::filesystem::remove_all(dir_);
  }
  ScopedTraceCapture(const ScopedTraceCapture&) = delete;
  ScopedTraceCapture& operator=(const ScopedTraceCapture&) = delete;

  // Everything traced so far.
  std::string Text() {
    gt_->GetMyGT()->FlushOutput();
    std::ifstream in(log_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::unique_ptr<GTrace> gt_;
  GTrace* saved_ = nullptr;
  std::string dir_;
  std::string log_;
};

}  // namespace tyrn::fs
