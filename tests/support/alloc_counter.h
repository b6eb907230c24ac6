// Counts the calling thread's allocations through operator new, for tests
// that check a path allocates nothing. Linked into every test binary.
#pragma once

namespace tyrn::fs::testing {

long ThreadAllocations();

}  // namespace tyrn::fs::testing
