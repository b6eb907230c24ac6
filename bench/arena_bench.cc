// Small allocations of one operation: an arena against the general
// allocator, each freeing everything at the end of the operation.
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "bench/harness.h"
#include "fs/common/arena.h"

namespace tyrn::bench {
namespace {

// Allocations per operation, and their sizes in turn (a row's cells, keys and
// small records).
constexpr int kAllocsPerOp = 256;
constexpr size_t kSizes[] = {16, 40, 8, 120, 24, 64};

uint64_t WithArena(uint64_t iterations) {
  fs::Arena arena;
  for (uint64_t i = 0; i < iterations; i++) {
    for (int j = 0; j < kAllocsPerOp; j++) {
      size_t n = kSizes[j % std::size(kSizes)];
      std::memset(arena.AllocateAligned(n), j, n);
    }
    arena.FreeMem();
  }
  return iterations * kAllocsPerOp;
}

uint64_t WithMalloc(uint64_t iterations) {
  std::vector<void*> held(kAllocsPerOp);
  for (uint64_t i = 0; i < iterations; i++) {
    for (int j = 0; j < kAllocsPerOp; j++) {
      size_t n = kSizes[j % std::size(kSizes)];
      held[j] = std::malloc(n);
      std::memset(held[j], j, n);
    }
    for (void* p : held) std::free(p);
  }
  return iterations * kAllocsPerOp;
}

const bool kRegistered =
    Register({"arena_small_allocations", Unit::kOpsPerSecond, WithArena, WithMalloc, nullptr});

}  // namespace
}  // namespace tyrn::bench
