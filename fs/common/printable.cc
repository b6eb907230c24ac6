#include "fs/common/printable.h"

#include <cstring>

namespace tyrn::fs {

namespace {

constexpr char kNil[] = "(nil)";
constexpr char kHexDigits[] = "0123456789abcdef";
// Backslash, "x" and two hex digits.
constexpr size_t kEscapedLen = 4;

bool IsPlain(unsigned char c) { return c >= 0x20 && c < 0x7F && c != '\\'; }

}  // namespace

char* DumpPrintableString(const char* src, size_t srcLen, char* dst, size_t dstLen) {
  if (dst == nullptr || dstLen == 0) return dst;
  const size_t room = dstLen - 1;  // one byte stays for the NUL
  size_t pos = 0;
  if (src == nullptr || srcLen == 0) {
    pos = room < sizeof(kNil) - 1 ? room : sizeof(kNil) - 1;
    std::memcpy(dst, kNil, pos);
    dst[pos] = '\0';
    return dst;
  }
  for (size_t i = 0; i < srcLen; i++) {
    const auto c = static_cast<unsigned char>(src[i]);
    if (IsPlain(c)) {
      if (room - pos < 1) break;
      dst[pos++] = static_cast<char>(c);
    } else {
      if (room - pos < kEscapedLen) break;
      dst[pos++] = '\\';
      dst[pos++] = 'x';
      dst[pos++] = kHexDigits[c >> 4];
      dst[pos++] = kHexDigits[c & 0xF];
    }
  }
  dst[pos] = '\0';
  return dst;
}

char* DumpPrintableString(const StringRef& src, char* dst, size_t dstLen) {
  return DumpPrintableString(src.data(), src.size(), dst, dstLen);
}

}  // namespace tyrn::fs
