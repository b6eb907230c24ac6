// The registered page pool: the process-wide free list of 8192-byte
// buffers used for RPC data vectors and Java page buffers. It starts empty
// and grows only through the free operations; a free buffer keeps the link
// to the next one in its first 8 bytes. Any thread may call these.
#pragma once

#include <sys/uio.h>

#include <cstdint>

namespace tyrn::fs {

inline constexpr int kRegPageSize = 8192;
// Above this many buffers counted out by AllocOnePage, FreeOnePage gives a
// buffer back to the heap instead of keeping it.
inline constexpr uint64_t kMaxKeptOnePages = 1000;

// Fills each of the `numIov` vectors with a buffer of `pageSize` bytes (at
// most 8192): pooled ones first, then new ones from the heap.
void AllocRegIov(iovec* iov, int numIov, int pageSize);
void AllocRegIov(iovec* iov, int numIov);
// Keeps the buffer of every vector that has one and clears its base.
void FreeRegIov(iovec* iov, int numIov);
// One 8192-byte buffer; counted while it is out.
uint8_t* AllocOnePage();
// Takes back a buffer of AllocOnePage or AllocRegIov (never null).
void FreeOnePage(uint8_t* b);

// The number of buffers on the free list (a snapshot, for tests).
uint64_t RegPagesFree();
// The count of AllocOnePage buffers out (wraps below 0, as read unsigned).
uint64_t RegPagesCounted();

}  // namespace tyrn::fs
