// Directory listings of a mount: one round of entries from a cookie, packed
// into the daemon's three-area buffer (stat records, names, cookies).
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/fuse/fuse_args.h"
#include "fs/client/fileclient/cc/inode/file_attr.h"
#include "fs/client/fileclient/cc/support/op_pieces.h"
#include "fs/client/fileclient/cc/support/other_cluster.h"
#include "fs/common/error_text.h"
#include "fs/common/export.h"
#include "fs/common/trace/trace.h"
#include "tyrn/fuse_ops.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_FUSE_API_CC);

using tyrn::fs::ll;

namespace {

constexpr size_t kMaxChildPath = 4096;

// Where the next entry goes in the three areas of a listing buffer, and
// whether one more fits.
class PackCursor {
 public:
  PackCursor(char* buf, uint32_t areaBytes)
      : stats_(reinterpret_cast<struct stat*>(buf)),
        names_(buf + areaBytes),
        offsets_(reinterpret_cast<uint64_t*>(buf + 2 * static_cast<size_t>(areaBytes))),
        areaBytes_(areaBytes) {}

  // An entry whose last name has `nameLen` bytes fits every area.
  bool Fits(size_t nameLen) const {
    return (count_ + 1) * sizeof(struct stat) <= areaBytes_ &&
           namesUsed_ + nameLen + 2 <= areaBytes_ && (count_ + 1) * sizeof(uint64_t) <= areaBytes_;
  }
  void Pack(FenClient* client, const std::string& child, FenClntFileAttr* fattr) {
    char* name = names_ + namesUsed_;
    uint64_t* offset = offsets_ + count_;
    fillFileInfo(client, child.c_str(), fattr, stats_ + count_, &name, &offset);
    namesUsed_ = static_cast<size_t>(name - names_);
    count_++;
  }
  int count() const { return static_cast<int>(count_); }

 private:
  struct stat* stats_;
  char* names_;
  uint64_t* offsets_;
  size_t areaBytes_;
  size_t count_ = 0;
  size_t namesUsed_ = 0;
};

// The directory's path and the entry's name joined by one '/'.
std::string ChildPath(const char* dir, const char* entry) {
  if (dir[0] == '\0') return std::string("/") + entry;
  std::string p = dir;
  if (p.back() != '/') p += '/';
  return p + entry;
}

// One round of the directory's entries from *inCookie: 0 or the error.
// Follows a directory in another cluster there, and drops the path from
// the path cache and asks once more when the directory was replaced.
int ReadRound(FenClient* client, const char* name, bool showVols, bool showHidden,
              bool honorInCookie, uint64_t* inCookie, uint32_t bufsize,
              std::vector<FenClntFileAttr*>* entries) {
  tyrn::fs::ClusterPath cp(client, name);
  bool retried = false;
  for (;;) {
    FenClient* c = cp.client();
    char* trail = nullptr;
    tyrn::fs::FidMsg dirFid;
    int err = tyrn::fs::Positive(
        c->LookupFid(cp.path(), nullptr, &trail, &dirFid, true, nullptr, nullptr));
    if (err != 0) {
      if (cp.Follow(trail, &err)) continue;
      TRACE(FuseAPI, Debug, "fuse_readdirplus: LookupFid rpc failed for dir %s, error = %lld", name,
            static_cast<ll>(err));
      return err;
    }
    std::free(trail);
    err = tyrn::fs::Positive(c->Readdir(&dirFid, cp.path(), entries, showVols, showHidden, false,
                                        honorInCookie, inCookie, bufsize, true));
    if (err == 0) return 0;
    for (FenClntFileAttr* e : *entries) delete e;
    entries->clear();
    if (tyrn::fs::Stale(err) && !retried) {
      retried = true;
      c->DeletePathFromCache(cp.path());
      continue;
    }
    TRACE(FuseAPI, Err, "fuse_readdirplus failed for dir %s, error = %s(%lld)", name,
          tyrn::fs::STRERROR(err), static_cast<ll>(err));
    return err;
  }
}

}  // namespace

extern "C" {

TYRN_EXPORT int fillFileInfo(FenClient* /*client*/, const char* name, FenClntFileAttr* fattr,
                             struct stat* statBuf, char** fileName, uint64_t** offsets) {
  fuseCreateStatFileInfo(fattr, statBuf);
  const char* slash = std::strrchr(name, '/');
  const char* last = slash != nullptr ? slash + 1 : name;
  const size_t len = std::strlen(last);
  char* out = *fileName;
  out[0] = static_cast<char>(static_cast<uint8_t>(len));
  std::memcpy(out + 1, last, len);
  out[len + 1] = '\0';
  *fileName = out + len + 2;
  **offsets = fattr->offset;
  (*offsets)++;
  return 0;
}

TYRN_EXPORT void fuse_readdirplus(FenClient* client, const char* name, bool showVols,
                                  bool /*needSlashTyrn*/, bool showHidden, int* numEntries,
                                  int* perr, bool honorInCookie, uint64_t* inCookie, char* buf,
                                  uint32_t bufsize) {
  if (numEntries == nullptr || perr == nullptr) return;
  *numEntries = 0;
  if (client == nullptr || name == nullptr || buf == nullptr ||
      (honorInCookie && inCookie == nullptr)) {
    *perr = EINVAL;
    return;
  }
  TRACE(FuseAPI, Debug, " -- Enter fuse readdirplus -- %s", name);
  std::vector<FenClntFileAttr*> entries;
  int err =
      ReadRound(client, name, showVols, showHidden, honorInCookie, inCookie, bufsize, &entries);
  PackCursor cursor(buf, bufsize);
  bool full = false;
  for (FenClntFileAttr* e : entries) {
    if (err == 0 && !full) {
      const std::string child = ChildPath(name, e->name);
      TRACE(FuseAPI, Debug, "fuse_readdirplus: name = %s, type = %lld", child.c_str(),
            static_cast<ll>(e->fileType));
      if (child.size() > kMaxChildPath) {
        // No path can name it: the listing leaves it out.
        TRACE(FuseAPI, Err, "fuse_readdirplus: path of %s in dir %s is too long", e->name, name);
      } else if (!cursor.Fits(std::strlen(e->name))) {
        // The rest comes with the next call, from the last cookie packed.
        full = true;
      } else {
        cursor.Pack(client, child, e);
      }
    }
    delete e;
  }
  // An entry that could not be packed into an empty buffer would be asked
  // for again and again.
  if (err == 0 && full && cursor.count() == 0) err = EINVAL;
  *numEntries = cursor.count();
  *perr = err;
  TRACE(FuseAPI, Debug, " -- Exit fuse readdirplus -- %s", name);
}

TYRN_EXPORT int fuseListDirectory(hdfsFS fs, const char* path, int* numEntries, uint64_t* cookie,
                                  char* buf, uint32_t bufSize) {
  FenClient* clnt = tyrn::fs::FuseClient(fs);
  if (clnt == nullptr) return -1;
  const char* p = tyrn::fs::FusePath(path);
  if (p == nullptr) return -1;
  if ((buf == nullptr || bufSize == 0) && tyrn::fs::Refuse("NULL buffer")) return -1;
  if ((numEntries == nullptr || cookie == nullptr) &&
      tyrn::fs::Refuse("NULL entry count or cookie")) {
    return -1;
  }
  int err = 0;
  fuse_readdirplus(clnt, p, false, false, false, numEntries, &err, true, cookie, buf, bufSize);
  return tyrn::fs::FuseResult(err);
}

}  // extern "C"
