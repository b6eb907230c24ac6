// Small helpers of the row format tests: hex text of bytes, a recording
// decoder, and an encoder writing into a string.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fs/common/rowfmt/cell_decoder.h"
#include "fs/common/rowfmt/cell_encoder.h"

namespace tyrn::fs::rowfmt {

// "84 01 00 71" and the like: pairs of hex digits, spaces ignored.
inline std::string FromHex(const std::string& hex) {
  std::string out;
  std::string digits;
  for (char c : hex) {
    if (c != ' ') digits += c;
  }
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    out += static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16));
  }
  return out;
}

inline std::string HexOf(const std::string& bytes) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    if (!out.empty()) out += ' ';
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// An encoder writing into `out`.
struct StringEncoder {
  std::string out;
  RowColEncoder enc;
  StringEncoder() { enc.Init(StringPrinter, &out, 0, false, false, false, nullptr); }
};

// Records each decoder callback as a line of text.
struct DecodeLog {
  std::vector<std::string> lines;

  static const RowColDecoder::TokenCallbacks* Callbacks() {
    static const RowColDecoder::TokenCallbacks cbs = {
        [](void* a, const char* name, size_t len) {
          Log(a)->lines.push_back("column " + std::string(name, len));
        },
        [](void* a, const RowColTime* t, bool isLast) {
          Log(a)->lines.push_back("value " + std::to_string(t->CellTS()) + "/" +
                                  std::to_string(t->EntryTS()) + "/" + std::to_string(t->MsUniq()) +
                                  (isLast ? " last" : ""));
        },
        [](void* a) { Log(a)->lines.push_back("delete"); },
        [](void* a, uint32_t cid, uint32_t cinum, uint32_t uniq) {
          Log(a)->lines.push_back("file " + std::to_string(cid) + "." + std::to_string(cinum) +
                                  "." + std::to_string(uniq));
        },
        [](void* a, const char* bytes, size_t len) {
          Log(a)->lines.push_back("binary " + std::string(bytes, len));
        },
        [](void* a) { Log(a)->lines.push_back("delete-exact"); },
        nullptr,
    };
    return &cbs;
  }
  static DecodeLog* Log(void* a) { return static_cast<DecodeLog*>(a); }

  // Decode's result, the lines in `lines`.
  int Decode(const std::string& buf) {
    RowColDecoder dec;
    dec.Init(Callbacks(), false);
    return dec.Decode(buf.data(), buf.size(), this);
  }
};

}  // namespace tyrn::fs::rowfmt
