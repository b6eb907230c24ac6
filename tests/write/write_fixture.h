// A client of a started stand-in cluster that writes files through the
// buffered write entry, and what the servers then hold.
#pragma once

#include <sys/uio.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "fs/proto/fileserver.pb.h"
#include "standin/cluster/faults.h"
#include "tests/client/client_fixture.h"

namespace tyrn::fs::testing {

// How a test's cluster and files are set up.
struct WriteSetup {
  const char* name;
  bool local = false;       // node 0 shares the client's page pool
  bool secure = false;      // tickets, sealed frames, wire security on files
  uint32_t compressor = 0;  // 0: files do not compress
};

// Remote and local, each compression, plain and encrypted.
inline const WriteSetup kWriteSetups[] = {
    {"RemotePlain"},
    {"RemoteLzf", false, false, 1},
    {"RemoteLz4", false, false, 2},
    {"RemoteZlib", false, false, 3},
    {"Local", true},
    {"LocalLz4", true, false, 2},
    {"Secure", false, true},
    {"SecureLzf", false, true, 1},
};
inline std::string SetupName(const ::testing::TestParamInfo<WriteSetup>& info) {
  return info.param.name;
}

class WriteTest : public ClientTest {
 protected:
  void SetUp() override {}
  void TearDown() override;
  void Start(const WriteSetup& s);

  // A regular file of `chunkSize` bytes a chunk (a multiple of 64 KiB, or
  // 0), compressed as the setup says, opened by the client.
  FidMsg MakeFile(const std::string& path, uint64_t chunkSize, uint32_t mode = 0644);
  Inode* OpenFile(const FidMsg& fid);
  // WriteBuffered of `bytes` at `off`, in vectors cut at 8 KiB boundaries.
  int Write(Inode* ino, uint64_t off, const std::string& bytes, bool flushInline = false);
  // Reads [off, off + len) as the front ends do: buffered bytes of the
  // range are written first. A failed read gives "error N".
  std::string ReadBack(Inode* ino, uint64_t off, uint64_t len);
  // The file's bytes as the servers hold them.
  std::string ServerBytes(const FidMsg& fid) { return cluster_->FileBytes(fid); }
  AttrMsg ServerAttr(const FidMsg& fid);
  // Ends the client as TearDown does: the clock moves on and held replies
  // go out until the client is gone.
  void EndClient();
  // Calls of file procedure `proc` on every node.
  int Calls(uint32_t proc);
  // Sends the replies that every node holds.
  void ReleaseHeldReplies();
  // `fault` for calls nth.. of `proc` on every node.
  void OnAllNodes(uint32_t proc, standin::Fault fault, int nth = 0, int times = 1);
  // Faults of the model runs until `done`, every few milliseconds: masters
  // that move, damaged and held replies, one dropped reply and one
  // restarted node, spaced so that no call meets more of them than its tries
  // allow. With `failCalls`, also error statuses, closed connections and
  // damage repeated past a soft mount's tries, so that calls fail.
  void InjectFaults(uint64_t seed, const std::atomic<bool>* done, bool failCalls);
  // Bytes that compress to about a third, from `seed`.
  static std::string Pattern(size_t n, uint32_t seed);

  WriteSetup setup_;
  ClientPtr client_;
};

}  // namespace tyrn::fs::testing
