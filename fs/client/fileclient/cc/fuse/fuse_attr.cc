// The attribute conversions between the file client's records and what a
// mount daemon works with: struct stat, inode numbers, open flags and
// access(2) masks.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "fs/client/fileclient/cc/inode/file_attr.h"
#include "fs/common/export.h"
#include "fs/proto/fileserver.pb.h"
#include "tyrn/fuse_ops.h"

namespace {

constexpr int64_t kStatBlockSize = 512;
constexpr uint32_t kMaxInodeCinum = 0x0FFFFFFF;
constexpr uint32_t kMaxInodeCid = 0x7FFFFFFF;
// Fids that fit the long form carry their uniquifier in the inode number.
constexpr uint32_t kMaxLongFormUniq = 0x7FFF;
constexpr uint32_t kMaxLongFormCid = 0xFFFF;
constexpr uint64_t kLongFormBit = 0x8000000000000000ULL;
// The kernel's open-for-execute flag.
constexpr int kOpenExecFlag = 0x20;

timespec FromMillis(uint64_t ms) {
  timespec t{};
  t.tv_sec = static_cast<time_t>(ms / 1000);
  t.tv_nsec = static_cast<long>((ms % 1000) * 1000000);
  return t;
}

// The C library's makedev, major and minor, written out so that the wire's
// 32-bit numbers map the same way whatever the headers define.
uint64_t MakeDev(uint64_t major, uint64_t minor) {
  return (minor & 0xff) | ((major & 0xfff) << 8) | ((minor & ~0xffULL) << 12) |
         ((major & ~0xfffULL) << 32);
}
unsigned int MajorOf(uint64_t dev) {
  return static_cast<unsigned int>(((dev >> 8) & 0xfff) | ((dev >> 32) & ~0xfffULL));
}
unsigned int MinorOf(uint64_t dev) {
  return static_cast<unsigned int>((dev & 0xff) | ((dev >> 12) & ~0xffULL));
}

}  // namespace

extern "C" {

TYRN_EXPORT int fuseConvertToFuseFileAttrs(FenClntFileAttr* fattr, FuseFileAttr* attr) {
  attr->hasAce = fattr->hasAce;
  attr->chunkSize = static_cast<int64_t>(fattr->chunkSize);
  attr->compressorType = fattr->compressorType;
  attr->canCompress = fattr->canCompress;
  return fuseCreateStatFileInfo(fattr, &attr->stbuf);
}

TYRN_EXPORT int fuseCreateStatFileInfo(FenClntFileAttr* fattr, struct stat* stbuf) {
  stbuf->st_size = static_cast<off_t>(fattr->fileSize);
  stbuf->st_blksize = kStatBlockSize;
  stbuf->st_blocks = static_cast<blkcnt_t>((fattr->fileSize + kStatBlockSize - 1) / kStatBlockSize);
  stbuf->st_mtim = FromMillis(fattr->mtime);
  stbuf->st_atim = FromMillis(fattr->atime);
  stbuf->st_ctim = FromMillis(fattr->ctime);
  stbuf->st_uid = static_cast<uid_t>(fattr->uid);
  stbuf->st_gid = static_cast<gid_t>(fattr->gid);

  const uint32_t cid = fattr->fid.cid();
  const uint32_t cinum = fattr->fid.cinum();
  const uint32_t uniq = fattr->fid.uniq();
  if (cinum > kMaxInodeCinum || cid > kMaxInodeCid) return ENOENT;
  uint64_t ino = (static_cast<uint64_t>(cid) << 28) + cinum;
  if (uniq <= kMaxLongFormUniq && cid <= kMaxLongFormCid) ino = ((ino << 15) + uniq) | kLongFormBit;
  stbuf->st_ino = ino;
  stbuf->st_nlink = static_cast<nlink_t>(fattr->nlink);
  fusePopulateStatMode(fattr, stbuf);
  return 0;
}

TYRN_EXPORT void fusePopulateStatMode(FenClntFileAttr* fattr, struct stat* stbuf) {
  using namespace tyrn::fs;
  mode_t mode = static_cast<mode_t>(fattr->mode);
  switch (fattr->fileType) {
    case FTRegular:
      mode |= S_IFREG;
      break;
    case FTDirectory:
      mode |= S_IFDIR;
      break;
    case FTSymlink:
    case FTVolLink:
      mode |= S_IFLNK;
      break;
    case FTKvstore:
      // Tables show as links; reading one gives its fid text.
      if (fattr->filesubType == FSTKvTable) mode |= S_IFLNK;
      break;
    case FTDevice:
      stbuf->st_rdev = MakeDev(fattr->major, fattr->minor);
      switch (fattr->filesubType) {
        case FSTDevPipe:
          mode |= S_IFIFO;
          break;
        case FSTDevSocket:
          mode |= S_IFSOCK;
          break;
        case FSTDevBlock:
          mode |= S_IFBLK;
          break;
        case FSTDevChar:
          mode |= S_IFCHR;
          break;
        default:
          break;
      }
      break;
    default:
      break;
  }
  stbuf->st_mode = mode;
}

TYRN_EXPORT void fuseConvertToFenClntAttrs(FuseFileAttr* attr, int mask, FenClntFileAttr* fattr) {
  const struct stat& st = attr->stbuf;
  if (mask & SAModeBit) fattr->mode = static_cast<int>(st.st_mode);
  if (mask & SAUserBit) fattr->uid = static_cast<int>(st.st_uid);
  if (mask & SAGroupBit) fattr->gid = static_cast<int>(st.st_gid);
  if (mask & SAAtimeBit) fattr->atime = tyrn::fs::MillisFromSeconds(st.st_atim.tv_sec);
  if (mask & SAMtimeBit) fattr->mtime = tyrn::fs::MillisFromSeconds(st.st_mtim.tv_sec);
  if (mask & SATruncateBit) fattr->fileSize = static_cast<uint64_t>(st.st_size);
  if (mask & SAChunkSizeBit) fattr->chunkSize = static_cast<uint64_t>(attr->chunkSize);
  if (mask & SACompressBit) fattr->canCompress = attr->canCompress;
  if (mask & SACompressorTypeBit)
    fattr->compressorType = static_cast<uint8_t>(attr->compressorType);
}

TYRN_EXPORT void FillDeviceAttrs(FenClntFileAttr* fattr, dev_t* dev, mode_t mode) {
  using namespace tyrn::fs;
  switch (mode & S_IFMT) {
    case S_IFCHR:
      fattr->filesubType = FSTDevChar;
      fattr->major = MajorOf(*dev);
      fattr->minor = MinorOf(*dev);
      break;
    case S_IFBLK:
      fattr->filesubType = FSTDevBlock;
      fattr->major = MajorOf(*dev);
      fattr->minor = MinorOf(*dev);
      break;
    case S_IFIFO:
      fattr->filesubType = FSTDevPipe;
      break;
    case S_IFSOCK:
      fattr->filesubType = FSTDevSocket;
      break;
    default:
      break;
  }
  // A socket's type bits include the regular-file bit: its type stays as
  // the caller set it.
  if ((mode & S_IFREG) == 0) {
    fattr->fileType = FTDevice;
    fattr->chunkSize = 0;
  }
}

TYRN_EXPORT int fuseGetTyrnAccessBits(int flags) {
  using namespace tyrn::fs;
  int bits = (flags & O_WRONLY) ? AccessModify : AccessRead;
  if (flags & O_RDWR) bits |= AccessRead | AccessModify;
  if (flags & kOpenExecFlag) bits |= AccessExecute;
  return bits;
}

TYRN_EXPORT int getTyrnAccessBitsFromMask(int mask, bool isDirectory) {
  using namespace tyrn::fs;
  int bits = 0;
  if (mask & X_OK) bits |= isDirectory ? AccessLookup : AccessExecute;
  if (mask & W_OK) bits |= AccessModify;
  if (mask & R_OK) bits |= AccessRead;
  return bits;
}

}  // extern "C"
