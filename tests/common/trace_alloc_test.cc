// Tracing must not allocate once a thread has traced: the test binary counts
// the heap allocations of this thread through a replaced operator new.
#include <string>

#include "tests/common/trace_fixture.h"
#include "tests/support/alloc_counter.h"

namespace tyrn::fs {
namespace {

constexpr uint16_t kFile = FileId::FS_CLIENT_FILECLIENT_CC_CLIENT_CC;

using TraceAllocTest = TraceTest;

TEST_F(TraceAllocTest, TraceCallsAfterTheFirstAllocateNothing) {
  for (uint8_t mode : {DEFAULT, CONTINUOUS, CONTINUOUS_SHORT}) {
    Make(mode, 1024, 64, true);
    Raise(Module::Client, TraceLevel::Info);
    const std::string name(100, 'n');
    auto traceAll = [&] {
      gt_->Gtrace(kFile, 1, Module::Client, TraceLevel::Info, 0, "plain");
      gt_->Gtrace(kFile, 2, Module::Client, TraceLevel::Info, 0, "%s %d %lu", name, -1, 2ul);
      gt_->Gtrace(kFile, 3, Module::Client, TraceLevel::Err, 0, "%d %s %s", 3, "a", "b");
      gt_->Gtrace(kFile, 4, Module::Client, TraceLevel::Debug, 0, "filtered %d", 4);
      clock_.Advance(150);
    };
    traceAll();  // the buffer, the stream's buffer and the time zone come first
    long before = testing::ThreadAllocations();
    for (int i = 0; i < 50; i++) traceAll();  // fills and dumps the 1 KiB buffer
    EXPECT_EQ(testing::ThreadAllocations() - before, 0) << static_cast<int>(mode);
  }
}

}  // namespace
}  // namespace tyrn::fs
