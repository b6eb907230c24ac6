// A client of the read peer's file that reads it in calls of 1 MiB with
// ReadRPC from C++, round and round: the C++ side of the read benchmarks.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <vector>

namespace tyrn::fs {
class FenClient;
class Inode;
}  // namespace tyrn::fs

namespace tyrn::bench {

inline constexpr uint32_t kReadCallBytes = 1u << 20;

struct ReadClient {
  fs::FenClient* client = nullptr;
  fs::Inode* inode = nullptr;  // the file, open
  std::vector<char> buffer = std::vector<char>(kReadCallBytes);
  std::vector<iovec> iov = std::vector<iovec>(kReadCallBytes / 8192);
  uint64_t next = 0;

  // Reads n MiB; the bytes read. The program stops when a read fails.
  uint64_t Read(uint64_t n);
};

// A new client of the read peer with its file open, made with the process
// settings of the other file benchmarks; it lives for the program. The
// program stops when it cannot be made.
ReadClient* OpenReadClient();

}  // namespace tyrn::bench
