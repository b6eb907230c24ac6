// A small benchmark harness: each benchmark pairs our code with a baseline
// doing the same work the plainest way, and reports the ratio of medians
// taken from alternating runs, so that both see the same machine load.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tyrn::bench {

// How a run's figure is formed from the work it reports.
enum class Unit {
  kMBps,          // bytes / elapsed, in MB/s (10^6 bytes)
  kOpsPerSecond,  // operations / elapsed
  kMicroseconds,  // elapsed / operations, in microseconds
  kMebibytes,     // a size the body returns in bytes, from one run
};

// Rounds for the socket benchmarks, whose bare ping-pong baselines spread by
// a sixth from one run to the next.
constexpr int kSpreadRounds = 15;

// A body runs `iterations` units of work and returns how much it did: bytes
// for kMBps, operations otherwise.
using Body = std::function<uint64_t(uint64_t iterations)>;

struct Benchmark {
  std::string name;
  Unit unit;
  Body ours;
  Body baseline;
  // Optional set-up run once before the first measurement.
  std::function<void()> setUp;
  // Pairs of runs whose medians are compared; more for benchmarks whose
  // single runs spread widely (a ping-pong between two threads moves with
  // where the scheduler puts them).
  int rounds = 7;
};

// Adds a benchmark to the process-wide list; returns true so that it can
// initialise a namespace-scope constant.
bool Register(Benchmark b);

// Prints a note to standard error when the machine is busy with other work.
void NoteMachineLoad();

}  // namespace tyrn::bench
