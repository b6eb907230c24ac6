// A trace object writing to a log file in a temporary directory, on a
// ManualClock, for the trace tests.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "fs/common/clock.h"
#include "fs/common/trace/gtrace.h"
#include "fs/common/trace/trace_buffer.h"

namespace tyrn::fs {

class TraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tyrn-trace-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    log_ = dir_ + "/trace.log";
    Clock::SetForTesting(&clock_);
  }
  void TearDown() override {
    gt_.reset();
    Clock::SetForTesting(nullptr);
    std::filesystem::remove_all(dir_);
  }

  // One buffer, no control segment or flusher unless fileClient.
  void Make(uint8_t mode = DEFAULT, uint32_t size = 8192, uint32_t maxstrlen = 64,
            bool fileClient = false, uint32_t maxLogSize = GTrace::kMaxLogSizeMiB) {
    gt_ = std::make_unique<GTrace>();
    ASSERT_EQ(gt_->Initialize(size, mode, fileClient, log_.c_str(), maxLogSize, 1, 0, maxstrlen),
              0);
  }

  GTraceSingleThread* buf() { return gt_->GetMyGT(); }

  const TraceEntry* EntryAt(uint32_t offset) {
    return reinterpret_cast<const TraceEntry*>(buf()->buffer() + offset);
  }
  const TraceEntry* Newest() { return EntryAt(buf()->prev()); }

  // The message of the newest entry, rendered into memory.
  std::string NewestMessage() {
    const TraceEntry* e = Newest();
    char text[512];
    buf()->PrintData(text, sizeof text, e->type, e->length, e->fmt,
                     reinterpret_cast<const uint64_t*>(e + 1));
    return text;
  }

  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string Log() {
    buf()->FlushOutput();
    return ReadFile(log_);
  }

  void Raise(uint8_t module, uint8_t level) { gt_->traceLevel[module] = level; }

  ManualClock clock_;
  std::unique_ptr<GTrace> gt_;
  std::string dir_;
  std::string log_;
};

}  // namespace tyrn::fs
