// The check a put makes of a JSON part: the bytes read as exactly one
// stored document, with the same verdict as decoding it in full, but
// without building it. A put's rows are read once, by this.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tyrn::fs::standin {

// Of a part that reads: the int8 or int64 field "c" of its root, as a
// stream's message row counts its messages; 0 when it has none.
struct JsonPartFacts {
  int64_t count = 0;
  // The part, read alone and whole, is itself: its root keeps no deletes
  // and no time but its row's, which the server gives it, and it holds a
  // field.
  bool plain = false;
};

// True when `bytes` are one document and nothing after it; else false,
// with the reason in *why as decoding it would give.
bool CheckJsonPart(std::string_view bytes, JsonPartFacts* facts, std::string* why);

}  // namespace tyrn::fs::standin
