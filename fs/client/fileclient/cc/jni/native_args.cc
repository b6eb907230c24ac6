#include "fs/client/fileclient/cc/jni/native_args.h"

#include <cstdlib>
#include <cstring>

namespace tyrn::fs {

bool SplitAtLastSlash(const char* path, SplitPath* out) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) return false;
  out->parent.assign(path, static_cast<size_t>(slash - path));
  out->name.assign(slash + 1);
  return !out->name.empty();
}

void ExtendTrail(char** trail, const char* name) {
  if (*trail == nullptr) return;
  const size_t have = std::strlen(*trail);
  const size_t add = std::strlen(name);
  auto* grown = static_cast<char*>(std::realloc(*trail, have + add + 2));
  if (grown == nullptr) return;  // the trail stays as the walk left it
  grown[have] = '/';
  std::memcpy(grown + have + 1, name, add + 1);
  *trail = grown;
}

}  // namespace tyrn::fs
