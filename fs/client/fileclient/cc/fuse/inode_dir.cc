// Reading directories and links by fid: the listing that fills the daemon's
// array of entries, and link targets, with tables read as links.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/fuse/inode_pieces.h"
#include "fs/common/error_text.h"
#include "fs/common/export.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_LIBHDFS_FUSE_SUPPORT_CC);

using tyrn::fs::ClientOf;
using tyrn::fs::FidOf;
using tyrn::fs::FidWords;
using tyrn::fs::STRERROR;

namespace {

using ll = long long;

constexpr int kLinkBufSize = 4096;

// The records of one round of a listing; each is freed with the round.
struct Round {
  std::vector<FenClntFileAttr*> entries;
  ~Round() {
    for (FenClntFileAttr* e : entries) delete e;
  }
};

// Packs the entries into the next free records, without a gap for an entry
// that cannot be shown; stops when the records are full. Every entry looked
// at moves *cookie past it.
void Pack(const std::vector<FenClntFileAttr*>& entries, read_dir_entry* out, int capacity,
          int* count, uint64_t* cookie) {
  for (FenClntFileAttr* e : entries) {
    if (*count == capacity) return;
    TRACE(LibHdfsApiSupport, Debug, "readdirplus: name = %s, type = %lld", e->name,
          static_cast<ll>(e->fileType));
    *cookie = e->offset;
    read_dir_entry& r = out[*count];
    if (fuseCreateStatFileInfo(e, &r.stbuf) != 0) {
      TRACE(LibHdfsApiSupport, Err, "readdirplus failed, could not fill the stat object for %s",
            e->name);
      continue;
    }
    const size_t n = strnlen(e->name, sizeof r.filename - 1);
    std::memcpy(r.filename, e->name, n);
    r.filename[n] = '\0';
    r.namelen = static_cast<int>(n & 0xff);
    r.offset = e->offset;
    ++*count;
  }
}

}  // namespace

extern "C" {

TYRN_EXPORT void* readdir_ll(hdfsFS fs, FuseFid* dFid, bool showVols, bool /*needSlashTyrn*/,
                             bool showHidden, int* numEntries, int* perr, uint64_t offset,
                             bool needsChildAttrs, char* buf, uint32_t bufsize) {
  if (numEntries == nullptr || perr == nullptr) return nullptr;
  *numEntries = 0;
  FenClient* c = ClientOf(fs);
  const int capacity = static_cast<int>(bufsize / sizeof(read_dir_entry));
  if (c == nullptr || dFid == nullptr || buf == nullptr || capacity == 0) {
    *perr = EINVAL;
    return nullptr;
  }
  FidMsg dir = FidOf(dFid);
  FidWords w(dir);
  TRACE(LibHdfsApiSupport, Debug, " -- Enter FUSE support readdirplus -- %llu.%llu.%llu", w.cid,
        w.cinum, w.uniq);
  auto* out = reinterpret_cast<read_dir_entry*>(buf);
  int count = 0;
  uint64_t cookie = offset;
  int err = 0;
  // An empty array would end the daemon's listing: a round whose entries
  // could all not be shown is followed by the next.
  for (;;) {
    Round round;
    uint64_t from = cookie;
    err = c->Readdir(&dir, nullptr, &round.entries, showVols, showHidden, true, true, &from,
                     bufsize, needsChildAttrs);
    if (err < 0) err = -err;
    if (err != 0) {
      TRACE(LibHdfsApiSupport, Err,
            "readdirplus failed with error = %s(%lld) for dir %llu.%llu.%llu", STRERROR(err),
            static_cast<ll>(err), w.cid, w.cinum, w.uniq);
      break;
    }
    const uint64_t before = cookie;
    Pack(round.entries, out, capacity, &count, &cookie);
    if (count > 0 || round.entries.empty() || cookie == before) break;
  }
  *numEntries = count;
  *perr = err;
  TRACE(LibHdfsApiSupport, Debug, " -- Exit libhdfs readdirplus -- %llu.%llu.%llu", w.cid, w.cinum,
        w.uniq);
  return nullptr;
}

TYRN_EXPORT char* readlink_ll(hdfsFS fs, FuseFid* f) {
  FenClient* c = ClientOf(fs);
  if (c == nullptr || f == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  FidMsg fid = FidOf(f);
  FidWords w(fid);
  TRACE(LibHdfsApiSupport, Debug, " -- Enter FUSE support readlink -- File %llu.%llu.%llu", w.cid,
        w.cinum, w.uniq);
  char target[kLinkBufSize];
  int err = c->Readlink(&fid, target, sizeof target);
  char* out = nullptr;
  if (err == 0) {
    out = strdup(target);
    if (out == nullptr) errno = ENOMEM;
  } else if (err == EINVAL) {
    // Not a link: a table reads as one, to its own fid.
    FenClntFileAttr record;
    if (tyrn::fs::lookupattr(fs, &fid, &record) == 0 && record.fileType == tyrn::fs::FTKvstore &&
        record.filesubType == tyrn::fs::FSTKvTable) {
      std::snprintf(target, sizeof target, "tyrn::table::%u.%u.%u", fid.cid(), fid.cinum(),
                    fid.uniq());
      out = strdup(target);
      if (out == nullptr) errno = ENOMEM;
    } else {
      errno = EINVAL;
    }
  } else {
    errno = err;
    TRACE(LibHdfsApiSupport, Err, "readlink failed: rpc error %s(%lld) for file", STRERROR(err),
          static_cast<ll>(err));
  }
  TRACE(LibHdfsApiSupport, Debug, " -- Exit FUSE support readlink -- File %llu.%llu.%llu", w.cid,
        w.cinum, w.uniq);
  return out;
}

}  // extern "C"
