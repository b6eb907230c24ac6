// How the C file-system API turns its path arguments into absolute paths,
// refusing what it cannot use. Each refusal is traced and leaves errno set.
#pragma once

#include <string>

namespace tyrn::fs {

// -1 with errno = err.
int FailWith(int err);
// True, with the trace and EINVAL, for a null or empty path.
bool NoPath(const char* path);
// The absolute path of a path or tyrnfs URI into *out: true, or false with
// errno (EINVAL for a refused URI, ENAMETOOLONG for a path that would have
// to be cut).
bool ParsedPath(const char* uri, std::string* out);
// Path forming of the path and open functions: the null-path test, then
// the URI.
inline bool FormPath(const char* uri, std::string* out) {
  return !NoPath(uri) && ParsedPath(uri, out);
}

}  // namespace tyrn::fs
