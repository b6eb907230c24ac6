// Tracing must not allocate once a thread has traced: the calls count the
// heap allocations of this thread through a replaced operator new. The
// sanitizers bring their own allocator, so the count runs in plain builds.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)

#include <cstdlib>
#include <new>
#include <string>

#include "tests/common/trace_fixture.h"

namespace {
thread_local bool t_Counting = false;
thread_local int t_Allocations = 0;
}  // namespace

void* operator new(size_t size) {
  if (t_Counting) t_Allocations++;
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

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
    t_Counting = true;
    for (int i = 0; i < 50; i++) traceAll();  // fills and dumps the 1 KiB buffer
    t_Counting = false;
    EXPECT_EQ(t_Allocations, 0) << static_cast<int>(mode);
    t_Allocations = 0;
  }
}

}  // namespace
}  // namespace tyrn::fs

#endif
