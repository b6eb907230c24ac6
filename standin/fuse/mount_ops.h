// The daemon's answers to the kernel's requests, each over the library's
// inode operations. Every request first installs its caller, so the
// cluster checks the requester's rights.
#pragma once

#define FUSE_USE_VERSION 312
#include <fuse_lowlevel.h>

#include "standin/fuse/node_table.h"
#include "tyrn/fuse_ops.h"

namespace tyrn::mount {

struct Mount {
  hdfsFS fs = nullptr;
  NodeTable* nodes = nullptr;
  fuse_session* session = nullptr;
  // Every open bypasses the kernel's page cache (-o direct_io).
  bool directIo = false;
};

// The operations; the session's user data is a Mount.
const fuse_lowlevel_ops& MountOps();

// The errno value for a code of the library: its own codes above the
// system's range become errno values the kernel knows.
int ToErrno(int code);

// Vectors over `len` bytes of `buf` for file offset `off`, cut at every
// 8 KiB file offset; at most `max` of them. The number used.
int CutAtPages(const char* buf, size_t len, uint64_t off, iovec* iov, int max);

}  // namespace tyrn::mount
