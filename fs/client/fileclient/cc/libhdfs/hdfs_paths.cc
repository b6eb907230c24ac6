// The path functions of the C file-system API: each takes the client from
// the handle (installing its user), checks its arguments in a fixed order,
// forms an absolute path and makes one call of the support layer.
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fs/client/fileclient/cc/cache/user_groups.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/inode/file_attr.h"
#include "fs/client/fileclient/cc/libhdfs/hdfs_handle.h"
#include "fs/client/fileclient/cc/libhdfs/hdfs_path_form.h"
#include "fs/client/fileclient/cc/support/block_hosts.h"
#include "fs/client/fileclient/cc/support/listing.h"
#include "fs/client/fileclient/cc/support/path_names.h"
#include "fs/client/fileclient/cc/support/path_ops.h"
#include "fs/client/fileclient/cc/support/support_globals.h"
#include "fs/common/export.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/fileserver.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_LIBHDFS_API_CC);

using tyrn::fs::FenClient;
using tyrn::fs::HandleCall;

namespace {

constexpr tOffset kDefaultBlockSize = 0x10000000;  // 256 MiB

using tyrn::fs::FormPath;
using tyrn::fs::NoPath;
using tyrn::fs::ParsedPath;

int Fail(int err) { return tyrn::fs::FailWith(err); }

int Result(int err) { return err == 0 ? 0 : Fail(err); }

// A path of hdfsRename and hdfsCreateHardlink: taken as it is (no URI),
// relative to the working directory unless it begins with '/'.
bool PlainPath(const char* path, std::string* out) {
  const int err = tyrn::fs::AbsolutePath(path, out);
  if (err == 0) return true;
  errno = err;
  return false;
}

int SetAttr(FenClient* clnt, const std::string& path, int mask, int uid, int gid, uint64_t mtime,
            uint64_t atime, int mode) {
  return Result(
      tyrn::fs::setattr(clnt, path.c_str(), mask, uid, gid, mtime, atime, mode, 0, true, 0, 0));
}

int32_t Cut32(uint64_t v) { return static_cast<int32_t>(v); }

}  // namespace

int hdfsExistsCommon(hdfsFS fs, const char* path, bool skipCache) {
  HandleCall call(fs);
  FenClient* clnt = call.client();
  if (clnt == nullptr) return -1;
  std::string p;
  if (!FormPath(path, &p)) return -1;
  if (!skipCache) return tyrn::fs::lookupattr(clnt, p.c_str(), false) == 0 ? 0 : -1;
  char walk[FenClient::kMaxPathLen];
  std::memcpy(walk, p.c_str(), p.size() + 1);
  char* trail = nullptr;
  tyrn::fs::FidMsg fid;
  tyrn::fs::PathWalkPlusRequest req;
  tyrn::fs::PathWalkPlusResponse resp;
  const int err =
      clnt->DoPathWalk(walk, &trail, &fid, true, &req, &resp, nullptr, nullptr, nullptr);
  return err == 0 ? 0 : -1;
}

int hdfsCreateDirectoryInternal(hdfsFS fs, const char* path, int* nameSizeInBytes, int mode) {
  HandleCall call(fs);
  FenClient* clnt = call.client();
  if (clnt == nullptr) return -1;
  std::string p;
  if (!FormPath(path, &p)) return -1;
  tyrn::fs::normalize(p.data());
  p.resize(strlen(p.c_str()));
  const int mask = tyrn::fs::chunkSizePresentInConf ? tyrn::fs::ChunkSizeBit : 0;
  uint64_t size = 0;
  const int err = tyrn::fs::mkdirs(clnt, p.c_str(), mask, mode, true, tyrn::fs::chunkSize,
                                   nameSizeInBytes != nullptr ? &size : nullptr);
  if (nameSizeInBytes != nullptr) *nameSizeInBytes = Cut32(size);
  return Result(err);
}

int hdfsChown2(hdfsFS fs, const char* path, int uid, int gid) {
  HandleCall call(fs);
  FenClient* clnt = call.client();
  if (clnt == nullptr || NoPath(path)) return -1;
  if (uid == -1 && gid == -1) return Fail(EINVAL);
  std::string p;
  if (!ParsedPath(path, &p)) return -1;
  const int mask = (uid != -1 ? tyrn::fs::UserBit : 0) | (gid != -1 ? tyrn::fs::GroupBit : 0);
  return SetAttr(clnt, p, mask, uid, gid, 0, 0, -1);
}

namespace {

// Sets the times that `mask` names (MtimeBit, AtimeBit).
int SetTimes(hdfsFS fs, const char* path, int mask, uint64_t mtime, uint64_t atime) {
  HandleCall call(fs);
  FenClient* clnt = call.client();
  if (clnt == nullptr || NoPath(path)) return -1;
  if (mask == 0) return Fail(EINVAL);
  std::string p;
  if (!ParsedPath(path, &p)) return -1;
  return SetAttr(clnt, p, mask, -1, -1, mtime, atime, -1);
}

int TimeMask(bool mtime, bool atime) {
  return (mtime ? tyrn::fs::MtimeBit : 0) | (atime ? tyrn::fs::AtimeBit : 0);
}

}  // namespace

int hdfsUtimeMillis(hdfsFS fs, const char* path, uint64_t mtime, uint64_t atime) {
  return SetTimes(fs, path, TimeMask(mtime != 0, atime != 0), mtime, atime);
}

int hdfsCreateHardlink(hdfsFS fs, const char* oldPath, const char* newPath) {
  HandleCall call(fs);
  FenClient* clnt = call.client();
  if (clnt == nullptr) return -1;
  if (oldPath == nullptr || newPath == nullptr) {
    TRACE(LibHdfsApi, Err, "Either oldPath or newPath is invalid");
    return Fail(EINVAL);
  }
  std::string from;
  std::string to;
  if (!PlainPath(oldPath, &from) || !PlainPath(newPath, &to)) return -1;
  // createHardlink sets errno itself.
  return tyrn::fs::createHardlink(clnt, from.c_str(), to.c_str()) == 0 ? 0 : -1;
}

extern "C" {

TYRN_EXPORT int hdfsExists(hdfsFS fs, const char* path) {
  return hdfsExistsCommon(fs, path, false);
}

TYRN_EXPORT int hdfsExists2(hdfsFS fs, const char* path) {
  return hdfsExistsCommon(fs, path, true);
}

TYRN_EXPORT int hdfsDelete(hdfsFS fs, const char* path, int recursive) {
  HandleCall call(fs);
  FenClient* clnt = call.client();
  if (clnt == nullptr) return -1;
  std::string p;
  if (!FormPath(path, &p)) return -1;
  if (p.size() > 1 && p.back() == '/') p.pop_back();
  return Result(tyrn::fs::remove(clnt, p.c_str(), recursive != 0));
}

TYRN_EXPORT int hdfsRename(hdfsFS fs, const char* oldPath, const char* newPath) {
  HandleCall call(fs);
  FenClient* clnt = call.client();
  if (clnt == nullptr) return -1;
  if (oldPath == nullptr || oldPath[0] == '\0' || newPath == nullptr || newPath[0] == '\0') {
    TRACE(LibHdfsApi, Err, "Either oldPath or newPath is invalid");
    return Fail(EINVAL);
  }
  std::string from;
  std::string to;
  if (!PlainPath(oldPath, &from) || !PlainPath(newPath, &to)) return -1;
  return Result(tyrn::fs::rename(clnt, from.c_str(), to.c_str()));
}

TYRN_EXPORT int hdfsCreateDirectory(hdfsFS fs, const char* path) {
  return hdfsCreateDirectory2(fs, path, nullptr);
}

TYRN_EXPORT int hdfsCreateDirectory2(hdfsFS fs, const char* path, int* nameSizeInBytes) {
  return hdfsCreateDirectoryInternal(fs, path, nameSizeInBytes, tyrn::fs::getModeBits(0777));
}

TYRN_EXPORT int hdfsSetReplication(hdfsFS, const char*, int16_t) {
  TRACE(LibHdfsApi, Err,
        "Tyrn-FS does not allow setting replication on a file.         Please use `tyrncli volume "
        "modify` to set replication on a volume");
  return Fail(EOPNOTSUPP);
}

TYRN_EXPORT hdfsFileInfo* hdfsListDirectory(hdfsFS fs, const char* path, int* numEntries) {
  HandleCall call(fs);
  FenClient* clnt = call.client();
  if (clnt == nullptr) return nullptr;
  std::string p;
  if (!FormPath(path, &p)) return nullptr;
  int n = 0;
  int err = 0;
  hdfsFileInfo* info = tyrn::fs::readdirplus(clnt, p.c_str(), false, false, false, &n, &err);
  if (err != 0) errno = err;
  if (n == 0 && info != nullptr) {
    // An empty array could not be given back through hdfsFreeFileInfo.
    delete[] info;
    info = nullptr;
    if (err == 0) errno = 0;
  }
  if (numEntries != nullptr) *numEntries = n;
  return info;
}

TYRN_EXPORT hdfsFileInfo* hdfsGetPathInfo(hdfsFS fs, const char* path) {
  HandleCall call(fs);
  FenClient* clnt = call.client();
  if (clnt == nullptr) return nullptr;
  std::string p;
  if (!FormPath(path, &p)) return nullptr;
  // The record is named by the formed path as it stands.
  return tyrn::fs::getattr(clnt, p.c_str(), false);
}

TYRN_EXPORT void hdfsFreeFileInfo(hdfsFileInfo* info, int numEntries) {
  if (info == nullptr) {
    TRACE(LibHdfsApi, Err, "NULL hdfsInfo");
    errno = EINVAL;
    return;
  }
  if (numEntries <= 0) {
    TRACE(LibHdfsApi, Err, "numEntries should be greater than 0");
    errno = EINVAL;
    return;
  }
  tyrn::fs::FreeFileInfo(info, numEntries);
}

TYRN_EXPORT int hdfsChmod(hdfsFS fs, const char* path, short mode) {
  HandleCall call(fs);
  FenClient* clnt = call.client();
  if (clnt == nullptr) return -1;
  std::string p;
  if (!FormPath(path, &p)) return -1;
  return SetAttr(clnt, p, tyrn::fs::ModeBit, -1, -1, 0, 0, mode);
}

TYRN_EXPORT int hdfsChown(hdfsFS fs, const char* path, const char* owner, const char* group) {
  HandleCall call(fs);
  if (call.client() == nullptr) return -1;
  int uid = -1;
  gid_t gid = static_cast<gid_t>(-1);
  if (owner != nullptr) {
    const int err = tyrn::fs::GetUid(owner, &uid);
    if (err != 0) return Fail(err);
  }
  if (group != nullptr) {
    const int err = tyrn::fs::GetGid(group, &gid);
    if (err != 0) return Fail(err);
  }
  return hdfsChown2(fs, path, uid, static_cast<int>(gid));
}

TYRN_EXPORT int hdfsUtime(hdfsFS fs, const char* path, tTime mtime, tTime atime) {
  // A time before 1970 is still set, as 0; one past the wire's range as its
  // last second.
  return SetTimes(fs, path, TimeMask(mtime != 0, atime != 0), tyrn::fs::MillisFromSeconds(mtime),
                  tyrn::fs::MillisFromSeconds(atime));
}

TYRN_EXPORT char* hdfsGetWorkingDirectory(hdfsFS fs, char* buffer, size_t bufferSize) {
  HandleCall call(fs);
  if (call.client() == nullptr) return nullptr;
  if (buffer == nullptr) {
    TRACE(LibHdfsApi, Err, "NULL buffer");
    errno = EINVAL;
    return nullptr;
  }
  const std::string dir = tyrn::fs::WorkingDirectory();
  // A cut copy would leave the caller without a terminator.
  if (dir.size() >= bufferSize) {
    errno = ERANGE;
    return nullptr;
  }
  std::memcpy(buffer, dir.c_str(), dir.size() + 1);
  return buffer;
}

TYRN_EXPORT int hdfsSetWorkingDirectory(hdfsFS fs, const char* path) {
  HandleCall call(fs);
  if (call.client() == nullptr) return -1;
  return tyrn::fs::setWorkingDirectory(path);
}

TYRN_EXPORT tOffset hdfsGetDefaultBlockSize(hdfsFS fs) {
  HandleCall call(fs);
  if (call.client() == nullptr) return -1;
  return kDefaultBlockSize;
}

TYRN_EXPORT tOffset hdfsGetDefaultBlockSizeAtPath(hdfsFS fs, const char* path) {
  HandleCall call(fs);
  if (call.client() == nullptr) return -1;
  if (path == nullptr) {
    TRACE(LibHdfsApi, Err, "NULL path");
    return Fail(EINVAL);
  }
  std::string copy = path;
  while (!copy.empty()) {
    hdfsFileInfo* info = hdfsGetPathInfo(fs, copy.c_str());
    if (info != nullptr) {
      const tOffset size = info->mBlockSize;  // read before the record goes
      hdfsFreeFileInfo(info, 1);
      return size;
    }
    const size_t slash = copy.rfind('/');
    if (slash == std::string::npos) break;
    copy.resize(slash);
  }
  return kDefaultBlockSize;
}

}  // extern "C"

namespace {

// The cluster's (capacity, used), each -1 when unknown.
bool DiskStatus(hdfsFS fs, tOffset* capacity, tOffset* used) {
  HandleCall call(fs);
  FenClient* clnt = call.client();
  if (clnt == nullptr) return false;
  uint64_t cap = UINT64_MAX;
  uint64_t use = UINT64_MAX;
  clnt->cidCache().getDiskStatus(&cap, &use);
  *capacity = static_cast<tOffset>(cap);
  *used = static_cast<tOffset>(use);
  return true;
}

int Refused() {
  TRACE(LibHdfsApi, Err,
        "This operation is not supported with libTyrnClient. Please link with libhdfs");
  return Fail(EOPNOTSUPP);
}

}  // namespace

extern "C" {

TYRN_EXPORT tOffset hdfsGetCapacity(hdfsFS fs) {
  tOffset capacity = -1;
  tOffset used = -1;
  return DiskStatus(fs, &capacity, &used) ? capacity : -1;
}

TYRN_EXPORT tOffset hdfsGetUsed(hdfsFS fs) {
  tOffset capacity = -1;
  tOffset used = -1;
  return DiskStatus(fs, &capacity, &used) ? used : -1;
}

TYRN_EXPORT int hdfsCopy(hdfsFS, const char*, hdfsFS, const char*) { return Refused(); }

TYRN_EXPORT int hdfsMove(hdfsFS, const char*, hdfsFS, const char*) { return Refused(); }

}  // extern "C"

extern "C" {

TYRN_EXPORT char*** hdfsGetHosts(hdfsFS fs, const char* path, tOffset start, tOffset length) {
  HandleCall call(fs);
  FenClient* clnt = call.client();
  if (clnt == nullptr || NoPath(path)) return nullptr;
  if (start < 0) {
    TRACE(LibHdfsApi, Err, "start offset cannot be negative");
    errno = EINVAL;
    return nullptr;
  }
  if (length < 0) {
    TRACE(LibHdfsApi, Err, "length cannot be negative");
    errno = EINVAL;
    return nullptr;
  }
  std::string p;
  if (!ParsedPath(path, &p)) return nullptr;
  return tyrn::fs::getBlockInfo(clnt, p.c_str(), static_cast<uint64_t>(start),
                                static_cast<uint64_t>(length), false);
}

TYRN_EXPORT void hdfsFreeHosts(char*** blockHosts) { tyrn::fs::freeHosts(blockHosts); }

TYRN_EXPORT int hdfsGetNameContainerSizeBytes(hdfsFS fs, const char* path) {
  HandleCall call(fs);
  FenClient* clnt = call.client();
  if (clnt == nullptr) return -1;
  TRACE(LibHdfsApi, Debug, " -- Enter libhdfs hdfsGetNameContainerSizeBytes, path = %s",
        path != nullptr ? path : "(null)");
  std::string p;
  if (!FormPath(path, &p)) return -1;
  // A size past what an int holds is clamped rather than wrapped, so that
  // it never reads as a failure.
  const uint64_t size = tyrn::fs::getNameContainerSize(clnt, p.c_str());
  const int nameSize = size > INT32_MAX ? INT32_MAX : static_cast<int>(size);
  TRACE(LibHdfsApi, Debug,
        " -- Exit libhdfs hdfsGetNameContainerSizeBytes, path = %s, nameSize = %d", p.c_str(),
        nameSize);
  return nameSize;
}

}  // extern "C"
