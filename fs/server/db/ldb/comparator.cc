#include "fs/server/db/ldb/comparator.h"

#include <algorithm>
#include <cstring>

namespace tyrn::fs {

int Compare(std::string_view a, std::string_view b) {
  size_t n = std::min(a.size(), b.size());
  int r = n == 0 ? 0 : std::memcmp(a.data(), b.data(), n);
  if (r == 0) {
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
  }
  return r < 0 ? -1 : 1;
}

void FindShortestSeparator(std::string* start, std::string_view limit) {
  size_t n = std::min(start->size(), limit.size());
  size_t i = 0;
  while (i < n && (*start)[i] == limit[i]) i++;
  if (i >= n) return;  // one is a prefix of the other
  uint8_t s = static_cast<uint8_t>((*start)[i]);
  uint8_t l = static_cast<uint8_t>(limit[i]);
  if (s < 0xff && s + 1 < l) {
    (*start)[i] = static_cast<char>(s + 1);
    start->resize(i + 1);
  }
}

void FindShortSuccessor(std::string* key) {
  for (size_t i = 0; i < key->size(); i++) {
    uint8_t b = static_cast<uint8_t>((*key)[i]);
    if (b != 0xff) {
      (*key)[i] = static_cast<char>(b + 1);
      key->resize(i + 1);
      return;
    }
  }
}

}  // namespace tyrn::fs
