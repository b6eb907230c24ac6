// file_write: MB/s of buffered writes in 1 MiB calls, the last one followed
// by a flush, against a bare loopback socket moving the same bytes in
// 128 KiB exchanges one at a time.
// file_write_memory: the peak resident memory of a client process that
// wrote 2 GiB, against one that wrote 256 MiB; at most 1.2 means that the
// write-behind memory stays bounded.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bare_exchange.h"
#include "bench/harness.h"
#include "bench/peak_resident.h"
#include "bench/rpc_peer.h"
#include "bench/write_peer.h"
#include "fs/client/fileclient/cc/client/fen_client.h"

namespace tyrn::bench {
namespace {

constexpr const char* kWriterFlag = "--file-writer";
constexpr uint64_t kCall = 1 << 20;
constexpr uint64_t kExchange = 128 << 10;
constexpr uint64_t kWrap = 1ull << 30;
constexpr uint64_t kPage = 8192;
constexpr uint64_t kSmallBytes = 256ull << 20;
constexpr uint64_t kLargeBytes = 2ull << 30;

struct Writer {
  fs::FenClient* client = nullptr;
  fs::Inode* inode = nullptr;
  fs::FidMsg fid;
  std::vector<char> data = std::vector<char>(kCall, 'w');
  std::vector<iovec> iov;
  uint64_t offset = 0;

  explicit Writer(const WritePeer& peer) : client(WriteClient(peer)), fid(peer.file) {
    int ret = 0;
    inode = client->Open(&fid, &ret, true);
    if (inode == nullptr) {
      std::fprintf(stderr, "open of the bench file failed: %d\n", ret);
      std::exit(1);
    }
    for (uint64_t at = 0; at < kCall; at += kPage) iov.push_back({data.data() + at, kPage});
  }

  uint64_t Write(uint64_t bytes) {
    for (uint64_t done = 0; done < bytes; done += kCall) {
      int n = client->WriteBuffered(inode, offset, static_cast<int>(kCall),
                                    static_cast<int>(iov.size()), iov.data(), false, false, 0,
                                    false, false);
      if (n != static_cast<int>(kCall)) std::abort();
      offset = (offset + kCall) % kWrap;
    }
    if (client->FlushBuffers(&fid) != 0) std::abort();
    return bytes;
  }
};

Writer& TheWriter() {
  static auto* w = new Writer(GetWritePeer());  // lives with the client
  return *w;
}

uint64_t Ours(uint64_t n) { return TheWriter().Write(n * kCall); }

uint64_t Baseline(uint64_t n) { return BareWrites(n * kCall); }

void SetUp() {
  TheWriter();
  GetRpcPeer();
}

// A fresh process writes `bytes` and reports its peak.
uint64_t PeakAfterWriting(uint64_t bytes) {
  const WritePeer& p = GetWritePeer();
  return PeakOfFreshRun({kWriterFlag, std::to_string(bytes), std::to_string(p.qarnIp),
                         std::to_string(p.qarnPort), std::to_string(p.file.cid()),
                         std::to_string(p.file.cinum()), std::to_string(p.file.uniq())});
}

uint64_t PeakLarge(uint64_t) { return PeakAfterWriting(kLargeBytes); }
uint64_t PeakSmall(uint64_t) { return PeakAfterWriting(kSmallBytes); }

const bool kRegistered =
    Register({"file_write", Unit::kMBps, Ours, Baseline, SetUp, kSpreadRounds}) &&
    Register({"file_write_memory", Unit::kMebibytes, PeakLarge, PeakSmall, [] { GetWritePeer(); }});

}  // namespace

bool MaybeRunFileWriter(int argc, char** argv) {
  if (argc != 8 || std::strcmp(argv[1], kWriterFlag) != 0) return false;
  WritePeer p;
  p.qarnIp = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
  p.qarnPort = static_cast<uint16_t>(std::strtoul(argv[4], nullptr, 10));
  p.file.set_cid(static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 10)));
  p.file.set_cinum(static_cast<uint32_t>(std::strtoul(argv[6], nullptr, 10)));
  p.file.set_uniq(static_cast<uint32_t>(std::strtoul(argv[7], nullptr, 10)));
  Writer w(p);
  w.Write(std::strtoull(argv[2], nullptr, 10));
  ReportPeakAndExit();
}

}  // namespace tyrn::bench
