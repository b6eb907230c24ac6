// The handle operations of a mount: opening and making files by path, and
// reads, writes, flushes, closing and the size and version marks of the
// open stream. A stream's calls go through the client of the cluster that
// holds its file, which the open handle keeps a reference of.
#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <new>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/fuse/fuse_args.h"
#include "fs/client/fileclient/cc/inode/file_attr.h"
#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/fileclient/cc/libhdfs/hdfs_handle.h"
#include "fs/client/fileclient/cc/support/inode_plus.h"
#include "fs/client/fileclient/cc/support/listing.h"
#include "fs/client/fileclient/cc/support/op_pieces.h"
#include "fs/client/fileclient/cc/support/path_ops.h"
#include "fs/client/fileclient/cc/support/registry.h"
#include "fs/client/fileclient/cc/support/support_globals.h"
#include "fs/common/error_text.h"
#include "fs/common/export.h"
#include "fs/common/trace/trace.h"
#include "tyrn/fuse_ops.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_FUSE_API_CC);

using tyrn::fs::InodePlus;
using tyrn::fs::Refuse;

namespace {

// Open flags that send writes at once and read around the cache.
constexpr int kDirectFlags = O_DIRECT | O_DSYNC | O_SYNC;

int Fail(int err) {
  errno = err;
  return -1;
}

bool BadFile(hdfsFile file) {
  return (file == nullptr || file->file == nullptr) && Refuse("Invalid file object");
}

FenClient* ClientOfFile(FenClient* fsClient, hdfsFile file) {
  return file->clnt != nullptr ? file->clnt : fsClient;
}

// Gives up what an open took that could not be handed out: the stream
// with its inode reference and read-ahead session, the cluster's
// reference and the handle.
void Abandon(hdfsFile f, FenClient* owner) {
  if (InodePlus* s = f->file) {
    if (s->inode_ != nullptr) owner->Close(s->inode_, false);
    if (s->raSessionHeld_) closeRASession();
    delete s;
  }
  tyrn::fs::ReleaseClient(f->clnt);
  delete f;
}

hdfsFile AbandonWith(hdfsFile f, FenClient* owner, int err) {
  Abandon(f, owner);
  errno = err;
  return nullptr;
}

// The inode of the file at `path`, made first with `createFile`: *created
// tells whether this call made it. *owner receives the client of its
// cluster with a reference of the caller's. Empty with *err.
tyrn::fs::InodeRef OpenOrCreate(FenClient* clnt, const char* path, int flags, int mode,
                                bool createFile, bool* created, int* err, FenClient** owner) {
  *created = false;
  if (createFile) {
    const bool sized = tyrn::fs::chunkSizePresentInConf;
    tyrn::fs::InodeRef ino =
        tyrn::fs::create(clnt, path, sized ? tyrn::fs::ChunkSizeBit : 0, mode, false, 0,
                         sized ? tyrn::fs::chunkSize.load() : 0, err, nullptr, nullptr, owner);
    if (ino) {
      *created = true;
      return ino;
    }
    if (*err != EEXIST || (flags & O_EXCL) != 0) return {};
    // An existing file is opened as it stands, with the access check of
    // any open.
  }
  return tyrn::fs::open(clnt, path, err, owner);
}

// Empties a regular file opened for writing with O_TRUNC: 0 or the error.
int TruncateAtOpen(FenClient* owner, InodePlus* s, const char* path) {
  tyrn::fs::FidMsg fid = s->inode_->primaryFid();
  tyrn::fs::FenClntFileAttr attrs;
  int err = tyrn::fs::Positive(owner->GetAttr(&fid, &attrs, nullptr));
  if (err == 0 && attrs.fileType == tyrn::fs::FTRegular) {
    tyrn::fs::FenClntFileAttr rec;
    rec.mask = tyrn::fs::TruncateBit;
    rec.fileSize = 0;
    err = tyrn::fs::Positive(owner->SetAttr(fid, &rec, true, nullptr, true));
  }
  if (err != 0) {
    TRACE(FuseAPI, Err, "Truncation at open failed for file %s, error: %s(%d)", path,
          tyrn::fs::STRERROR(err), err);
  }
  return err;
}

}  // namespace

extern "C" {

TYRN_EXPORT hdfsFile fuseOpenFile(hdfsFS fs, const char* path, int flags, int mode,
                                  uint8_t createFile) {
  FenClient* clnt = tyrn::fs::FuseClient(fs);
  if (clnt == nullptr) return nullptr;
  const char* p = tyrn::fs::FusePath(path);
  if (p == nullptr) return nullptr;
  auto* f = new (std::nothrow) hdfsFile_internal;
  if (f == nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  switch (flags & O_ACCMODE) {
    case O_RDONLY:
      f->type = INPUT_STREAM;
      break;
    case O_WRONLY:
      f->type = OUTPUT_STREAM;
      break;
    case O_RDWR:
      f->type = READ_WRITE_STREAM;
      break;
    default:
      delete f;
      errno = EINVAL;
      return nullptr;
  }

  bool created = false;
  int err = 0;
  tyrn::fs::InodeRef ino =
      OpenOrCreate(clnt, p, flags, mode, createFile != 0, &created, &err, &f->clnt);
  if (!ino) return AbandonWith(f, clnt, err != 0 ? err : EIO);
  FenClient* owner = ClientOfFile(clnt, f);
  f->file = new (std::nothrow) InodePlus(ino.get());
  if (f->file == nullptr) return AbandonWith(f, owner, ENOMEM);  // `ino` closes the inode
  ino.release();  // the stream holds the open reference now
  InodePlus* s = f->file;
  s->io_type_ = f->type;
  s->client_ = owner;

  // Only a file that this call made skips the check: its mode may refuse
  // what its maker asked for.
  if (!created) {
    err = tyrn::fs::hasAccess(owner, s->inode_->primaryFid(), fuseGetTyrnAccessBits(flags));
    if (err != 0) return AbandonWith(f, owner, err);
  }
  if (tyrn::fs::AdmitsWrites(f->type)) {
    if ((flags & O_TRUNC) != 0 && !created) {
      err = TruncateAtOpen(owner, s, p);
      if (err != 0) return AbandonWith(f, owner, err);
    }
    if ((flags & O_APPEND) != 0) {
      std::lock_guard<std::mutex> lk(s->streamMtx_);
      s->curPos_ = s->inode_->FileSize();
    }
  }
  if ((flags & kDirectFlags) != 0) {
    s->skipCache_ = true;
    s->flushInline_ = true;
  }
  const int pages = s->fuseCacheSize();
  if (pages > 0 && s->createRACache(owner, f->type, pages) != 0) {
    TRACE(FuseAPI, Err, "Unable to create ra cache for file %s", p);
    return AbandonWith(f, owner, ENOMEM);
  }
  return f;
}

TYRN_EXPORT hdfsFile fuseCreateFile(hdfsFS fs, const char* path, int flags, mode_t umask,
                                    mode_t mode) {
  return fuseOpenFile(fs, path, flags, static_cast<int>(mode & ~umask), 1);
}

TYRN_EXPORT tSize fuseRead(hdfsFS fs, hdfsFile file, void* buffer, size_t length, off_t offset,
                           int dora, int skip_cache) {
  FenClient* clnt = tyrn::fs::FuseClient(fs);
  if (clnt == nullptr || BadFile(file)) return -1;
  if (!tyrn::fs::AdmitsReads(file->type) &&
      Refuse("For a read operation, file->type should be INPUT_STREAM")) {
    return -1;
  }
  if (buffer == nullptr && Refuse("NULL buffer")) return -1;
  if (length == 0) return 0;
  clnt = ClientOfFile(clnt, file);
  InodePlus* s = file->file;
  const auto off = static_cast<uint64_t>(offset);
  const auto len = static_cast<int64_t>(length);
  if (dora != 0) skip_cache = s->updateReadAhead(off, static_cast<int>(len)) ? 1 : 0;
  // A stream opened for direct I/O has no cache: it always reads around.
  if (skip_cache != 0 || s->pageCache_ == nullptr) return s->pread(clnt, buffer, off, len);
  // The cache fills from the cluster: what this process still buffers for
  // the range goes out first.
  const int err = s->inode_->FlushBuffers(clnt, off + len, true);
  if (err != 0) return Fail(tyrn::fs::Positive(err));
  return s->readll(clnt, buffer, off, len);
}

TYRN_EXPORT tSize fuseWrite(hdfsFS fs, hdfsFile file, const void* buffer, size_t length,
                            off_t offset) {
  FenClient* clnt = tyrn::fs::FuseClient(fs);
  if (clnt == nullptr || BadFile(file)) return -1;
  if (!tyrn::fs::AdmitsWrites(file->type) &&
      Refuse("For a write operation, file->type should be OUTPUT_STREAM")) {
    return -1;
  }
  if (buffer == nullptr && Refuse("NULL buffer")) return -1;
  return file->file->write(ClientOfFile(clnt, file), true, buffer, static_cast<uint64_t>(offset),
                           static_cast<int64_t>(length));
}

TYRN_EXPORT int fuseFlushBuffers(hdfsFS fs, hdfsFile file) {
  if (fs == nullptr || file == nullptr || file->file == nullptr) return Fail(EINVAL);
  FenClient* clnt = tyrn::fs::GetFenClntFromFS(fs);
  if (clnt == nullptr) return -1;
  if (!tyrn::fs::AdmitsWrites(file->type)) return 0;
  if (file->file->flushBuffers(ClientOfFile(clnt, file)) == 0) return 0;
  return errno;
}

TYRN_EXPORT int fuseCloseFile(hdfsFS fs, hdfsFile file) {
  FenClient* clnt = tyrn::fs::FuseClient(fs);
  if (clnt == nullptr || BadFile(file)) return -1;
  InodePlus* s = file->file;
  const int rc = tyrn::fs::Positive(s->closeFile(ClientOfFile(clnt, file), true));
  // Only a session that this stream took goes back.
  if (s->raSessionHeld_) closeRASession();
  delete s;
  tyrn::fs::ReleaseClient(file->clnt);
  delete file;
  return tyrn::fs::FuseResult(rc);
}

TYRN_EXPORT uint64_t fuseGetFileSize(hdfsFS fs, hdfsFile file) {
  if (fs == nullptr || file == nullptr || file->file == nullptr) {
    errno = EINVAL;
    return UINT64_MAX;
  }
  return file->file->inode_->FileSize();
}

TYRN_EXPORT int fuseSetFileSize(hdfsFS fs, hdfsFile file, uint64_t filesize) {
  if (fs == nullptr || file == nullptr || file->file == nullptr) return Fail(EINVAL);
  file->file->inode_->set_filesize(filesize);
  return 0;
}

TYRN_EXPORT int fuseIncrVersion(hdfsFS fs, hdfsFile file, uint64_t offset) {
  FenClient* clnt = tyrn::fs::FuseClient(fs);
  if (clnt == nullptr || BadFile(file)) return -1;
  file->file->inode_->LowerMinSeenAndBump(offset);
  return 0;
}

}  // extern "C"
