#include "tests/support/alloc_counter.h"

#include <cstdlib>
#include <new>

namespace tyrn::fs::testing {
namespace {
thread_local long t_allocations = 0;
}  // namespace

long ThreadAllocations() { return t_allocations; }

}  // namespace tyrn::fs::testing

void* operator new(std::size_t n) {
  tyrn::fs::testing::t_allocations++;
  if (void* p = std::malloc(n != 0 ? n : 1)) return p;
  throw std::bad_alloc();
}

void* operator new[](std::size_t n) { return operator new(n); }

void operator delete(void* p) noexcept { std::free(p); }

void operator delete[](void* p) noexcept { std::free(p); }

void operator delete(void* p, std::size_t) noexcept { std::free(p); }

void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  tyrn::fs::testing::t_allocations++;
  return std::malloc(n != 0 ? n : 1);
}

void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }

void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }

void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
