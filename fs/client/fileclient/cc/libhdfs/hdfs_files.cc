// The functions of the C file-system API on open files: opening and
// closing, reads, writes, flushes, the position and the read statistics.
// Each takes the client from the handle (installing its user), checks its
// arguments in a fixed order and calls the file's stream.
#include <fcntl.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/inode/file_attr.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/libhdfs/hdfs_handle.h"
#include "fs/client/fileclient/cc/libhdfs/hdfs_path_form.h"
#include "fs/client/fileclient/cc/libhdfs/live_handles.h"
#include "fs/client/fileclient/cc/support/inode_plus.h"
#include "fs/client/fileclient/cc/support/listing.h"
#include "fs/client/fileclient/cc/support/path_names.h"
#include "fs/client/fileclient/cc/support/path_ops.h"
#include "fs/client/fileclient/cc/support/registry.h"
#include "fs/client/fileclient/cc/support/support_globals.h"
#include "fs/common/export.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/fileserver.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_LIBHDFS_API_CC);

using tyrn::fs::FenClient;
using tyrn::fs::HandleCall;
using tyrn::fs::InodePlus;

namespace {

constexpr int64_t kBlockSizeUnit = 65536;

// A refused argument: traced, EINVAL.
bool Refuse(const char* why) {
  TRACE(LibHdfsApi, Err, "%s", why);
  errno = EINVAL;
  return true;
}

// A file closed already, a file-system handle or any other pointer is no
// file object, and nothing of it is read.
bool BadFile(hdfsFile file) {
  const bool bad = file == nullptr ||
                   !tyrn::fs::IsLiveHandle(file, tyrn::fs::HdfsHandleKind::kFile) ||
                   file->file == nullptr;
  return bad && Refuse("Invalid file object");
}

// The client that calls on the file go through: the one of the cluster
// that holds it.
FenClient* FileClient(FenClient* fsClient, hdfsFile file) {
  return file->clnt != nullptr ? file->clnt : fsClient;
}

// The checks that a read or write makes before its own.
bool BadTransfer(hdfsFile file, bool write, const void* buffer, tSize length) {
  if (BadFile(file)) return true;
  if (write && !tyrn::fs::AdmitsWrites(file->type)) {
    return Refuse("For a write operation, file->type should be OUTPUT_STREAM");
  }
  if (!write && !tyrn::fs::AdmitsReads(file->type)) {
    return Refuse("For a read operation, file->type should be INPUT_STREAM");
  }
  if (buffer == nullptr) return Refuse("NULL buffer");
  if (length < 0) return Refuse("length cannot be negative");
  return false;
}

uint64_t Position(InodePlus* s) {
  std::lock_guard<std::mutex> lk(s->streamMtx_);
  return s->curPos_;
}

// The rest of a read that found no bytes at `position`: the end of the
// file, unless the bytes are still held in this process's write-behind
// buffers; those are written out, the cached pages counted stale, and the
// read made once more. A failed flush is the read's failure.
template <typename ReadFn>
tSize ReadPastWhatIsCached(FenClient* clnt, InodePlus* s, uint64_t position, ReadFn again) {
  if (position >= s->inode_->FileSize()) return 0;
  if (s->flushBuffers(clnt) != 0) return -1;
  s->incrVersion(0);
  return again();
}

// Gives up a stream that the open could not hand out: its inode, its
// cluster's reference and the file handle.
void Discard(hdfsFile f, FenClient* clnt) {
  if (f->file != nullptr) {
    if (f->file->inode_ != nullptr) clnt->Close(f->file->inode_, false);
    delete f->file;
  }
  tyrn::fs::ReleaseClient(f->clnt);
  delete f;
}

int AccessBitsFor(hdfsStreamType type) {
  switch (type) {
    case READ_WRITE_STREAM:
      return tyrn::fs::AccessRead | tyrn::fs::AccessModify;
    case OUTPUT_STREAM:
      return tyrn::fs::AccessModify;
    default:
      return tyrn::fs::AccessRead;
  }
}

// Opens or makes the file for `type`: its inode, with *owner the client of
// its cluster holding a reference of the caller's; empty with *err.
tyrn::fs::InodeRef OpenInode(FenClient* clnt, const std::string& path, hdfsStreamType type,
                             bool append, int16_t replication, int64_t blocksize,
                             int* nameSizeInBytes, int* err, FenClient** owner) {
  if (type == INPUT_STREAM) return tyrn::fs::open(clnt, path.c_str(), err, owner);
  uint64_t chunk = static_cast<uint64_t>(blocksize);
  int mask = 0;
  if (tyrn::fs::chunkSizePresentInConf) {
    if (chunk == 0) chunk = tyrn::fs::chunkSize;
    mask = tyrn::fs::ChunkSizeBit;
  } else if (chunk != 0) {
    mask = tyrn::fs::ChunkSizeBit;
  }
  uint64_t size = 0;
  tyrn::fs::InodeRef ino =
      tyrn::fs::create(clnt, path.c_str(), mask, tyrn::fs::getModeBits(0777), !append, replication,
                       chunk, err, nameSizeInBytes != nullptr ? &size : nullptr, nullptr, owner);
  if (nameSizeInBytes != nullptr) *nameSizeInBytes = static_cast<int32_t>(size);
  if (ino.get() == nullptr && *err == EEXIST) ino = tyrn::fs::open(clnt, path.c_str(), err, owner);
  return ino;
}

// Readies the new stream of `f` for its type: the position, the access
// check and the page cache. 0 or the error.
int SetUpStream(hdfsFile f, FenClient* owner, bool append, const std::string& path) {
  InodePlus* s = f->file;
  s->io_type_ = f->type;
  if (append) {
    std::lock_guard<std::mutex> lk(s->streamMtx_);
    s->curPos_ = s->inode_->FileSize();
  }
  const int pages = s->getCacheSize();
  const int err = tyrn::fs::hasAccess(owner, s->inode_->primaryFid(), AccessBitsFor(f->type));
  if (err != 0) {
    TRACE(LibHdfsApi, Err, "Open failed for file %s, err %d", path.c_str(), err);
    return err;
  }
  if (s->createRACache(owner, f->type, pages) != 0) {
    TRACE(LibHdfsApi, Err, "Unable to create ra cache for file %s", path.c_str());
    return ENOMEM;
  }
  return 0;
}

}  // namespace

hdfsFile hdfsOpenFileInternal(hdfsFS fs, const char* path, int flags, int /*bufferSize*/,
                              int16_t replication, int64_t blocksize, int* nameSizeInBytes,
                              int /*mode*/) {
  HandleCall call(fs);
  FenClient* clnt = call.client();
  if (clnt == nullptr || tyrn::fs::NoPath(path)) return nullptr;
  if (blocksize < 0) {
    Refuse("blocksize cannot be negative");
    return nullptr;
  }
  if (blocksize % kBlockSizeUnit != 0) {
    Refuse("blocksize should be either 0 or a multiple of 65536");
    return nullptr;
  }
  std::string p;
  if (!tyrn::fs::ParsedPath(path, &p)) return nullptr;
  auto* f = new (std::nothrow) hdfsFile_internal;
  if (f == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  const int access = flags & O_ACCMODE;
  f->type = access == O_RDONLY ? INPUT_STREAM
            : access == O_RDWR ? READ_WRITE_STREAM
                               : OUTPUT_STREAM;
  // Append only moves where writes begin: a reader starts at 0.
  const bool append = (flags & O_APPEND) != 0 && f->type != INPUT_STREAM;

  int err = 0;
  tyrn::fs::InodeRef ino =
      OpenInode(clnt, p, f->type, append, replication, blocksize, nameSizeInBytes, &err, &f->clnt);
  if (ino.get() == nullptr) {
    Discard(f, clnt);
    errno = err != 0 ? err : EIO;
    return nullptr;
  }
  FenClient* owner = FileClient(clnt, f);
  f->file = new (std::nothrow) InodePlus(ino.get());
  if (f->file == nullptr) {
    Discard(f, owner);  // the inode goes with `ino`
    errno = ENOMEM;
    return nullptr;
  }
  ino.release();  // the stream holds the open reference now
  err = SetUpStream(f, owner, append, p);
  if (err != 0) {
    Discard(f, owner);
    errno = err;
    return nullptr;
  }
  tyrn::fs::AddLiveHandle(f, tyrn::fs::HdfsHandleKind::kFile);
  return f;
}

extern "C" {

TYRN_EXPORT hdfsFile hdfsOpenFile(hdfsFS fs, const char* path, int flags, int bufferSize,
                                  short replication, tSize blocksize) {
  return hdfsOpenFile2(fs, path, flags, bufferSize, replication, blocksize, nullptr);
}

TYRN_EXPORT hdfsFile hdfsOpenFile2(hdfsFS fs, const char* path, int flags, int bufferSize,
                                   short replication, tSize blocksize, int* nameSizeInBytes) {
  return hdfsOpenFileInternal(fs, path, flags, bufferSize, replication, blocksize, nameSizeInBytes,
                              tyrn::fs::getModeBits(0777));
}

TYRN_EXPORT int hdfsCloseFile(hdfsFS fs, hdfsFile file) {
  HandleCall call(fs);
  FenClient* clnt = call.client();
  if (clnt == nullptr || BadFile(file)) return -1;
  // Of two closes that race, one closes the file.
  if (!tyrn::fs::EndLiveHandle(file, tyrn::fs::HdfsHandleKind::kFile)) {
    Refuse("Invalid file object");
    return -1;
  }
  int rc = file->file->closeFile(FileClient(clnt, file), true);
  delete file->file;
  tyrn::fs::ReleaseClient(file->clnt);
  delete file;
  if (rc == 0) return 0;
  errno = rc < 0 ? -rc : rc;
  return -1;
}

TYRN_EXPORT tSize hdfsRead(hdfsFS fs, hdfsFile file, void* buffer, tSize length) {
  HandleCall call(fs);
  FenClient* clnt = call.client();
  if (clnt == nullptr || BadTransfer(file, false, buffer, length)) return -1;
  if (length == 0) return 0;
  clnt = FileClient(clnt, file);
  InodePlus* s = file->file;
  const tSize n = s->read(clnt, buffer, Position(s), length);
  if (n != 0) return n;
  return ReadPastWhatIsCached(clnt, s, Position(s),
                              [&] { return s->read(clnt, buffer, Position(s), length); });
}

TYRN_EXPORT tSize hdfsPread(hdfsFS fs, hdfsFile file, tOffset position, void* buffer,
                            tSize length) {
  HandleCall call(fs);
  FenClient* clnt = call.client();
  if (clnt == nullptr || BadTransfer(file, false, buffer, length)) return -1;
  if (position < 0) {
    Refuse("position cannot be negative");
    return -1;
  }
  clnt = FileClient(clnt, file);
  InodePlus* s = file->file;
  const auto at = static_cast<uint64_t>(position);
  const tSize n = s->pread(clnt, buffer, at, length);
  if (n != 0) return n;
  return ReadPastWhatIsCached(clnt, s, at, [&] { return s->pread(clnt, buffer, at, length); });
}

TYRN_EXPORT tSize hdfsWrite(hdfsFS fs, hdfsFile file, const void* buffer, tSize length) {
  HandleCall call(fs);
  FenClient* clnt = call.client();
  if (clnt == nullptr || BadTransfer(file, true, buffer, length)) return -1;
  return file->file->write(FileClient(clnt, file), false, buffer, 0, length);
}

TYRN_EXPORT tSize hdfsPwrite(hdfsFS fs, hdfsFile file, tOffset position, const void* buffer,
                             tSize length) {
  HandleCall call(fs);
  FenClient* clnt = call.client();
  if (clnt == nullptr || BadTransfer(file, true, buffer, length)) return -1;
  if (position < 0) {
    Refuse("position cannot be negative");
    return -1;
  }
  return file->file->write(FileClient(clnt, file), true, buffer, static_cast<uint64_t>(position),
                           length);
}

TYRN_EXPORT int hdfsFlush(hdfsFS fs, hdfsFile file) {
  HandleCall call(fs);
  FenClient* clnt = call.client();
  if (clnt == nullptr || BadFile(file)) return -1;
  if (!tyrn::fs::AdmitsWrites(file->type)) {
    Refuse("For a flush operation, file->type should be OUTPUT_STREAM");
    return -1;
  }
  return file->file->flushBuffers(FileClient(clnt, file)) == 0 ? 0 : -1;
}

TYRN_EXPORT int hdfsSeek(hdfsFS fs, hdfsFile file, tOffset desiredPos) {
  HandleCall call(fs);
  if (call.client() == nullptr || BadFile(file)) return -1;
  if (desiredPos < 0) {
    Refuse("desiredPos cannot be negative");
    return -1;
  }
  InodePlus* s = file->file;
  std::lock_guard<std::mutex> lk(s->streamMtx_);
  s->curPos_ = static_cast<uint64_t>(desiredPos);
  return 0;
}

TYRN_EXPORT tOffset hdfsTell(hdfsFS fs, hdfsFile file) {
  HandleCall call(fs);
  if (call.client() == nullptr || BadFile(file)) return -1;
  return static_cast<tOffset>(Position(file->file));
}

TYRN_EXPORT int hdfsAvailable(hdfsFS fs, hdfsFile file) {
  HandleCall call(fs);
  if (call.client() == nullptr || BadFile(file)) return -1;
  const tyrn::fs::Inode* ino = file->file->inode_;
  if (ino == nullptr) return tyrn::fs::FailWith(EBADF);
  const uint64_t size = ino->FileSize();
  // The size, not what lies past the position; a larger file would wrap.
  return size > INT32_MAX ? INT32_MAX : static_cast<int>(size);
}

TYRN_EXPORT int hdfsFileGetReadStatistics(hdfsFile file, struct hdfsReadStatistics** stats) {
  if (BadFile(file)) return -1;
  if (stats == nullptr) {
    Refuse("NULL statistics");
    return -1;
  }
  auto* r = static_cast<hdfsReadStatistics*>(malloc(sizeof(hdfsReadStatistics)));
  if (r == nullptr) return tyrn::fs::FailWith(ENOMEM);
  r->totalBytesRead = file->file->totalBytesRead_.load(std::memory_order_relaxed);
  r->totalLocalBytesRead = file->file->localBytesRead_.load(std::memory_order_relaxed);
  r->totalShortCircuitBytesRead = 0;
  r->totalZeroCopyBytesRead = 0;
  *stats = r;
  return 0;
}

TYRN_EXPORT int64_t hdfsReadStatisticsGetRemoteBytesRead(const struct hdfsReadStatistics* stats) {
  if (stats == nullptr) return tyrn::fs::FailWith(EINVAL);
  return static_cast<int64_t>(stats->totalBytesRead - stats->totalLocalBytesRead);
}

TYRN_EXPORT void hdfsFileFreeReadStatistics(struct hdfsReadStatistics* stats) { free(stats); }

}  // extern "C"
