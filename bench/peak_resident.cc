#include "bench/peak_resident.h"

#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tyrn::bench {

uint64_t PeakResident() {
  FILE* f = std::fopen("/proc/self/status", "r");
  char line[256];
  uint64_t kb = 0;
  while (f != nullptr && std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, "VmHWM:", 6) == 0) kb = std::strtoull(line + 6, nullptr, 10);
  }
  if (f != nullptr) std::fclose(f);
  return kb << 10;
}

uint64_t PeakOfFreshRun(const std::vector<std::string>& args) {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) std::abort();
  self[n] = '\0';
  // The arguments are this program's own numbers and flags.
  std::string cmd = std::string("'") + self + "'";
  for (const std::string& a : args) cmd += " '" + a + "'";
  FILE* child = popen(cmd.c_str(), "r");
  unsigned long long peak = 0;
  if (child == nullptr || std::fscanf(child, "%llu", &peak) != 1 || pclose(child) != 0) {
    std::fprintf(stderr, "%s failed\n", cmd.c_str());
    std::exit(1);
  }
  return peak;
}

void ReportPeakAndExit() {
  std::printf("%llu\n", static_cast<unsigned long long>(PeakResident()));
  std::fflush(stdout);
  std::_Exit(0);
}

}  // namespace tyrn::bench
