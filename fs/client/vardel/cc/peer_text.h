// A stream server's address as the streams traces print it: the four bytes
// of the binding's lowest peer address, most significant first, and its
// port. A null binding prints as 0.0.0.0:0.
#pragma once

#include <cstdint>

#include "fs/rpc/rpc_binding.h"

namespace tyrn::fs {

struct PeerText {
  long long octet[4] = {0, 0, 0, 0};
  long long port = 0;
};

inline PeerText PeerOf(RpcBinding* b) {
  PeerText p;
  if (b == nullptr) return p;
  // The binding keeps its lowest address once found, so this is cheap.
  const uint64_t peer = b->GetPeer();
  const auto ip = static_cast<uint32_t>(peer >> 32);
  p.octet[0] = (ip >> 24) & 0xFF;
  p.octet[1] = (ip >> 16) & 0xFF;
  p.octet[2] = (ip >> 8) & 0xFF;
  p.octet[3] = ip & 0xFF;
  p.port = static_cast<long long>(peer & 0xFFFF);
  return p;
}

}  // namespace tyrn::fs
