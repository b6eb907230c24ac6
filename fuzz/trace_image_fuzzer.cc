// Loads a saved trace image, as an offline tool does with a file another
// process wrote, and prints it into memory and through its format file.
//
// Input: current, next, prev and lastEntry (u32 each, little-endian), the
// format file's length (u16) and text, then the image itself.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fs/common/clock.h"
#include "fs/common/trace/gtrace.h"
#include "fs/common/trace/trace_buffer.h"
#include "fs/common/trace/trace_ids.h"
#include "fuzz/seed_writer.h"

namespace {

using namespace tyrn::fs;

constexpr size_t kHead = 18;

std::string imagePath;
std::string formatPath;

uint32_t U32(const uint8_t* p) {
  return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Seeds: images of a live buffer holding entries of each argument shape,
// with and without a pass that wrapped, and their format files.
void WriteSeeds() {
  static ManualClock clock;
  Clock::SetForTesting(&clock);
  for (int wrap = 0; wrap < 2; wrap++) {
    GTrace gt;
    const std::string log = std::string(fuzz::SeedDir()) + "/.trace.log";
    if (gt.Initialize(8192, DEFAULT, false, log.c_str(), GTrace::kMaxLogSizeMiB, 1, 0, 64) != 0) {
      std::exit(1);
    }
    gt.traceLevel[Module::Client] = TraceLevel::Debug;
    static const char* const kFmts[] = {"read %d bytes at %lu", "open %s mode %o", "%s -> %s",
                                        "done"};
    const uint16_t file = FileId::FS_CLIENT_FILECLIENT_CC_CLIENT_CC;
    const int rounds = wrap == 0 ? 3 : 120;
    for (int i = 0; i < rounds; i++) {
      clock.Advance(1234);
      gt.Gtrace(file, 10, Module::Client, TraceLevel::Info, 7, kFmts[0], i, uint64_t{4096} * i);
      gt.Gtrace(file, 11, Module::Client, TraceLevel::Info, 0, kFmts[1], "/a/file", 0644);
      gt.Gtrace(file, 12, Module::Client, TraceLevel::Debug, 0, kFmts[2], "from", "to");
      gt.Gtrace(file, 13, Module::Client, TraceLevel::Info, 0, kFmts[3]);
    }
    GTraceSingleThread* b = gt.GetMyGT();
    std::string formats;
    for (const char* f : kFmts) {
      char line[600];
      std::snprintf(line, sizeof line, "%p %s\n", static_cast<const void*>(f), f);
      formats += line;
    }
    std::string seed;
    fuzz::PutLE(&seed, b->current(), 4);
    fuzz::PutLE(&seed, 0, 4);
    fuzz::PutLE(&seed, b->prev(), 4);
    // lastEntry is private to the buffer: a wrapped image names none here.
    fuzz::PutLE(&seed, 0, 4);
    fuzz::PutLE(&seed, formats.size(), 2);
    seed += formats;
    seed.append(reinterpret_cast<const char*>(b->buffer()), b->bufferSize());
    fuzz::WriteSeed(wrap == 0 ? "three_rounds" : "wrapped_buffer", seed);
    unlink(log.c_str());
  }
  std::exit(0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (fuzz::SeedDir() != nullptr) WriteSeeds();
  const std::string dir = "/tmp/trace_image_fuzzer." + std::to_string(getpid());
  if (mkdir(dir.c_str(), 0700) != 0) std::abort();
  imagePath = dir + "/image";
  formatPath = dir + "/formats";
  static const std::string* made = new std::string(dir);  // removed at exit
  std::atexit([] { std::filesystem::remove_all(*made); });
  // The offline dump prints to standard output.
  if (std::freopen("/dev/null", "w", stdout) == nullptr) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHead) return 0;
  const uint32_t formatLen = data[16] | (uint32_t{data[17]} << 8);
  if (kHead + formatLen >= size) return 0;
  const uint8_t* image = data + kHead + formatLen;
  const uint32_t imageLen = static_cast<uint32_t>(size - kHead - formatLen);
  WriteFile(imagePath, image, imageLen);
  WriteFile(formatPath, data + kHead, formatLen);
  GTraceSingleThread tool;
  if (tool.SetBuffer(imagePath.c_str(), imageLen, U32(data), U32(data + 4), U32(data + 8),
                     U32(data + 12)) != 0) {
    return 0;
  }
  std::vector<char> text(8192);
  tool.Print(text.data(), static_cast<int>(text.size()));
  uint32_t lines = 0;
  for (uint32_t i = 0; i < formatLen; i++) lines += data[kHead + i] == '\n';
  tool.Dump(formatPath.c_str(), lines);
  return 0;
}
