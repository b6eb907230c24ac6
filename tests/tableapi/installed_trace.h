// A trace object writing through at once, installed as the process's trace
// for one test, so that a test reads what the code under test traced.
#pragma once

#include <string>

#include "tests/common/trace_fixture.h"

namespace tyrn::fs {

class InstalledTraceTest : public TraceTest {
 protected:
  void SetUp() override {
    TraceTest::SetUp();
    Make(CONTINUOUS);
    GT = gt_.get();
  }
  void TearDown() override {
    GT = nullptr;
    TraceTest::TearDown();
  }
  // Whether the log holds `text`.
  bool Traced(const std::string& text) { return Log().find(text) != std::string::npos; }
};

}  // namespace tyrn::fs
