// A client reading files of a stand-in cluster through ReadRPC, over one of
// the set-ups of the data path: local (the server on this node, through the
// page pool) or remote, each compression, plain or with wire security.
#pragma once

#include <sys/uio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/inode/inode_tab.h"
#include "standin/cluster/faults.h"
#include "tests/client/client_fixture.h"
#include "tests/client/clock_stepper.h"

namespace tyrn::fs::testing {

struct DataSetup {
  const char* name;
  bool local;
  uint32_t compressor;  // 0: stored plain
  bool secure;
};

// The caller's side of one read: one vector per 8 KiB block of the range,
// over a buffer with guard bytes after it.
struct ReadBuffer {
  ReadBuffer(uint64_t start, uint32_t len);
  std::string Got(int n) const { return std::string(bytes.data(), static_cast<size_t>(n)); }
  bool GuardsIntact() const;

  std::vector<char> bytes;
  std::vector<iovec> iov;
};

class ReadTest : public ClientTest {
 protected:
  void TearDown() override;
  void Start(const DataSetup& s);

  // A file of `chunkSize` holding `bytes`, its chunks in a container of
  // their own on other servers than the file, stored compressed with the
  // set-up's compressor.
  FidMsg MakeFile(const std::string& path, uint64_t chunkSize, const std::string& bytes);
  InodeRef Open(const FidMsg& fid);
  // ReadRPC of [start, start + len) with an inode; the result, the bytes in
  // `*got` and the end-of-file flag in `*eof`.
  int Read(Inode* ino, uint64_t start, uint32_t len, std::string* got, bool* eof = nullptr,
           SecondaryFid* sfid = nullptr, uint64_t* localBytes = nullptr);
  // Calls of file procedure `proc` on every node.
  int Calls(uint32_t proc);
  void OnAllNodes(uint32_t proc, standin::Fault fault, int nth = 0, int times = 1000);
  // What module `Client` traces, down to DEBUG, while `call` runs.
  std::string ClientTraces(const std::function<void()>& call);

  DataSetup setup_{};
  // The test thread's back-offs after a lost connection pass at once, and
  // a call whose reply was lost times out.
  std::unique_ptr<ClockStepper> step_;
  ClientPtr client_;
  uint32_t chunkCid_ = 0;
};

// Equal byte strings, or where they first differ.
::testing::AssertionResult SameBytes(const std::string& got, const std::string& want);

// Bytes that differ from block to block and compress a little.
std::string Pattern(size_t n, uint32_t seed);

}  // namespace tyrn::fs::testing
