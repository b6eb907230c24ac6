#include "bench/bare_exchange.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "bench/peer_process.h"
#include "bench/rpc_peer.h"

namespace tyrn::bench {

uint64_t BareReads(uint64_t bytes) {
  const int fd = ConnectBarePeer();
  static std::vector<char>* buf = new std::vector<char>(kBareExchangeBytes);
  struct {
    BareRequest hdr{16, kBareExchangeBytes};
    char body[16] = {};
  } request;
  for (uint64_t i = 0; i < bytes / kBareExchangeBytes; i++) {
    if (write(fd, &request, sizeof request) != sizeof request) std::abort();
    if (!ReadFull(fd, buf->data(), kBareExchangeBytes)) std::abort();
  }
  close(fd);
  return bytes / kBareExchangeBytes * kBareExchangeBytes;
}

uint64_t BareWrites(uint64_t bytes) {
  const int fd = ConnectBarePeer();
  static std::vector<char>* data = new std::vector<char>(kBareExchangeBytes, 'w');
  BareRequest r{kBareExchangeBytes, 8};
  char reply[8];
  for (uint64_t i = 0; i < bytes / kBareExchangeBytes; i++) {
    iovec v[2] = {{&r, sizeof r}, {data->data(), data->size()}};
    size_t left = sizeof r + data->size();
    while (left > 0) {
      ssize_t w = writev(fd, v, 2);
      if (w <= 0) std::abort();
      left -= static_cast<size_t>(w);
      for (iovec& x : v) {
        size_t take = std::min(x.iov_len, static_cast<size_t>(w));
        x.iov_base = static_cast<char*>(x.iov_base) + take;
        x.iov_len -= take;
        w -= static_cast<ssize_t>(take);
      }
    }
    if (!ReadFull(fd, reply, sizeof reply)) std::abort();
  }
  close(fd);
  return bytes / kBareExchangeBytes * kBareExchangeBytes;
}

}  // namespace tyrn::bench
