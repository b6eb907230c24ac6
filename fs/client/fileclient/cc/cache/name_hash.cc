#include "fs/client/fileclient/cc/cache/name_hash.h"

#include <cstring>

#include "fs/common/murmur_hash.h"

namespace tyrn::fs {

namespace {
constexpr uint64_t kNameHashSeed = 0x5bd1e995;
}  // namespace

uint64_t NameHash(const char* name) {
  uint64_t h = MurmurHash64A(name, static_cast<int>(strlen(name)), kNameHashSeed);
  // Zero is kept for "no hash" by the tables' users.
  return h != 0 ? h : 1;
}

bool eqstr(const char* a, const char* b) { return strcmp(a, b) == 0; }

}  // namespace tyrn::fs
