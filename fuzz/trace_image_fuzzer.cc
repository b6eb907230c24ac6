// Loads a saved trace image, as an offline tool does with a file another
// process wrote, and prints it into memory and through its format file.
//
// Input: current, next, prev and lastEntry (u32 each, little-endian), the
// format file's length (u16) and text, then the image itself. With the top
// bit of current set, the image is built from the rest instead, entry by
// entry, with a sound chain (see BuildImage), so that the printing and
// dumping behind the image check are reached from any input.
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "fs/common/byte_io.h"
#include "fs/common/clock.h"
#include "fs/common/trace/gtrace.h"
#include "fs/common/trace/trace_buffer.h"
#include "fs/common/trace/trace_entry.h"
#include "fs/common/trace/trace_ids.h"
#include "fuzz/seed_writer.h"

namespace {

using namespace tyrn::fs;

constexpr size_t kHead = 18;
constexpr uint32_t kBuildImage = 0x80000000;
// An entry's description in a built image: level, module, pattern, words,
// file number (u16), line (u16), and which format line it points to.
constexpr size_t kEntryDescription = 9;
constexpr size_t kMaxBuiltImage = 1 << 16;

std::string imagePath;
std::string formatPath;

uint32_t U32(const uint8_t* p) {
  return p[0] | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// The format keys (the pointers) of the format file's lines, in order.
std::vector<uint64_t> FormatKeys(std::string_view formats) {
  std::vector<uint64_t> keys;
  size_t at = 0;
  while (at < formats.size()) {
    size_t end = formats.find('\n', at);
    if (end == std::string_view::npos) end = formats.size();
    keys.push_back(std::strtoull(std::string(formats.substr(at, end - at)).c_str(), nullptr, 16));
    at = end + 1;
  }
  return keys;
}

// An image of the entries that `in` describes, each an entry description
// (kEntryDescription bytes) and its argument words (zeros where the input
// ends), chained as a writer chains them; *current and *prev end and name
// the newest entry. The free space after the entries is `slack` bytes.
std::string BuildImage(ByteReader in, const std::vector<uint64_t>& keys, uint32_t slack,
                       uint32_t* current, uint32_t* prev) {
  std::string image;
  uint32_t newest = 0;
  while (in.remaining() >= kEntryDescription) {
    TraceEntry e{};
    e.level = in.U8();
    e.module = in.U8();
    e.type = in.U8();
    e.length = in.U8();
    e.source.fileId = in.U16le();
    e.source.lineNo = in.U16le();
    const uint8_t format = in.U8();
    const uint32_t bytes = EntryBytes(e.length);
    if (image.size() + bytes > kMaxBuiltImage) break;
    const auto at = static_cast<uint32_t>(image.size());
    e.prevEntry = newest;
    e.nextEntry = at + bytes;
    const uint64_t key = keys.empty() ? 0 : keys[format % keys.size()];
    std::memcpy(&e.fmt, &key, sizeof key);
    image.append(reinterpret_cast<const char*>(&e), sizeof e);
    std::string words(kWordBytes * e.length, '\0');
    in.CopyTo(words.data(), std::min(words.size(), in.remaining()));
    image += words;
    newest = at;
  }
  *current = static_cast<uint32_t>(image.size());
  *prev = newest;
  image.append(slack % kMaxBuiltImage, '\0');
  return image;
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
  const uint8_t* rest = data + kHead + formatLen;
  const size_t restLen = size - kHead - formatLen;
  uint32_t current = U32(data);
  uint32_t next = U32(data + 4);
  uint32_t prev = U32(data + 8);
  uint32_t lastEntry = U32(data + 12);
  std::string built;
  if ((current & kBuildImage) != 0) {
    const std::string_view formats(reinterpret_cast<const char*>(data + kHead), formatLen);
    built = BuildImage(ByteReader(rest, restLen), FormatKeys(formats), next, &current, &prev);
    if (built.empty()) return 0;
    next = current;
    lastEntry = 0;
  }
  const uint8_t* image = built.empty() ? rest : reinterpret_cast<const uint8_t*>(built.data());
  const auto imageLen = static_cast<uint32_t>(built.empty() ? restLen : built.size());
  WriteFile(imagePath, image, imageLen);
  WriteFile(formatPath, data + kHead, formatLen);
  GTraceSingleThread tool;
  if (tool.SetBuffer(imagePath.c_str(), imageLen, current, next, prev, lastEntry) != 0) return 0;
  std::vector<char> text(8192);
  tool.Print(text.data(), static_cast<int>(text.size()));
  uint32_t lines = 0;
  for (uint32_t i = 0; i < formatLen; i++) lines += data[kHead + i] == '\n';
  tool.Dump(formatPath.c_str(), lines);
  return 0;
}
