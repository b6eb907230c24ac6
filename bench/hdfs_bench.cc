// hdfs_read: MB/s of sequential hdfsRead in 64 KiB calls of the read
// peer's file, with the stream's cache and read-ahead, against a bare
// loopback socket moving the same bytes in 128 KiB exchanges one at a time.
// hdfs_write: MB/s of hdfsWrite in 64 KiB calls to the write peer's file,
// from the open to the close that sends the last bytes, against the same
// socket taking the bytes in 128 KiB exchanges.
//
// The C API runs in a process of its own, as a C program would: its first
// connect starts the process for this front end (with its read-ahead
// workers), whichever benchmark ran before. This process drives it over a
// pipe and times each run; the stand-in peers run in processes of theirs.
#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/bare_exchange.h"
#include "bench/harness.h"
#include "bench/hdfs_client.h"
#include "bench/peer_process.h"
#include "bench/read_peer.h"
#include "bench/rpc_peer.h"
#include "bench/write_peer.h"
#include "tyrn/hdfs.h"

namespace tyrn::bench {
namespace {

constexpr const char* kClientFlag = "--hdfs-client";
constexpr tSize kCall = 64 << 10;
constexpr char kReadPath[] = "/read";
constexpr char kWritePath[] = "/bench";

enum Op : uint32_t { kRead = 1, kWrite = 2 };

// The first message to the client process: where the two peers' location
// servers listen (address in host order, port).
struct Peers {
  uint32_t readIp, readPort, writeIp, writePort;
};

struct Command {
  uint32_t op;
  uint32_t callBytes;
  uint64_t calls;
};

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "hdfs client: %s: %s\n", what, std::strerror(errno));
  std::_Exit(1);
}

std::string Dotted(uint32_t ip) {
  in_addr a{htonl(ip)};
  char text[INET_ADDRSTRLEN];
  return inet_ntop(AF_INET, &a, text, sizeof text) != nullptr ? text : "";
}

// ---- The client process ----

struct Client {
  hdfsFS readFs = nullptr;
  hdfsFS writeFs = nullptr;
  hdfsFile in = nullptr;
  std::vector<char> buf = std::vector<char>(kMaxHdfsCall, 'h');

  // `calls` sequential reads, starting again at the top at the end of the
  // file; the bytes read.
  uint64_t Read(uint64_t calls, tSize call) {
    uint64_t bytes = 0;
    for (uint64_t i = 0; i < calls; i++) {
      tSize n = hdfsRead(readFs, in, buf.data(), call);
      if (n == 0) {
        if (hdfsSeek(readFs, in, 0) != 0) Fail("seek");
        n = hdfsRead(readFs, in, buf.data(), call);
      }
      if (n <= 0) Fail("read");
      bytes += static_cast<uint64_t>(n);
    }
    return bytes;
  }

  // Opens the file anew (truncating it), writes `calls` calls and closes.
  uint64_t Write(uint64_t calls, tSize call) {
    hdfsFile out = hdfsOpenFile(writeFs, kWritePath, O_WRONLY, 0, 0, 0);
    if (out == nullptr) Fail("open for writing");
    for (uint64_t i = 0; i < calls; i++) {
      if (hdfsWrite(writeFs, out, buf.data(), call) != call) Fail("write");
    }
    if (hdfsCloseFile(writeFs, out) != 0) Fail("close");
    return calls * static_cast<uint64_t>(call);
  }
};

// Connects through a home of its own that names no cluster, so that the
// machine's installation plays no part; the home goes once connected.
void Connect(const Peers& p, Client* c) {
  char home[] = "/tmp/tyrn-hdfs-bench-XXXXXX";
  if (mkdtemp(home) == nullptr) Fail("home");
  std::filesystem::create_directories(std::string(home) + "/conf");
  setenv("TYRN_HOME", home, 1);
  c->readFs = hdfsConnect(Dotted(p.readIp).c_str(), static_cast<tPort>(p.readPort));
  c->writeFs = hdfsConnect(Dotted(p.writeIp).c_str(), static_cast<tPort>(p.writePort));
  std::filesystem::remove_all(home);
  if (c->readFs == nullptr || c->writeFs == nullptr) Fail("connect");
  c->in = hdfsOpenFile(c->readFs, kReadPath, O_RDONLY, 0, 0, 0);
  if (c->in == nullptr) Fail("open for reading");
}

[[noreturn]] void Serve(int replyFd, int commandFd) {
  Peers p{};
  auto* c = new Client;  // lives until the process ends
  Command cmd{};
  ServeDrivenLink(
      replyFd, commandFd, &p, sizeof p, [&] { Connect(p, c); }, &cmd, sizeof cmd,
      [&]() -> uint64_t {
        const tSize call = static_cast<tSize>(std::min<uint32_t>(cmd.callBytes, kMaxHdfsCall));
        return cmd.op == kRead ? c->Read(cmd.calls, call) : c->Write(cmd.calls, call);
      });
}

// ---- This process ----

DrivenLink& TheLink() {
  static DrivenLink* d = [] {
    const ReadPeer& r = GetReadPeer();
    const WritePeer& w = GetWritePeer();
    auto* link = new DrivenLink;  // lives with the client process
    const Peers p{static_cast<uint32_t>(r.qarn >> 32), static_cast<uint32_t>(r.qarn & 0xffff),
                  w.qarnIp, w.qarnPort};
    if (!StartDrivenLink(kClientFlag, &p, sizeof p, link)) Fail("did not connect");
    return link;
  }();
  return *d;
}

uint64_t Run(Op op, uint64_t calls, uint32_t callBytes = kCall) {
  const Command cmd{op, callBytes, calls};
  uint64_t bytes = 0;
  if (!AskPeer(TheLink(), &cmd, sizeof cmd, &bytes)) Fail("client process ended");
  return bytes;
}

uint64_t HdfsReads(uint64_t n) { return Run(kRead, n); }
uint64_t HdfsWrites(uint64_t n) { return Run(kWrite, n); }
uint64_t BareReadCalls(uint64_t n) { return BareReads(n * kBareExchangeBytes); }
uint64_t BareWriteCalls(uint64_t n) { return BareWrites(n * kBareExchangeBytes); }

void SetUp() {
  TheLink();
  GetRpcPeer();
}

const bool kRegistered = Register({"hdfs_read", Unit::kMBps, HdfsReads, BareReadCalls, SetUp}) &&
                         Register({"hdfs_write", Unit::kMBps, HdfsWrites, BareWriteCalls, SetUp});

}  // namespace

uint64_t HdfsClientReads(uint64_t calls, uint32_t callBytes) {
  return Run(kRead, calls, callBytes);
}
uint64_t HdfsClientWrites(uint64_t calls, uint32_t callBytes) {
  return Run(kWrite, calls, callBytes);
}

bool MaybeServeHdfsClient(int argc, char** argv) {
  int replyFd = -1, commandFd = -1;
  if (!IsPeerInvocation(argc, argv, kClientFlag, &replyFd, &commandFd)) return false;
  Serve(replyFd, commandFd);
}

}  // namespace tyrn::bench
