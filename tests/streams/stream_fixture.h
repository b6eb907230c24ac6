// Streams on files of one stand-in cluster, opened through the path
// operations as the C front ends open them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/support/inode_plus.h"
#include "tests/csupport/ops_fixture.h"

namespace tyrn::fs::testing {

// The byte of the test pattern at `off`: differs between neighbouring
// pages and within them.
inline uint8_t PatternAt(uint64_t off) { return static_cast<uint8_t>(off * 7 + (off >> 13)); }
std::vector<uint8_t> Pattern(uint64_t off, size_t len);

struct StreamCloser {
  void operator()(InodePlus* s) const;
};
using StreamPtr = std::unique_ptr<InodePlus, StreamCloser>;

class StreamTest : public OpsTest {
 protected:
  // A stream of `type` on the existing file `path`, its cache made; null
  // when the open fails.
  StreamPtr Open(const std::string& path, hdfsStreamType type);
  // Makes `path` (truncated) as an output stream.
  StreamPtr Create(const std::string& path);
  // Writes the pattern of [0, size) to a new file `path` and closes it.
  void WritePatternFile(const std::string& path, uint64_t size);
  // Stores the pattern of [0, size) in a new file at the servers, so that
  // the client knows nothing of the file until it opens it.
  void StorePatternFile(const std::string& path, uint64_t size);
  // Read calls that reached the file servers.
  int ReadCalls();
  // Read calls on every node answer so.
  void FailReads(standin::Fault fault);
  // Waits until no read-ahead job of the stream is left.
  static void WaitForReadAhead(InodePlus* s);
};

}  // namespace tyrn::fs::testing
