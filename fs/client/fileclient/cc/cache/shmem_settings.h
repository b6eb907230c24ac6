// The size of the shared page pool and its read-ahead share, from the
// process start's default and the environment:
//   TYRN_CLIENT_SHMEM    the pool's size in 8192-byte pages, at least 2560
//   TYRN_CLIENT_RASHARE  the percentage (0-100) of the pool that read-ahead
//                        may hold at once
// A value out of range or not a decimal number is refused with an ERROR
// trace: the pool keeps the default size, the share becomes 0. Called by the
// process start; reads the environment, so not while it changes.
#pragma once

namespace tyrn::fs {

inline constexpr int kMinShmemPages = 2560;
inline constexpr int kMaxRAPercent = 100;

struct ShmemSize {
  int numTotalPages;
  int numRAPages;
};

// `defSize` is the size the process start chose, in pages.
ShmemSize getEnvShMemVariables(int defSize);

}  // namespace tyrn::fs
