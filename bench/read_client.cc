#include "bench/read_client.h"

#include <cstdlib>

#include "bench/plain_client.h"
#include "bench/read_peer.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/common/cluster/client_init_params.h"

namespace tyrn::bench {

ReadClient* OpenReadClient(uint32_t callBytes) {
  auto* rc = new ReadClient(callBytes);  // lives for the program, as its client does
  const ReadPeer& peer = GetReadPeer();
  // The process settings of the other file benchmarks, whichever runs first.
  auto* params = new fs::FenClientInitParams;  // read by the process for good
  params->hardMount = false;
  int err = 0;
  rc->client = OpenPlainClient("standin", peer.qarn, params, &err);
  if (rc->client == nullptr) std::abort();
  fs::FidMsg fid = peer.file;
  rc->inode = rc->client->Open(&fid, &err, true);
  if (rc->inode == nullptr) std::abort();
  return rc;
}

uint64_t ReadClient::Read(uint64_t n) {
  constexpr size_t kBlock = 8192;
  for (uint64_t i = 0; i < n; i++) {
    for (size_t b = 0; b < iov.size(); b++) iov[b] = {buffer.data() + b * kBlock, kBlock};
    bool eof = false;
    uint64_t local = 0;
    int got = client->ReadRPC(inode, next, callBytes, next + callBytes,
                              static_cast<int>(iov.size()), iov.data(), &eof, nullptr, &local,
                              nullptr, nullptr, 0, nullptr, nullptr, nullptr);
    if (got != static_cast<int>(callBytes)) std::abort();
    next = (next + callBytes) % kReadPeerFileBytes;
  }
  return n * callBytes;
}

}  // namespace tyrn::bench
