// Peak resident memory, of this process or of a fresh run of this program:
// the memory benchmarks measure what a client keeps while it works.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tyrn::bench {

// Peak resident bytes of this process so far.
uint64_t PeakResident();

// Runs this program's own executable with `args` and returns the number it
// prints on standard output (a child prints its PeakResident and ends).
// Stops the program when the child fails.
uint64_t PeakOfFreshRun(const std::vector<std::string>& args);

// In the child: prints PeakResident and ends the process at once, so that
// nothing it started runs down afterwards.
[[noreturn]] void ReportPeakAndExit();

}  // namespace tyrn::bench
