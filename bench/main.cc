// Runs the registered benchmarks named on the command line (all without
// names) and prints one line each:
//   NAME ours=X baseline=Y UNIT ratio=R
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>

#include "bench/harness.h"
#include "bench/hb_client.h"
#include "bench/hdfs_client.h"
#include "bench/read_peer.h"
#include "bench/rpc_peer.h"
#include "bench/standin_peer.h"
#include "bench/stream_client.h"
#include "bench/stream_peer.h"
#include "bench/streams_produce.h"
#include "bench/write_peer.h"

namespace tyrn::bench {
namespace {

std::vector<Benchmark>& Registry() {
  static auto* all = new std::vector<Benchmark>;
  return *all;
}

constexpr double kRunSeconds = 0.25;

using SteadyClock = std::chrono::steady_clock;

// Runs `body` for about kRunSeconds and returns its figure in `unit`.
double Measure(const Body& body, Unit unit) {
  uint64_t iterations = 1;
  for (;;) {
    auto start = SteadyClock::now();
    uint64_t work = body(iterations);
    double secs = std::chrono::duration<double>(SteadyClock::now() - start).count();
    if (unit == Unit::kMebibytes) return static_cast<double>(work) / (1 << 20);
    if (secs >= kRunSeconds || iterations >= (uint64_t{1} << 40)) {
      switch (unit) {
        case Unit::kMBps:
          return static_cast<double>(work) / secs / 1e6;
        case Unit::kOpsPerSecond:
          return static_cast<double>(work) / secs;
        case Unit::kMicroseconds:
          return secs * 1e6 / static_cast<double>(work);
        case Unit::kMebibytes:
          break;
      }
    }
    double grow = secs > 0 ? kRunSeconds / secs * 1.2 : 10.0;
    iterations =
        static_cast<uint64_t>(static_cast<double>(iterations) * std::clamp(grow, 2.0, 100.0));
  }
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

const char* UnitName(Unit u) {
  switch (u) {
    case Unit::kMBps:
      return "MB/s";
    case Unit::kOpsPerSecond:
      return "ops/s";
    case Unit::kMicroseconds:
      return "us";
    case Unit::kMebibytes:
      return "MiB";
  }
  return "?";
}

void Run(const Benchmark& b) {
  if (b.setUp) b.setUp();
  std::vector<double> ours, baseline;
  for (int r = 0; r < b.rounds; r++) {
    // Alternate which side goes first so that neither always runs warm.
    if (r % 2 == 0) {
      ours.push_back(Measure(b.ours, b.unit));
      baseline.push_back(Measure(b.baseline, b.unit));
    } else {
      baseline.push_back(Measure(b.baseline, b.unit));
      ours.push_back(Measure(b.ours, b.unit));
    }
  }
  double o = Median(ours), base = Median(baseline);
  std::printf("%s ours=%.3f baseline=%.3f %s ratio=%.3f\n", b.name.c_str(), o, base,
              UnitName(b.unit), o / base);
  std::fflush(stdout);
}

}  // namespace

// Other work on the machine takes cores from the threads that one side
// pipelines its work over, and moves the ratios: say so beside the figures.
void NoteMachineLoad() {
  double load = 0;
  FILE* f = std::fopen("/proc/loadavg", "r");
  if (f == nullptr) return;
  bool read = std::fscanf(f, "%lf", &load) == 1;
  std::fclose(f);
  const unsigned cores = std::thread::hardware_concurrency();
  if (read && cores != 0 && load > cores / 2.0) {
    std::fprintf(stderr, "note: load average %.1f on %u cores; the ratios may be off\n", load,
                 cores);
  }
}

bool Register(Benchmark b) {
  Registry().push_back(std::move(b));
  return true;
}

}  // namespace tyrn::bench

int main(int argc, char** argv) {
  if (tyrn::bench::MaybeServeRpcPeer(argc, argv)) return 0;
  if (tyrn::bench::MaybeServeStandinPeer(argc, argv)) return 0;
  if (tyrn::bench::MaybeServeWritePeer(argc, argv)) return 0;
  if (tyrn::bench::MaybeRunFileWriter(argc, argv)) return 0;
  if (tyrn::bench::MaybeRunTablePutter(argc, argv)) return 0;
  if (tyrn::bench::MaybeServeReadPeer(argc, argv)) return 0;
  if (tyrn::bench::MaybeServeHdfsClient(argc, argv)) return 0;
  if (tyrn::bench::MaybeServeHbClient(argc, argv)) return 0;
  if (tyrn::bench::MaybeServeStreamPeer(argc, argv)) return 0;
  if (tyrn::bench::MaybeServeStreamClient(argc, argv)) return 0;
  if (tyrn::bench::MaybeRunStreamsProduce(argc, argv)) return 0;
  using tyrn::bench::Registry;
  auto& all = Registry();
  std::sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
    for (const auto& b : all) std::printf("%s\n", b.name.c_str());
    return 0;
  }
  tyrn::bench::NoteMachineLoad();
  int status = 0;
  for (int i = 1; i < argc; i++) {
    std::string_view want = argv[i];
    if (std::none_of(all.begin(), all.end(), [&](const auto& b) { return b.name == want; })) {
      std::fprintf(stderr, "unknown benchmark: %s\n", argv[i]);
      status = 2;
    }
  }
  for (const auto& b : all) {
    bool chosen = argc == 1;
    for (int i = 1; i < argc; i++) chosen = chosen || b.name == argv[i];
    if (chosen) tyrn::bench::Run(b);
  }
  return status;
}
