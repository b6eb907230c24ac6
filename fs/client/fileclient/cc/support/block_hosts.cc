#include "fs/client/fileclient/cc/support/block_hosts.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/inode/block_pieces.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/support/listing.h"
#include "fs/client/fileclient/cc/support/op_pieces.h"
#include "fs/client/fileclient/cc/support/other_cluster.h"
#include "fs/common/error_text.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_LIBHDFS_API_SUPPORT_CC);

namespace tyrn::fs {

namespace {

// Host names as GetFidMap gives them: malloc'd, the caller's.
class HostNames {
 public:
  HostNames() = default;
  HostNames(const HostNames&) = delete;
  HostNames& operator=(const HostNames&) = delete;
  ~HostNames() {
    for (char* h : names) std::free(h);
  }

  std::vector<char*> names;
  std::vector<uint16_t> ports;
};

// A null-terminated array (new[]) of the hosts; the strings are taken over
// or, with `copy`, copied. Null when memory runs out; taken strings then
// stay with `hosts`.
char** HostList(HostNames* hosts, bool copy) {
  const size_t n = hosts->names.size();
  auto* list = new (std::nothrow) char*[n + 1]();
  if (list == nullptr) return nullptr;
  for (size_t i = 0; i < n; i++) {
    list[i] = copy ? strdup(hosts->names[i]) : hosts->names[i];
    if (list[i] == nullptr) {
      for (size_t j = 0; j < i; j++) std::free(list[j]);
      delete[] list;
      return nullptr;
    }
  }
  if (!copy) hosts->names.clear();
  return list;
}

// The hosts of every piece of the range of the open inode, or null with
// errno.
char*** LocatePieces(FenClient* c, Inode* ino, const char* name, uint64_t start, uint64_t len,
                     bool usePrimaryFid) {
  BlockRange range(*ino, start, len, usePrimaryFid);
  if (range.startsPastEnd()) {
    errno = 0;
    return nullptr;
  }
  HostNames primary;
  FidMsg fid;
  int err = Positive(c->GetFidMap(ino, 0, &primary.names, &primary.ports, nullptr, nullptr, &fid));
  if (err != 0) {
    TRACE(LibHdfsApiSupport, Err, "getBlockInfo failed for file %s, could not get primary's fidmap",
          name);
    errno = err;
    return nullptr;
  }
  const auto n = static_cast<uint64_t>(range.count());
  TRACE(LibHdfsApiSupport, Debug, "getBlockInfo: %s, numChunks %llu, fsize %llu", name,
        static_cast<ull>(n), static_cast<ull>(range.fileSize()));
  auto* out = new (std::nothrow) char**[n + 1]();
  if (out == nullptr) {
    TRACE(LibHdfsApiSupport, Err,
          "getBlockInfo failed for file %s, could not allocate result array", name);
    errno = ENOMEM;
    return nullptr;
  }
  for (uint64_t i = 0; i < n; i++) {
    const BlockPiece piece = range.Next();
    TRACE(LibHdfsApiSupport, Debug, "getBlockInfo: File %s, chunk %lld offset %llu, reqOff %llu",
          name, static_cast<ll>(i), static_cast<ull>(piece.offset),
          static_cast<ull>(piece.lookupOffset));
    HostNames hosts;
    FidMsg chunkFid;
    chunkFid.set_cid(0);
    err = Positive(c->GetFidMap(ino, piece.lookupOffset, &hosts.names, &hosts.ports, nullptr,
                                nullptr, &chunkFid));
    if (err != 0) {
      TRACE(LibHdfsApiSupport, Err, "getBlockInfo failed for file %s, could not get fidmap", name);
      freeHosts(out);
      errno = err;
      return nullptr;
    }
    if (!hosts.names.empty() && chunkFid.cid() != 0) {
      TRACE(LibHdfsApiSupport, Debug,
            "getBlockInfo: File %s, Location %s:%lld for chunk %lld, offset %llu", name,
            hosts.names[0], static_cast<ll>(hosts.ports[0]), static_cast<ll>(i),
            static_cast<ull>(piece.offset));
      out[i] = HostList(&hosts, false);
    } else {
      TRACE(LibHdfsApiSupport, Debug,
            "getBlockInfo: File %s, NO LOCATION for chunk %lld, offset %llu, setting to pfid's",
            name, static_cast<ll>(i), static_cast<ull>(piece.offset));
      out[i] = HostList(&primary, true);
    }
    if (out[i] == nullptr) {
      freeHosts(out);
      errno = ENOMEM;
      return nullptr;
    }
  }
  return out;
}

}  // namespace

char*** getBlockInfo(FenClient* fenClnt, const char* name, uint64_t start, uint64_t len,
                     bool usePrimaryFid) {
  TRACE(LibHdfsApiSupport, Debug,
        "-- Enter libhdfs getBlockInfo --  File %s, start %llu, len %lld, usePri %lld", name,
        static_cast<ull>(start), static_cast<ll>(len), static_cast<ll>(usePrimaryFid));
  ClusterPath cp(fenClnt, name);
  Inode* ino = nullptr;
  for (;;) {
    char* trail = nullptr;
    int err = 0;
    ino = cp.client()->Open(cp.path(), &err, false, &trail);
    if (ino != nullptr) {
      std::free(trail);
      break;
    }
    err = Positive(err);
    if (err == 0) err = EIO;
    if (cp.Follow(trail, &err)) continue;
    TRACE(LibHdfsApiSupport, Err, "getBlockInfo failed, Could not open file %s", name);
    errno = err;
    return nullptr;
  }
  // The inode belongs to the client that opened it, which `cp` holds.
  FenClient* c = cp.client();
  char*** out = LocatePieces(c, ino, name, start, len, usePrimaryFid);
  const int saved = errno;
  c->Close(ino, true);
  errno = saved;
  if (out != nullptr) {
    TRACE(LibHdfsApiSupport, Debug,
          "-- Exit libhdfs getBlockInfo --  %s, start %llu, len %lld, usePri %lld", name,
          static_cast<ull>(start), static_cast<ll>(len), static_cast<ll>(usePrimaryFid));
  }
  return out;
}

uint64_t getNameContainerSize(FenClient* fenClnt, const char* path) {
  TRACE(LibHdfsApiSupport, Debug, " -- Enter libhdfs getNameContainerSize -- File %s", path);
  ClusterPath cp(fenClnt, path);
  bool retried = false;
  uint64_t size = 0;
  for (;;) {
    FenClient* c = cp.client();
    char* trail = nullptr;
    FidMsg fid;
    FenClntFileAttr attrs;
    int err = Positive(c->LookupFid(cp.path(), nullptr, &trail, &fid, false, nullptr, &attrs));
    if (err != 0) {
      if (cp.Follow(trail, &err)) continue;
      TRACE(LibHdfsApiSupport, Debug,
            "getNameContainerSize: Received LookupFid rpc error for file %s, error = %s(%lld)",
            path, STRERROR(err), static_cast<ll>(err));
      size = 0;
      break;
    }
    std::free(trail);
    err = Positive(c->GetNameContainerSize(&fid, &size));
    if (Stale(err) && !retried) {
      retried = true;
      c->DeletePathFromCache(cp.path());
      continue;
    }
    if (err != 0) {
      TRACE(LibHdfsApiSupport, Err, "getNameContainerSize failed for file %s, error %s(%lld)", path,
            STRERROR(err), static_cast<ll>(err));
      size = 0;
    }
    break;
  }
  TRACE(LibHdfsApiSupport, Debug, " -- Exit libhdfs getNameContainerSize -- File %s, result %d",
        path, static_cast<int>(size));
  return size;
}

}  // namespace tyrn::fs
