#include "fs/common/trace/trace_format.h"

#include <time.h>

#include <algorithm>
#include <bit>
#include <cstdarg>
#include <cstring>

#include "fs/common/trace/file_ids.h"
#include "fs/common/trace/trace_ids.h"

namespace tyrn::fs {

namespace {

// Widths and precisions are capped so that one conversion fits a line
// buffer whatever the format asks for.
constexpr int kMaxFieldWidth = 255;
constexpr size_t kConversionBuffer = 512;
constexpr int kMaxArgs = 2 * TracePattern::kMaxNumbers + 4;

struct RenderArg {
  bool isString;
  uint64_t num;
  const char* str;
  size_t strMax;  // bytes of the slot
  bool isFloat;   // num holds the bits of a double
};

class ArgList {
 public:
  void Number(uint64_t v, bool isFloat) { Add({false, v, nullptr, 0, isFloat}); }
  void String(const char* s, size_t max) { Add({true, 0, s, max, false}); }
  // The next argument, or null when none is left.
  const RenderArg* Next() { return next_ < count_ ? &args_[next_++] : nullptr; }

 private:
  void Add(const RenderArg& a) {
    if (count_ < kMaxArgs) args_[count_++] = a;
  }
  RenderArg args_[kMaxArgs];
  int count_ = 0;
  int next_ = 0;
};

// Lays out the arguments of a pattern; false when the entry does not match
// its pattern's shape.
bool CollectArgs(uint8_t type, uint32_t length, const uint64_t* data, uint32_t slotBytes,
                 ArgList& args) {
  uint64_t floatMask = 0;
  if ((type & TracePattern::kFloatMask) != 0) {
    if (length == 0) return false;
    type = static_cast<uint8_t>(type & ~TracePattern::kFloatMask);
    floatMask = data[--length];
  }
  const uint32_t slotWords = slotBytes / kWordBytes;
  auto slot = [&](uint32_t i) { return reinterpret_cast<const char*>(data + i * slotWords); };
  auto numbers = [&](uint32_t first, uint32_t k) {
    for (uint32_t i = 0; i < k; i++) args.Number(data[first + i], (floatMask >> i & 1) != 0);
  };
  if (type >= 1 && type <= TracePattern::kMaxNumbers) {
    if (type > length) return false;
    numbers(0, type);
    return true;
  }
  uint32_t slots;
  switch (type) {
    case TracePattern::kStrNums:
    case TracePattern::kNumsStr:
      slots = 1;
      break;
    case TracePattern::kStrStrNums:
    case TracePattern::kNumsStrStr:
      slots = 2;
      break;
    case TracePattern::kThreeStrs:
      slots = 3;
      break;
    case TracePattern::kFourStrs:
      slots = 4;
      break;
    default:
      return false;
  }
  if (slotWords == 0 || slots * slotWords > length) return false;
  const uint32_t k = length - slots * slotWords;
  const uint32_t firstNumber = slots * slotWords;
  bool numbersFirst = type == TracePattern::kNumsStr || type == TracePattern::kNumsStrStr;
  uint32_t minK = numbersFirst ? 1 : 0;
  uint32_t maxK = (type == TracePattern::kThreeStrs || type == TracePattern::kFourStrs)
                      ? 0
                      : TracePattern::kMaxNumbers;
  if (k < minK || k > maxK) return false;
  if (numbersFirst) numbers(firstNumber, k);
  for (uint32_t i = 0; i < slots; i++) args.String(slot(i), slotBytes);
  if (!numbersFirst) numbers(firstNumber, k);
  return true;
}

struct ConvSpec {
  char flags[8] = {};
  int width = -1;
  int precision = -1;
  enum { kInt, kChar, kShort, kLong } size = kInt;
  char conv = 0;
  bool bad = false;  // a * took something that is not a number
};

int Capped(uint64_t v) {
  int64_t s = static_cast<int32_t>(v);  // * arguments are ints
  if (s < 0) return -1;
  return static_cast<int>(std::min<int64_t>(s, kMaxFieldWidth));
}

// Parses the conversion after '%'; returns the position after it, or null when
// the format ends inside the conversion.
const char* ParseConversion(const char* p, ConvSpec& cs, ArgList& args) {
  size_t nflags = 0;
  while (*p != '\0' && strchr("-+ #0'", *p) != nullptr) {
    if (nflags + 1 < sizeof cs.flags && strchr(cs.flags, *p) == nullptr) {
      cs.flags[nflags++] = *p;
    }
    p++;
  }
  auto field = [&](int& out) {
    if (*p == '*') {
      p++;
      const RenderArg* a = args.Next();
      if (a == nullptr || a->isString) {
        cs.bad = true;
      } else {
        out = Capped(a->num);
      }
      return;
    }
    if (*p < '0' || *p > '9') return;
    int64_t v = 0;
    while (*p >= '0' && *p <= '9') v = std::min<int64_t>(v * 10 + (*p++ - '0'), kMaxFieldWidth);
    out = static_cast<int>(v);
  };
  field(cs.width);
  if (*p == '.') {
    p++;
    cs.precision = 0;
    field(cs.precision);
  }
  for (;;) {
    if (*p == 'h') {
      cs.size = cs.size == ConvSpec::kShort ? ConvSpec::kChar : ConvSpec::kShort;
    } else if (*p == 'l' || *p == 'L' || *p == 'q' || *p == 'j' || *p == 'z' || *p == 't') {
      cs.size = ConvSpec::kLong;
    } else {
      break;
    }
    p++;
  }
  if (*p == '\0') return nullptr;
  cs.conv = *p++;
  return p;
}

// Builds "%<flags><width>.<precision><length><conv>" for snprintf.
void BuildConversion(const ConvSpec& cs, const char* length, char conv, char (&out)[32]) {
  int n = snprintf(out, sizeof out, "%%%s", cs.flags);
  if (cs.width >= 0) n += snprintf(out + n, sizeof out - n, "%d", cs.width);
  if (cs.precision >= 0) n += snprintf(out + n, sizeof out - n, ".%d", cs.precision);
  snprintf(out + n, sizeof out - n, "%s%c", length, conv);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
void RenderNumber(TraceSink& out, const ConvSpec& cs, uint64_t v) {
  char fmt[32];
  char text[kConversionBuffer];
  int n;
  bool isSigned = cs.conv == 'd' || cs.conv == 'i';
  if (cs.conv == 'c') {
    ConvSpec s = cs;
    s.precision = -1;
    BuildConversion(s, "", 'c', fmt);
    n = snprintf(text, sizeof text, fmt, static_cast<unsigned char>(v));
  } else if (cs.conv == 'p') {
    ConvSpec s = cs;
    s.precision = -1;
    BuildConversion(s, "", 'p', fmt);
    n = snprintf(text, sizeof text, fmt, reinterpret_cast<void*>(v));
  } else if (isSigned) {
    int64_t s = cs.size == ConvSpec::kLong    ? static_cast<int64_t>(v)
                : cs.size == ConvSpec::kShort ? static_cast<int16_t>(v)
                : cs.size == ConvSpec::kChar  ? static_cast<int8_t>(v)
                                              : static_cast<int32_t>(v);
    BuildConversion(cs, "ll", cs.conv, fmt);
    n = snprintf(text, sizeof text, fmt, static_cast<long long>(s));
  } else {
    uint64_t u = cs.size == ConvSpec::kLong    ? v
                 : cs.size == ConvSpec::kShort ? static_cast<uint16_t>(v)
                 : cs.size == ConvSpec::kChar  ? static_cast<uint8_t>(v)
                                               : static_cast<uint32_t>(v);
    BuildConversion(cs, "ll", cs.conv, fmt);
    n = snprintf(text, sizeof text, fmt, static_cast<unsigned long long>(u));
  }
  if (n > 0) out.Write(text, std::min<size_t>(n, sizeof text - 1));
}

void RenderFloat(TraceSink& out, const ConvSpec& cs, uint64_t bits) {
  char fmt[32];
  char text[kConversionBuffer];
  BuildConversion(cs, "", cs.conv, fmt);
  int n = snprintf(text, sizeof text, fmt, std::bit_cast<double>(bits));
  if (n > 0) out.Write(text, std::min<size_t>(n, sizeof text - 1));
}

void RenderString(TraceSink& out, const ConvSpec& cs, const RenderArg& a) {
  size_t len = strnlen(a.str, a.strMax);
  if (cs.precision >= 0) len = std::min<size_t>(len, cs.precision);
  size_t width = cs.width > 0 ? static_cast<size_t>(cs.width) : 0;
  size_t pad = width > len ? width - len : 0;
  bool left = strchr(cs.flags, '-') != nullptr;
  char spaces[kMaxFieldWidth];
  memset(spaces, ' ', pad);
  if (!left) out.Write(spaces, pad);
  out.Write(a.str, len);
  if (left) out.Write(spaces, pad);
}
#pragma GCC diagnostic pop

void RenderConversion(TraceSink& out, const ConvSpec& cs, const char* start, const char* end,
                      ArgList& args) {
  switch (cs.conv) {
    case '%':
      out.Write("%", 1);
      return;
    case 'd':
    case 'i':
    case 'u':
    case 'o':
    case 'x':
    case 'X':
    case 'c':
    case 'p':
    case 's':
    case 'n':
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A':
      break;
    default:  // not a conversion: print it as written
      out.Write(start, end - start);
      return;
  }
  const RenderArg* a = args.Next();
  if (a == nullptr) {
    out.Puts(kTraceMissingArg);
    return;
  }
  if (cs.conv == 'n') return;
  bool wantsString = cs.conv == 's';
  bool isFloat = strchr("eEfFgGaA", cs.conv) != nullptr;
  if (cs.bad || a->isString != wantsString || a->isFloat != isFloat) {
    out.Puts(kTraceMismatchedArg);
  } else if (wantsString) {
    RenderString(out, cs, *a);
  } else if (isFloat) {
    RenderFloat(out, cs, a->num);
  } else {
    RenderNumber(out, cs, a->num);
  }
}

void Interpret(TraceSink& out, const char* fmt, ArgList& args) {
  const char* p = fmt;
  while (*p != '\0') {
    const char* pct = strchr(p, '%');
    if (pct == nullptr) {
      out.Puts(p);
      return;
    }
    out.Write(p, pct - p);
    ConvSpec cs;
    const char* next = ParseConversion(pct + 1, cs, args);
    if (next == nullptr) {
      out.Puts(pct);
      return;
    }
    RenderConversion(out, cs, pct, next, args);
    p = next;
  }
}

}  // namespace

void TraceSink::Puts(const char* s) { Write(s, strlen(s)); }

void TraceSink::Printf(const char* fmt, ...) {
  char text[kConversionBuffer];
  va_list ap;
  va_start(ap, fmt);
  int n = vsnprintf(text, sizeof text, fmt, ap);
  va_end(ap);
  if (n > 0) Write(text, std::min<size_t>(n, sizeof text - 1));
}

void StreamSink::Write(const char* s, size_t n) {
  if (n > 0) fwrite(s, 1, n, out_);
}

MemorySink::MemorySink(char* buf, size_t remaining) : buf_(buf), remaining_(remaining) {
  if (remaining_ > 0) buf_[0] = '\0';
}

void MemorySink::Write(const char* s, size_t n) {
  needed_ += n;
  if (remaining_ <= 1) return;
  size_t take = std::min(n, remaining_ - 1);
  memcpy(buf_, s, take);
  buf_ += take;
  remaining_ -= take;
  buf_[0] = '\0';
}

void RenderMessage(TraceSink& out, uint8_t type, uint32_t length, const char* fmt,
                   const uint64_t* data, uint32_t slotBytes) {
  if (type == TracePattern::kNone) {
    if (fmt != nullptr) out.Puts(fmt);
    return;
  }
  if (type == TracePattern::kPreformatted) {
    uint32_t bytes = 4 * slotBytes;
    if (bytes > length * kWordBytes) return;
    const char* text = reinterpret_cast<const char*>(data);
    out.Write(text, strnlen(text, bytes));
    return;
  }
  ArgList args;
  if (fmt == nullptr || !CollectArgs(type, length, data, slotBytes, args)) return;
  Interpret(out, fmt, args);
}

void FormatTimestamp(int64_t seconds, int64_t tenths, char (&out)[kTimeTextSize]) {
  time_t t = static_cast<time_t>(seconds);
  struct tm tm = {};
  if (localtime_r(&t, &tm) == nullptr) tm = {};
  snprintf(out, sizeof out, "%04u-%02u-%02u %02u:%02u:%02u,%04lu",
           static_cast<unsigned>(tm.tm_year + 1900), static_cast<unsigned>(tm.tm_mon + 1),
           static_cast<unsigned>(tm.tm_mday), static_cast<unsigned>(tm.tm_hour),
           static_cast<unsigned>(tm.tm_min), static_cast<unsigned>(tm.tm_sec),
           static_cast<unsigned long>(tenths));
}

void WriteHeaderLine(TraceSink& out, const char* timeText, const char* program,
                     const char* hostname, uint32_t ip, uint32_t port, uint32_t pid) {
  out.Printf("%s Program: %s on Host: %s IP: %u.%u.%u.%u, Port: %u, PID: %u\n", timeText,
             program != nullptr ? program : "NULL", hostname != nullptr ? hostname : "NULL",
             ip >> 24 & 0xFF, ip >> 16 & 0xFF, ip >> 8 & 0xFF, ip & 0xFF, port, pid);
}

void WriteFullLine(TraceSink& out, const TraceEntry& e, const uint64_t* data,
                   const FullLine& line) {
  const char* moduleColumn =
      line.moduleColumn != nullptr ? line.moduleColumn : ModuleName(e.module);
  out.Printf("%s %s %s %s:%u ", line.timeText, LevelName(e.level), moduleColumn,
             FileIdPath(e.source.fileId), static_cast<unsigned>(e.source.lineNo));
  char id[64];
  PrintIdBufFn printId = FCPrintID;
  if (e.module < Module::Total) printId = ModuleInfo[e.module].printIDBuf;
  int n = printId(id, sizeof id, e.userDefID);
  if (n > 0) out.Write(id, std::min<size_t>(n, sizeof id - 1));
  RenderMessage(out, e.type, e.length, line.fmt, data, line.slotBytes);
  out.Write("\n", 1);
}

}  // namespace tyrn::fs
