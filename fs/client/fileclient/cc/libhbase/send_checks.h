// The checks that every setter of an operation handle makes, traced with
// the caller's fixed texts.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "fs/common/counted_name.h"
#include "fs/common/trace/trace.h"

namespace tyrn::fs::db {

// Whether `p` is set; traces `what` (a literal) when not.
inline bool Given(const void* p, const char* what) {
  if (p == nullptr) TRACE_AT(0, LibHdfsApi, Err, "%s", what);
  return p != nullptr;
}
// Whether `n` is not 0; traces `what` when it is.
inline bool NonZero(size_t n, const char* what) {
  if (n == 0) TRACE_AT(0, LibHdfsApi, Err, "%s", what);
  return n != 0;
}
// Checks a counted name (a table, namespace or family name) and gives its
// length in `*n`. One trailing NUL is taken as the name's end, since C
// callers often count it (`sizeof "/t"`). A NUL with bytes after it would
// end the name early and so name something else: refused, and so is a
// name that is nothing but its NUL (traced with `zeroText`).
// Requires `p` set.
inline bool NameLength(const void* p, size_t* n, const char* zeroText) {
  if (*n != 0 && static_cast<const char*>(p)[*n - 1] == '\0') --*n;
  if (!NonZero(*n, zeroText)) return false;
  const bool nul = HasNulByte(p, *n);
  if (nul) TRACE_AT(0, LibHdfsApi, Err, "%s", "a counted name holds a NUL byte");
  return !nul;
}
// The whole check of a counted name: set, not empty, no NUL inside.
inline bool NameGiven(const void* p, size_t* n, const char* nullText, const char* zeroText) {
  return Given(p, nullText) && NameLength(p, n, zeroText);
}
// Whether `ts` is not negative; traces `what` when it is.
inline bool NotNegative(int64_t ts, const char* what) {
  if (ts < 0) TRACE_AT(0, LibHdfsApi, Err, "%s", what);
  return ts >= 0;
}
// Stores a counted name or key after checking it: 0, or 22 (traced with
// the caller's texts) for a null pointer or a zero length.
template <class In, class Out>
int32_t SetCounted(const In* p, size_t n, const char* nullText, const char* zeroText, Out** dst,
                   size_t* dstLen) {
  if (!Given(p, nullText) || !NonZero(n, zeroText)) return EINVAL;
  *dst = reinterpret_cast<Out*>(p);
  *dstLen = n;
  return 0;
}
// The same for a name, whose length may count one trailing NUL.
template <class In, class Out>
int32_t SetCountedName(const In* p, size_t n, const char* nullText, const char* zeroText, Out** dst,
                       size_t* dstLen) {
  if (!NameGiven(p, &n, nullText, zeroText)) return EINVAL;
  *dst = reinterpret_cast<Out*>(p);
  *dstLen = n;
  return 0;
}

// The upper bound of a one-version range: ts + 1, INT64_MAX for INT64_MAX.
inline int64_t OneVersionEnd(int64_t ts) { return ts == INT64_MAX ? ts : ts + 1; }

inline void WarnPending() {
  TRACE_AT(0, LibHdfsApi, Warn,
           "An asynchronous operation is already in progress. The results of this operation will "
           "be non-deterministic");
}

}  // namespace tyrn::fs::db
