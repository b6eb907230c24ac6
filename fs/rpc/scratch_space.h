// Scratch buffers for encrypting a frame on the RPC thread. Buffers of up to
// kScratchSpaceSlabLen bytes come from the calling thread's "ScratchSpace"
// slab of the binding's RPC server and are reused; larger ones are made for
// the one use. RPC thread only, after its slabs were made
// (InitScratchSpaceSlab).
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "fs/rpc/slab_group.h"

namespace tyrn::fs {

inline constexpr int kScratchSpaceSlabLen = 2048;

struct ScratchSpace {
  explicit ScratchSpace(int size) : buf(new uint8_t[size]), sz(size) {}

  std::span<uint8_t> bytes() { return {buf.get(), static_cast<size_t>(sz)}; }

  ScratchSpace* next = nullptr;  // free-list link
  std::unique_ptr<uint8_t[]> buf;
  int sz;
};

// A free scratch record holds its buffer too; the slab counts both, so that
// it keeps at most 1 MiB of them.
extern constinit SlabGroupTable<ScratchSpace> availScratchSpace;

// Makes the calling RPC thread's scratch slab for serverId.
void InitScratchSpaceSlab(int serverId);

// A scratch space of at least len bytes.
ScratchSpace* AllocScratchSpace(int serverId, int len);
// Gives a space from AllocScratchSpace back.
void ReleaseScratchSpace(int serverId, ScratchSpace* space);

}  // namespace tyrn::fs
