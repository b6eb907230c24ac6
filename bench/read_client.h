// A client of the read peer's file that reads it with ReadRPC from C++ in
// calls of a fixed size (1 MiB unless asked otherwise), round and round:
// the C++ side of the read benchmarks.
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
  // `callBytes`: a multiple of 8192 that divides the peer's file.
  explicit ReadClient(uint32_t callBytes)
      : callBytes(callBytes), buffer(callBytes), iov(callBytes / 8192) {}

  fs::FenClient* client = nullptr;
  fs::Inode* inode = nullptr;  // the file, open
  uint32_t callBytes;
  std::vector<char> buffer;
  std::vector<iovec> iov;
  uint64_t next = 0;

  // Makes n calls; the bytes read. The program stops when a read fails.
  uint64_t Read(uint64_t n);
};

// A new client of the read peer with its file open, made with the process
// settings of the other file benchmarks, reading `callBytes` a call; it
// lives for the program. The program stops when it cannot be made.
ReadClient* OpenReadClient(uint32_t callBytes = kReadCallBytes);

}  // namespace tyrn::bench
