// Turning trace entries into text. The message of an entry is rendered by a
// small printf interpreter that checks each conversion against the recorded
// argument: a %s whose argument is a number, a number conversion whose
// argument is a string, or a conversion without an argument prints a
// placeholder. Strings are read only inside their slots, so neither a
// mistaken format nor a damaged buffer image can make it read elsewhere.
// A floating-point conversion prints only a number recorded as a double, and
// a double prints only through one; %n writes nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "fs/common/trace/trace_entry.h"

namespace tyrn::fs {

inline constexpr char kTraceMissingArg[] = "(missing)";
inline constexpr char kTraceMismatchedArg[] = "(mismatch)";

// Where rendered text goes.
class TraceSink {
 public:
  virtual ~TraceSink() = default;
  virtual void Write(const char* s, size_t n) = 0;
  void Puts(const char* s);
  void Printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
};

class StreamSink final : public TraceSink {
 public:
  explicit StreamSink(FILE* out) : out_(out) {}
  void Write(const char* s, size_t n) override;

 private:
  FILE* out_;
};

// Writes into a caller's buffer and always NUL-terminates it when it has
// room for one byte; counts what the whole text needs, like snprintf.
class MemorySink final : public TraceSink {
 public:
  MemorySink(char* buf, size_t remaining);
  void Write(const char* s, size_t n) override;
  size_t needed() const { return needed_; }

 private:
  char* buf_;
  size_t remaining_;
  size_t needed_ = 0;
};

// Renders the message of an entry: the argument words of `type`, laid out
// with string slots of `slotBytes` bytes, applied to `fmt`. An unknown
// pattern or an out-of-range number count renders nothing. `data` holds
// `length` words.
void RenderMessage(TraceSink& out, uint8_t type, uint32_t length, const char* fmt,
                   const uint64_t* data, uint32_t slotBytes);

inline constexpr size_t kTimeTextSize = 25;
// "%04u-%02u-%02u %02u:%02u:%02u,%04lu" in local time; the last field is
// tenths of milliseconds.
void FormatTimestamp(int64_t seconds, int64_t tenths, char (&out)[kTimeTextSize]);

// "<time> Program: <p> on Host: <h> IP: <a.b.c.d>, Port: <n>, PID: <n>\n"; null
// texts print as "NULL".
void WriteHeaderLine(TraceSink& out, const char* timeText, const char* program,
                     const char* hostname, uint32_t ip, uint32_t port, uint32_t pid);

// The parts of a full line: "<time> <level> <module> <path>:<line> <id><msg>\n".
// A null moduleColumn prints the module's name.
struct FullLine {
  const char* timeText;
  const char* moduleColumn;
  const char* fmt;
  uint32_t slotBytes;
};
void WriteFullLine(TraceSink& out, const TraceEntry& e, const uint64_t* data, const FullLine& line);

}  // namespace tyrn::fs
