// Reading one filter call of an expression: its end, its name and its
// arguments. The text has no terminating zero; every scan stops at its
// length.
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "fs/client/fileclient/cc/tableapi/filter_args.h"
#include "fs/client/fileclient/cc/tableapi/tyrn_c_filter.h"
#include "fs/common/error_text.h"
#include "fs/common/trace/trace.h"

namespace tyrn::fs {

TYRN_TRACE_FILE(FileId::FS_CLIENT_FILECLIENT_CC_TYRN_C_FILTER_CC);

namespace {

constexpr size_t kMaxFilterName = 100;
constexpr char kQuote = '\'';
// A thread keeps the room of at most this many spans between calls.
constexpr size_t kKeptSpans = 1024;

bool isNameEnd(char c) { return c == ' ' || c == '\t' || c == '('; }
bool isArgumentGap(char c) { return c == ' ' || c == '\t' || c == '(' || c == ')' || c == ','; }
bool isTokenEnd(char c) { return c == ' ' || c == '\t' || c == ')' || c == ','; }

// Copies the bytes between two quotes to `out`, every doubled quote made
// one; returns the bytes written.
size_t createUnescapedArgument(const char* from, size_t size, char* out) {
  size_t n = 0;
  for (size_t i = 0; i < size; i++) {
    out[n++] = from[i];
    if (from[i] == kQuote && i + 1 < size && from[i + 1] == kQuote) i++;
  }
  return n;
}

// Turns the raw spans of the split (a quoted argument with its quotes, a
// bare one as it stands) into the node's own copies: the references first,
// then the bytes, in one array.
std::span<StringRef> copyArguments(const std::vector<StringRef>& raw,
                                   std::unique_ptr<char[]>& block) {
  if (raw.empty()) return {};
  size_t bytes = 0;
  for (const StringRef& a : raw) bytes += a.size();
  const size_t refs = raw.size() * sizeof(StringRef);
  block.reset(new char[refs + bytes]);
  auto* args = new (block.get()) StringRef[raw.size()];
  char* out = block.get() + refs;
  for (size_t i = 0; i < raw.size(); i++) {
    const StringRef& a = raw[i];
    size_t n;
    if (a.data()[0] == kQuote) {
      n = createUnescapedArgument(a.data() + 1, a.size() - 2, out);
    } else {
      n = a.size();
      memcpy(out, a.data(), n);
    }
    args[i] = n == 0 ? StringRef() : StringRef(out, n);
    out += n;
  }
  return {args, raw.size()};
}

// The split's spans, kept per thread so that reading a call allocates only
// its node and its one array.
std::vector<StringRef>& splitScratch() {
  thread_local std::vector<StringRef> spans;
  if (spans.capacity() > kKeptSpans) std::vector<StringRef>().swap(spans);
  spans.clear();
  return spans;
}

// The position of the ")" that ends the call beginning at `start`, outside
// quotes; -1 when the text ends first.
ptrdiff_t findCallEnd(const char* text, size_t length, size_t start) {
  bool inQuotes = false;
  for (size_t i = start; i < length; i++) {
    if (text[i] == kQuote) {
      if (TyrnCFilter::isQuoteUnescaped(text, length, i)) {
        inQuotes = !inQuotes;
      } else {
        i++;  // a doubled quote
      }
    } else if (text[i] == ')' && !inQuotes) {
      return static_cast<ptrdiff_t>(i);
    }
  }
  return -1;
}

}  // namespace

bool TyrnCFilter::isQuoteUnescaped(const char* text, size_t length, size_t q) {
  return text != nullptr && (q + 1 == length || text[q + 1] != kQuote);
}

TyrnCFilter* TyrnCFilter::extractFilter(const char* text, size_t length, size_t start) {
  createFilterMap();
  ptrdiff_t end = findCallEnd(text, length, start);
  if (end < 0) {
    TRACE(LibHbaseApi, Err, "Invalid filter format");
    return nullptr;
  }
  size_t nameEnd = start;
  while (nameEnd < length && !isNameEnd(text[nameEnd])) nameEnd++;
  if (nameEnd == length) {
    TRACE(LibHbaseApi, Err, "Invalid filter format");
    return nullptr;
  }
  std::string_view name(text + start, nameEnd - start);
  if (name.size() > kMaxFilterName) {
    TRACE(LibHbaseApi, Err, "Invalid filter name '%s'",
          std::string_view(text + start, length - start));
    return nullptr;
  }
  uint32_t id = lookupFilterName(name);
  if (id == 0) {
    TRACE(LibHbaseApi, Err, "Invalid filter name '%s'", name);
    return nullptr;
  }
  std::unique_ptr<TyrnCFilter> node(createFilter(text, length, id));
  if (node == nullptr) return nullptr;
  node->filterLen_ = static_cast<uint32_t>(end - start + 1);
  size_t argsStart = start + node->name().size();
  TRACE(LibHbaseApi, Debug, "cur %d %d %d\n", static_cast<int64_t>(start),
        static_cast<int64_t>(argsStart), static_cast<int64_t>(end + 1));
  std::vector<StringRef>& spans = splitScratch();
  int r = getFilterArguments(text, length, spans, argsStart, end + 1);
  if (r != 0) {
    TRACE(LibHbaseApi, Err, "Error extracting filter : %s(%d)", STRERROR(r), r);
    return nullptr;
  }
  node->args_ = copyArguments(spans, node->argBlock_);
  return node.release();
}

int TyrnCFilter::getFilterArguments(const char* text, size_t length,
                                    std::vector<StringRef>& arguments, size_t s, size_t e) {
  TRACE(LibHbaseApi, Debug, "args %d %d\n", static_cast<int64_t>(s), static_cast<int64_t>(e));
  while (s < e) {
    char c = text[s];
    if (isArgumentGap(c)) {
      s++;
    } else if (c == kQuote) {
      size_t a = s + 1;
      for (;;) {
        if (a >= length) {  // only a doubled quote at the very end gets here
          s++;
          break;
        }
        if (text[a] != kQuote) {
          if (a + 1 == length) return EINVAL;
          a++;
        } else if (isQuoteUnescaped(text, length, a)) {
          arguments.emplace_back(text + s, a - s + 1);  // copied with its quotes dropped
          TRACE(LibHbaseApi, Debug, "add1 %d %d\n", static_cast<int64_t>(s),
                static_cast<int64_t>(a));
          s = a + 2;
          break;
        } else {
          a += 2;
        }
      }
    } else {
      size_t t = s;
      while (t < length && !isTokenEnd(text[t])) t++;
      if (t == length) return EINVAL;
      arguments.emplace_back(text + s, t - s);
      TRACE(LibHbaseApi, Debug, " add2 %d %d\n", static_cast<int64_t>(s), static_cast<int64_t>(t));
      s = t + 1;
    }
  }
  return 0;
}

}  // namespace tyrn::fs
