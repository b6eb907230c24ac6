// The tier-status report: walks a regular file chunk by chunk and asks the
// server of each chunk whether it still owns blocks on the local tier; the
// findings are printed on standard output for a user.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/common/error_text.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_CLIENT_CC);

namespace tyrn::fs {

namespace {

using ll = long long;
using ull = unsigned long long;

constexpr uint64_t kFirstPiece = 65536;
constexpr int kOpenNotAllowed = 136;  // traced at DEBUG only

enum TierCode : int {
  kHasLocalData = 0,
  kNoLocalData = 1,
  kUnknown = 2,
  kNotRegular = 3,
  kNotTiered = 4,
  kEmpty = 5,
};

enum TierOpCode : int { kOffload = 0, kRecall = 1, kStatus = 2 };

void Say(const char* line) {
  std::fputs(line, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// The bytes from `reqOffset` to the end of its piece: the whole file when
// it has no chunks or fits the first piece, else the first 64 KiB and then
// up to each multiple of the chunk size.
uint64_t PieceEnd(uint64_t reqOffset, uint64_t fileSize, uint64_t chunkSize) {
  if (chunkSize == 0 || fileSize <= kFirstPiece) return fileSize - reqOffset;
  if (reqOffset < kFirstPiece) return kFirstPiece - reqOffset;
  return chunkSize - reqOffset % chunkSize;
}

// The walk over the chunks of an open regular file of `fileSize` bytes.
int WalkChunks(FenClient* c, Inode* ino, const std::string& name, uint64_t fileSize,
               uint64_t chunkSize, int64_t numChunks, bool verbose) {
  uint64_t reqOffset = 0;
  uint64_t toWrite = fileSize;
  bool allOffloaded = true;
  for (int64_t i = 0; i < numChunks && toWrite > 0; i++) {
    const uint64_t chunkRemaining = PieceEnd(reqOffset, fileSize, chunkSize);
    const uint64_t fidlen = chunkRemaining < toWrite ? chunkRemaining : toWrite;
    TRACE(Client, Debug,
          "TierStatus: File %s, chunk %lld offset %llu, reqOff %llu, fidlen %llu, toWrite %llu, "
          "chunkSize %llu, chunkRemaining %llu\n",
          name.c_str(), static_cast<ll>(i), static_cast<ull>(reqOffset),
          static_cast<ull>(reqOffset), static_cast<ull>(fidlen), static_cast<ull>(toWrite),
          static_cast<ull>(chunkSize), static_cast<ull>(chunkRemaining));
    FidMsg fid;
    fid.set_cid(0);
    std::vector<char*> hosts;
    std::vector<uint16_t> ports;
    const char* master = nullptr;
    uint16_t masterPort = 0;
    int err = c->GetFidMap(ino, reqOffset, &hosts, &ports, &master, &masterPort, &fid);
    for (char* h : hosts) std::free(h);
    if (err < 0) err = -err;
    if (err != 0) {
      TRACE(Client, Err, "TierStatus failed for file %s, could not get fidmap", name.c_str());
      errno = err;
      return kUnknown;
    }
    if (fid.cid() == 0) {
      TRACE(Client, Debug, "TierStatus: skipping FID for offset %d, fid : %llu.%llu.%llu",
            static_cast<int>(reqOffset), static_cast<ull>(fid.cid()), static_cast<ull>(fid.cinum()),
            static_cast<ull>(fid.uniq()));
    } else {
      bool offloaded = false, hasVcd = false;
      err = c->completelyOffloaded(fid, &offloaded, &hasVcd);
      if (err != 0) {
        errno = err;
        return kUnknown;
      }
      if (!hasVcd) {
        Say("File is not on a tiered volume.");
        return kNotTiered;
      }
      if (verbose) {
        std::printf("%d.%d.%d\t\t%s\n", static_cast<int>(fid.cid()), static_cast<int>(fid.cinum()),
                    static_cast<int>(fid.uniq()), offloaded ? "No" : "Yes");
        std::fflush(stdout);
        if (!offloaded) allOffloaded = false;
      } else if (!offloaded) {
        Say("File has local data.");
        return kHasLocalData;
      }
    }
    reqOffset += fidlen;
    toWrite -= fidlen;
  }
  Say(allOffloaded ? "File does not have local data." : "File has local data.");
  return allOffloaded ? kNoLocalData : kHasLocalData;
}

}  // namespace

int FenClient::TierStatus(const char* name, bool verbose) {
  if (name == nullptr) {
    errno = EINVAL;
    return kUnknown;
  }
  char* trail = nullptr;
  int ret = 0;
  Inode* opened = Open(name, &ret, false, &trail);
  free(trail);
  if (opened == nullptr) {
    if (ret == kOpenNotAllowed) {
      TRACE(Client, Debug, "TierStatus failed, Could not open file %s", name);
    } else {
      TRACE(Client, Err, "TierStatus failed, Could not open file %s", name);
    }
    errno = ret;
    return kUnknown;
  }
  // Closed without a flush when the walk ends.
  InodeRef ino = InodeRef::Adopt(&itab_, opened);
  FenClntFileAttr a;
  ino->CopyAttrs(&a);
  if (a.fileType != FTRegular) {
    Say("Tiered status can be determined only for regular files.");
    return kNotRegular;
  }
  const int64_t numChunks = ino->NumChunks(0, a.fileSize, true);
  if (a.fileSize == 0) {
    Say("File empty.");
    return kEmpty;
  }
  if (verbose) Say("\tFID\tHas Local Data");
  if (numChunks == 0) {
    Say("File does not have local data.");
    return kNoLocalData;
  }
  return WalkChunks(this, ino.get(), ino->Name(), a.fileSize, a.chunkSize, numChunks, verbose);
}

int FenClient::TierOp(const char* name, int op, bool verbose) {
  switch (op) {
    case kOffload:
      std::fprintf(stderr, "Got offload request for %s/%d\n", name != nullptr ? name : "(nil)",
                   verbose ? 1 : 0);
      return 0;
    case kRecall:
      std::fprintf(stderr, "Got recall request for %s/%d\n", name != nullptr ? name : "(nil)",
                   verbose ? 1 : 0);
      return 0;
    case kStatus: {
      int r = TierStatus(name, verbose);
      if (r == kUnknown) std::fprintf(stderr, "Unable to determine status. %s.\n", STRERROR(errno));
      return r;
    }
    default:
      return 0;
  }
}

}  // namespace tyrn::fs
