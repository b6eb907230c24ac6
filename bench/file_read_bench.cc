// file_read: MB/s of ReadRPC in 1 MiB calls of a remote, uncompressed file
// served by a stand-in cluster in another process, against a bare loopback
// socket moving the same bytes in 128 KiB exchanges one at a time.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "bench/harness.h"
#include "bench/read_peer.h"
#include "bench/rpc_peer.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/common/cluster/client_init_params.h"

namespace tyrn::bench {
namespace {

constexpr uint32_t kCallBytes = 1u << 20;
constexpr uint32_t kBlock = 8192;
constexpr uint32_t kExchangeBytes = 128u << 10;

struct ReadState {
  fs::FenClient* client = nullptr;
  fs::Inode* inode = nullptr;
  std::vector<char> buffer = std::vector<char>(kCallBytes);
  std::vector<iovec> iov = std::vector<iovec>(kCallBytes / kBlock);
  uint64_t next = 0;
};

ReadState& State() {
  static ReadState* s = [] {
    auto* st = new ReadState;  // lives for the program, as its client does
    const ReadPeer& peer = GetReadPeer();
    // The process settings of the other file benchmarks, whichever runs
    // first.
    auto* params = new fs::FenClientInitParams;  // read by the process for good
    params->hardMount = false;
    uint64_t qarn = peer.qarn;
    int err = 0;
    st->client = fs::FenClient::GetClient(nullptr, "standin", &qarn, 1, 0, 0, 0, nullptr, nullptr,
                                          false, params, &err);
    if (st->client == nullptr) std::abort();
    fs::FidMsg fid = peer.file;
    st->inode = st->client->Open(&fid, &err, true);
    if (st->inode == nullptr) std::abort();
    return st;
  }();
  return *s;
}

void SetUp() {
  State();
  GetRpcPeer();
}

uint64_t ReadCalls(uint64_t n) {
  ReadState& s = State();
  for (uint64_t i = 0; i < n; i++) {
    for (size_t b = 0; b < s.iov.size(); b++) s.iov[b] = {s.buffer.data() + b * kBlock, kBlock};
    bool eof = false;
    uint64_t local = 0;
    int got = s.client->ReadRPC(s.inode, s.next, kCallBytes, s.next + kCallBytes,
                                static_cast<int>(s.iov.size()), s.iov.data(), &eof, nullptr, &local,
                                nullptr, nullptr, 0, nullptr, nullptr, nullptr);
    if (got != static_cast<int>(kCallBytes)) std::abort();
    s.next = (s.next + kCallBytes) % kReadPeerFileBytes;
  }
  return n * kCallBytes;
}

uint64_t BareExchanges(uint64_t n) {
  // A fresh connection, served by a fresh peer thread, each run (see the
  // file_write baseline).
  const int fd = ConnectBarePeer();
  static std::vector<char>* buf = new std::vector<char>(kExchangeBytes);
  struct {
    BareRequest hdr{16, kExchangeBytes};
    char body[16] = {};
  } request;
  for (uint64_t i = 0; i < n * (kCallBytes / kExchangeBytes); i++) {
    if (write(fd, &request, sizeof request) != sizeof request) std::abort();
    size_t got = 0;
    while (got < kExchangeBytes) {
      ssize_t r = read(fd, buf->data() + got, kExchangeBytes - got);
      if (r <= 0) std::abort();
      got += static_cast<size_t>(r);
    }
  }
  close(fd);
  return n * kCallBytes;
}

const bool kRegistered =
    Register({"file_read", Unit::kMBps, ReadCalls, BareExchanges, SetUp, kSpreadRounds});

}  // namespace
}  // namespace tyrn::bench
