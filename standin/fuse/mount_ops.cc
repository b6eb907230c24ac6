#include "standin/fuse/mount_ops.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <vector>

namespace tyrn::mount {

namespace {

constexpr double kCacheSeconds = 1.0;
constexpr size_t kPage = 8192;
// The highest errno value of the system; the library's own codes lie above.
constexpr int kMaxSystemErrno = 133;
// The library's code for a path that leads into another cluster.
constexpr int kOtherClusterCode = 136;
// The library's codes for a missing and a refused ticket.
constexpr int kNoTicketCode = 20020;
constexpr int kBadTicketCode = 20021;
constexpr int kStreamOpenFlags = O_DIRECT | O_DSYNC | O_SYNC;
constexpr uint32_t kNameMax = 255;
constexpr unsigned long kStatBlock = 4096;
constexpr char kCapabilityName[] = "security.capability";
// As long as the kernel trusts cached attributes.
constexpr int64_t kCapabilityNanos = 1000000000;

Mount* M(fuse_req_t req) { return static_cast<Mount*>(fuse_req_userdata(req)); }

// Installs the requester as the acting user of this thread.
hdfsFS Caller(fuse_req_t req) {
  Mount* m = M(req);
  const fuse_ctx* ctx = fuse_req_ctx(req);
  fusePopulateUid(m->fs, ctx->uid, ctx->gid);
  return m->fs;
}

bool FidOf(fuse_req_t req, fuse_ino_t ino, FuseFid* fid) {
  if (M(req)->nodes->Find(ino, fid)) return true;
  fuse_reply_err(req, ESTALE);
  return false;
}

// An open file of the kernel. Pages of a read are given back after the
// reply, when the kernel may already have released the file: the stream is
// closed only once no read holds pages of it.
class OpenFile {
 public:
  explicit OpenFile(hdfsFile f) : file_(f) {}
  hdfsFile file() const { return file_; }
  void BeginRead() {
    std::lock_guard<std::mutex> lk(mtx_);
    reads_++;
  }
  void EndRead() {
    std::lock_guard<std::mutex> lk(mtx_);
    if (--reads_ == 0) idle_.notify_all();
  }
  void WaitForReads() {
    std::unique_lock<std::mutex> lk(mtx_);
    idle_.wait(lk, [this] { return reads_ == 0; });
  }

 private:
  hdfsFile file_;
  std::mutex mtx_;
  std::condition_variable idle_;
  int reads_ = 0;
};

OpenFile* OpenOf(const fuse_file_info* fi) { return reinterpret_cast<OpenFile*>(fi->fh); }
hdfsFile FileOf(const fuse_file_info* fi) { return OpenOf(fi)->file(); }

// Closes the stream once no read holds its pages.
int CloseFile(hdfsFS fs, fuse_file_info* fi, bool flush) {
  OpenFile* of = OpenOf(fi);
  of->WaitForReads();
  const int rc = closefile_ll(fs, of->file(), flush);
  delete of;
  fi->fh = 0;
  // Direct and synchronous opens take no read-ahead session.
  if ((fi->flags & kStreamOpenFlags) == 0) closeRASession();
  return rc;
}

void ReplyCode(fuse_req_t req, int code) { fuse_reply_err(req, ToErrno(code)); }

// Answers a request that made or found a node.
void ReplyEntry(fuse_req_t req, const FuseFid& fid, const FuseFileAttr& attr) {
  fuse_entry_param e{};
  e.ino = M(req)->nodes->Remember(fid);
  e.attr = attr.stbuf;
  e.attr_timeout = kCacheSeconds;
  e.entry_timeout = kCacheSeconds;
  fuse_reply_entry(req, &e);
}

// Fresh attributes of fid; data that this process still buffers is sent
// first, so the size the kernel learns counts it.
int AttrsOf(hdfsFS fs, FuseFid* fid, FuseFileAttr* attr) {
  if (inode_has_pending_bufs(fs, fid) == 1) flush_ino_ll(fs, fid);
  return getattr_ll(fs, fid, attr);
}

void Lookup(fuse_req_t req, fuse_ino_t parent, const char* name) {
  hdfsFS fs = Caller(req);
  FuseFid pfid, child{};
  if (!FidOf(req, parent, &pfid)) return;
  FuseFileAttr attr{};
  const int rc = lookup_ll(fs, &pfid, name, &child, &attr);
  if (rc != 0) return ReplyCode(req, rc);
  ReplyEntry(req, child, attr);
}

void Forget(fuse_req_t req, fuse_ino_t ino, uint64_t nlookup) {
  M(req)->nodes->Forget(ino, nlookup);
  fuse_reply_none(req);
}

void ForgetMulti(fuse_req_t req, size_t count, fuse_forget_data* forgets) {
  for (size_t i = 0; i < count; i++) M(req)->nodes->Forget(forgets[i].ino, forgets[i].nlookup);
  fuse_reply_none(req);
}

void GetAttr(fuse_req_t req, fuse_ino_t ino, fuse_file_info* /*fi*/) {
  hdfsFS fs = Caller(req);
  FuseFid fid;
  if (!FidOf(req, ino, &fid)) return;
  FuseFileAttr attr{};
  const int rc = AttrsOf(fs, &fid, &attr);
  if (rc != 0) return ReplyCode(req, rc);
  fuse_reply_attr(req, &attr.stbuf, kCacheSeconds);
}

// The set-ID bits that a change of the file by someone else than its owner
// takes off: set-user-ID, and set-group-ID where the group may execute (the
// bit marks mandatory locking otherwise), as a local file system does.
mode_t KilledSetIdBits(mode_t mode) {
  mode_t bits = mode & S_ISUID;
  if ((mode & (S_ISGID | S_IXGRP)) == (S_ISGID | S_IXGRP)) bits |= S_ISGID;
  return bits;
}

// The library's change mask for the kernel's request, and its values in
// `in`. Times "now" are the cluster's own clock where the record can say so
// (the modification time); an access time "now" goes out as the daemon's
// clock only for the owner and root, who alone may set explicit times. A
// truncation by another user than the owner takes the set-ID bits off in
// the same change, since the kernel leaves that to the daemon.
int ChangeMask(hdfsFS fs, FuseFid* fid, uid_t caller, int toSet, FuseFileAttr* in) {
  int mask = 0;
  if (toSet & FUSE_SET_ATTR_MODE) mask |= SAModeBit;
  if (toSet & FUSE_SET_ATTR_UID) mask |= SAUserBit;
  if (toSet & FUSE_SET_ATTR_GID) mask |= SAGroupBit;
  if (toSet & FUSE_SET_ATTR_SIZE) mask |= SATruncateBit;
  // The kernel marks a time "now" as set, and as now.
  const bool atimeNow = (toSet & FUSE_SET_ATTR_ATIME_NOW) != 0;
  if ((toSet & FUSE_SET_ATTR_ATIME) && !atimeNow) mask |= SAAtimeBit;
  if (toSet & FUSE_SET_ATTR_MTIME_NOW) {
    mask |= SAServerMtimeBit;
  } else if (toSet & FUSE_SET_ATTR_MTIME) {
    mask |= SAMtimeBit;
  }
  const bool truncation = (mask & SATruncateBit) != 0 && (mask & SAModeBit) == 0 && caller != 0;
  if (!atimeNow && !truncation) return mask;
  FuseFileAttr now{};
  if (const int rc = getattr_ll(fs, fid, &now); rc != 0) return -ToErrno(rc);
  const bool owner = now.stbuf.st_uid == caller;
  if (atimeNow && (owner || caller == 0)) {
    clock_gettime(CLOCK_REALTIME, &in->stbuf.st_atim);
    mask |= SAAtimeBit;
  }
  const mode_t killed = KilledSetIdBits(now.stbuf.st_mode);
  if (truncation && !owner && killed != 0) {
    in->stbuf.st_mode = now.stbuf.st_mode & 07777 & ~killed;
    mask |= SAModeBit;
  }
  return mask;
}

// With a file handle the change acts through that open file, which was
// checked when it was opened; a path's change is checked now.
void SetAttr(fuse_req_t req, fuse_ino_t ino, struct stat* st, int toSet, fuse_file_info* fi) {
  hdfsFS fs = Caller(req);
  FuseFid fid;
  if (!FidOf(req, ino, &fid)) return;
  FuseFileAttr in{};
  in.stbuf = *st;
  const int mask = ChangeMask(fs, &fid, fuse_req_ctx(req)->uid, toSet, &in);
  if (mask < 0) return ReplyCode(req, -mask);
  FuseFileAttr out{};
  int rc = mask == 0 ? 0 : setattr_ll(fs, &fid, mask, &in, 0, &out, fi == nullptr);
  if (rc == 0) rc = AttrsOf(fs, &fid, &out);
  if (rc != 0) return ReplyCode(req, rc);
  fuse_reply_attr(req, &out.stbuf, kCacheSeconds);
}

void ReadLink(fuse_req_t req, fuse_ino_t ino) {
  hdfsFS fs = Caller(req);
  FuseFid fid;
  if (!FidOf(req, ino, &fid)) return;
  char* target = readlink_ll(fs, &fid);
  if (target == nullptr) return ReplyCode(req, errno != 0 ? errno : EIO);
  fuse_reply_readlink(req, target);
  free(target);
}

void MakeNode(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, dev_t rdev) {
  hdfsFS fs = Caller(req);
  FuseFid pfid, child{};
  if (!FidOf(req, parent, &pfid)) return;
  FuseFileAttr attr{};
  uint64_t nameSize = 0;
  dev_t dev = rdev;
  // The kernel has applied the caller's umask already.
  const int rc = create_ll(fs, &pfid, name, 0, 0, mode, &nameSize, S_ISREG(mode) ? nullptr : &dev,
                           &child, &attr);
  if (rc != 0) return ReplyCode(req, rc);
  ReplyEntry(req, child, attr);
}

void MakeDir(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode) {
  hdfsFS fs = Caller(req);
  FuseFid pfid, child{};
  if (!FidOf(req, parent, &pfid)) return;
  FuseFileAttr attr{};
  const int rc = mkdir_ll(fs, &pfid, name, 0, static_cast<int>(mode & 07777), false, &child, &attr);
  if (rc != 0) return ReplyCode(req, rc);
  ReplyEntry(req, child, attr);
}

void Unlink(fuse_req_t req, fuse_ino_t parent, const char* name) {
  hdfsFS fs = Caller(req);
  FuseFid pfid;
  if (!FidOf(req, parent, &pfid)) return;
  // A file open here is hidden, and goes at its last close.
  FuseFid child{};
  FuseFileAttr attr{};
  const int rc = lookup_ll(fs, &pfid, name, &child, &attr);
  if (rc != 0) return ReplyCode(req, rc);
  ReplyCode(req, remove_ll(fs, &pfid, name, &child, false));
}

void RemoveDir(fuse_req_t req, fuse_ino_t parent, const char* name) {
  hdfsFS fs = Caller(req);
  FuseFid pfid;
  if (!FidOf(req, parent, &pfid)) return;
  ReplyCode(req, rmdir_ll(fs, &pfid, name));
}

void Symlink(fuse_req_t req, const char* target, fuse_ino_t parent, const char* name) {
  hdfsFS fs = Caller(req);
  FuseFid pfid, child{};
  if (!FidOf(req, parent, &pfid)) return;
  FuseFileAttr attr{};
  const int rc = symlink_ll(fs, target, &pfid, name, 0, &child, &attr);
  if (rc != 0) return ReplyCode(req, rc < 0 ? errno : rc);
  ReplyEntry(req, child, attr);
}

void Rename(fuse_req_t req, fuse_ino_t parent, const char* name, fuse_ino_t newparent,
            const char* newname, unsigned int flags) {
  hdfsFS fs = Caller(req);
  FuseFid src, dst;
  if (!FidOf(req, parent, &src) || !FidOf(req, newparent, &dst)) return;
  if (flags != 0) return ReplyCode(req, EINVAL);
  ReplyCode(req, rename_ll(fs, &src, name, &dst, newname));
}

void Link(fuse_req_t req, fuse_ino_t ino, fuse_ino_t newparent, const char* newname) {
  hdfsFS fs = Caller(req);
  FuseFid fid, pfid;
  if (!FidOf(req, ino, &fid) || !FidOf(req, newparent, &pfid)) return;
  FuseFileAttr attr{};
  const int rc = link_ll(fs, &fid, &pfid, newname, &attr);
  if (rc != 0) return ReplyCode(req, rc < 0 ? errno : rc);
  ReplyEntry(req, fid, attr);
}

// Opens fid for the file info; `created` says this request made the file.
int OpenStream(fuse_req_t req, hdfsFS fs, FuseFid* fid, fuse_file_info* fi, bool created) {
  int flags = fi->flags & ~O_CREAT;
  if (created) flags |= O_CREAT;
  hdfsFile f = open_ll(fs, fid, flags, 0, nullptr, nullptr, 0);
  if (f == nullptr) return errno != 0 ? errno : EIO;
  fi->fh = reinterpret_cast<uint64_t>(new OpenFile(f));
  fi->keep_cache = 0;
  fi->direct_io = M(req)->directIo ? 1 : 0;
  return 0;
}

void Open(fuse_req_t req, fuse_ino_t ino, fuse_file_info* fi) {
  hdfsFS fs = Caller(req);
  FuseFid fid;
  if (!FidOf(req, ino, &fid)) return;
  const int rc = OpenStream(req, fs, &fid, fi, false);
  if (rc != 0) return ReplyCode(req, rc);
  fuse_reply_open(req, fi);
}

void Create(fuse_req_t req, fuse_ino_t parent, const char* name, mode_t mode, fuse_file_info* fi) {
  hdfsFS fs = Caller(req);
  FuseFid pfid, child{};
  if (!FidOf(req, parent, &pfid)) return;
  FuseFileAttr attr{};
  uint64_t nameSize = 0;
  int rc = create_ll(fs, &pfid, name, fi->flags, 0, (mode & 07777) | S_IFREG, &nameSize, nullptr,
                     &child, &attr);
  const bool created = rc == 0;
  if (rc == EEXIST && (fi->flags & O_EXCL) == 0) rc = lookup_ll(fs, &pfid, name, &child, &attr);
  if (rc == 0) rc = OpenStream(req, fs, &child, fi, created);
  if (rc != 0) return ReplyCode(req, rc);
  fuse_entry_param e{};
  e.ino = M(req)->nodes->Remember(child);
  e.attr = attr.stbuf;
  e.attr_timeout = kCacheSeconds;
  e.entry_timeout = kCacheSeconds;
  if (fuse_reply_create(req, &e, fi) != 0) {
    // The kernel is gone with the request: nobody will release the file.
    CloseFile(fs, fi, false);
  }
}

void Read(fuse_req_t req, fuse_ino_t /*ino*/, size_t size, off_t off, fuse_file_info* fi) {
  hdfsFS fs = Caller(req);
  OpenFile* of = OpenOf(fi);
  hdfsFile f = of->file();
  of->BeginRead();
  const size_t slots = size / kPage + 2;
  std::vector<iovec> iov(slots);
  std::vector<Page*> pages(slots, nullptr);
  int count = 0, pread = 0;
  bool eof = false;
  const tSize n = read_ll(fs, f, iov.data(), &count, static_cast<uint64_t>(off),
                          static_cast<uint32_t>(size), &eof, pages.data(), &pread, 1, 0);
  if (n < 0) {
    const int err = errno != 0 ? errno : EIO;
    of->EndRead();
    return ReplyCode(req, err);
  }
  if (count == 0) {
    fuse_reply_buf(req, nullptr, 0);
  } else {
    fuse_reply_iov(req, iov.data(), count);
  }
  release_pages(f, pages.data(), count, pread);
  of->EndRead();
}

void Write(fuse_req_t req, fuse_ino_t /*ino*/, const char* buf, size_t size, off_t off,
           fuse_file_info* fi) {
  hdfsFS fs = Caller(req);
  const int slots = static_cast<int>(size / kPage + 2);
  std::vector<iovec> iov(static_cast<size_t>(slots));
  const int n = CutAtPages(buf, size, static_cast<uint64_t>(off), iov.data(), slots);
  const tSize w = writev_ll(fs, FileOf(fi), iov.data(), n, static_cast<uint64_t>(off),
                            static_cast<uint32_t>(size));
  if (w < 0) return ReplyCode(req, errno != 0 ? errno : EIO);
  fuse_reply_write(req, static_cast<size_t>(w));
}

void Flush(fuse_req_t req, fuse_ino_t /*ino*/, fuse_file_info* fi) {
  ReplyCode(req, flush_ll(Caller(req), FileOf(fi)));
}

void Fsync(fuse_req_t req, fuse_ino_t /*ino*/, int /*datasync*/, fuse_file_info* fi) {
  ReplyCode(req, flush_ll(Caller(req), FileOf(fi)));
}

void Release(fuse_req_t req, fuse_ino_t /*ino*/, fuse_file_info* fi) {
  // A write error was reported at flush; the kernel does not pass this one on.
  CloseFile(Caller(req), fi, true);
  fuse_reply_err(req, 0);
}

// The kernel opens only what it knows as a directory.
void OpenDir(fuse_req_t req, fuse_ino_t /*ino*/, fuse_file_info* fi) {
  fi->fh = 0;
  fuse_reply_open(req, fi);
}

void ReadDir(fuse_req_t req, fuse_ino_t ino, size_t size, off_t off, fuse_file_info* /*fi*/) {
  hdfsFS fs = Caller(req);
  FuseFid fid;
  if (!FidOf(req, ino, &fid)) return;
  // The smallest directory record of the kernel is 24 bytes.
  const size_t records = size / 24 + 1;
  std::vector<read_dir_entry> entries(records);
  int count = 0, perr = 0;
  readdir_ll(fs, &fid, true, false, false, &count, &perr, static_cast<uint64_t>(off), false,
             reinterpret_cast<char*>(entries.data()),
             static_cast<uint32_t>(records * sizeof(read_dir_entry)));
  if (perr != 0) return ReplyCode(req, perr);
  std::vector<char> out(size);
  size_t used = 0;
  for (int i = 0; i < count; i++) {
    const read_dir_entry& d = entries[static_cast<size_t>(i)];
    // Each record carries its own cookie, so the next listing resumes after
    // the last record that the kernel took.
    const size_t need = fuse_add_direntry(req, out.data() + used, size - used, d.filename, &d.stbuf,
                                          static_cast<off_t>(d.offset));
    if (need > size - used) break;
    used += need;
  }
  fuse_reply_buf(req, out.data(), used);
}

void ReleaseDir(fuse_req_t req, fuse_ino_t /*ino*/, fuse_file_info* /*fi*/) {
  fuse_reply_err(req, 0);
}

void StatFs(fuse_req_t req, fuse_ino_t ino) {
  hdfsFS fs = Caller(req);
  FuseFid fid;
  if (!FidOf(req, ino, &fid)) return;
  uint64_t cap = 0, used = 0;
  const int rc = statfs_ll(fs, &fid, &cap, &used);
  if (rc != 0) return ReplyCode(req, rc < 0 ? errno : rc);
  struct statvfs st {};
  st.f_bsize = kStatBlock;
  st.f_frsize = kStatBlock;
  st.f_blocks = cap / kStatBlock;
  st.f_bfree = cap > used ? (cap - used) / kStatBlock : 0;
  st.f_bavail = st.f_bfree;
  st.f_namemax = kNameMax;
  fuse_reply_statfs(req, &st);
}

void ReplyXattr(fuse_req_t req, int rc, char* val, int len, size_t size) {
  if (rc != 0) {
    free(val);
    return ReplyCode(req, rc);
  }
  if (size == 0) {
    fuse_reply_xattr(req, static_cast<size_t>(len));
  } else if (static_cast<size_t>(len) > size) {
    fuse_reply_err(req, ERANGE);
  } else {
    fuse_reply_buf(req, val, static_cast<size_t>(len));
  }
  free(val);
}

bool IsCapability(const char* name) { return std::strcmp(name, kCapabilityName) == 0; }

int64_t NowNanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Answers a change of a node's attributes that no reply carries: the kernel
// stamps the change time with its own clock, and the client's cache, which
// answers lookups, keeps the old one (an open file's stays, for the size it
// holds). Both are dropped, so the next look at the node asks the cluster.
void ReplyChanged(fuse_req_t req, fuse_ino_t ino, FuseFid* fid, int code) {
  Mount* m = M(req);
  if (code == 0) invalidate_inode(m->fs, fid, false);
  ReplyCode(req, code);
  if (code == 0 && m->session != nullptr) fuse_lowlevel_notify_inval_inode(m->session, ino, -1, 0);
}

void GetXattr(fuse_req_t req, fuse_ino_t ino, const char* name, size_t size) {
  hdfsFS fs = Caller(req);
  FuseFid fid;
  if (!FidOf(req, ino, &fid)) return;
  NodeTable& nodes = *M(req)->nodes;
  const bool capability = IsCapability(name);
  if (capability && nodes.CapabilityKnownMissing(ino, NowNanos(), kCapabilityNanos)) {
    return ReplyCode(req, ENODATA);
  }
  char* val = nullptr;
  int len = 0;
  const int rc = getxattr_ll(fs, &fid, name, &val, &len, size, false);
  if (capability && rc == ENODATA) nodes.SetCapabilityMissing(ino, NowNanos());
  ReplyXattr(req, rc, val, len, size);
}

void ListXattr(fuse_req_t req, fuse_ino_t ino, size_t size) {
  hdfsFS fs = Caller(req);
  FuseFid fid;
  if (!FidOf(req, ino, &fid)) return;
  char* val = nullptr;
  int len = 0;
  const int rc = getxattr_ll(fs, &fid, "", &val, &len, size, true);
  ReplyXattr(req, rc, val, len, size);
}

void SetXattr(fuse_req_t req, fuse_ino_t ino, const char* name, const char* value, size_t size,
              int /*flags*/) {
  hdfsFS fs = Caller(req);
  FuseFid fid;
  if (!FidOf(req, ino, &fid)) return;
  if (IsCapability(name)) M(req)->nodes->ForgetCapability(ino);
  ReplyChanged(req, ino, &fid, setxattr_ll(fs, &fid, name, value, size));
}

void RemoveXattr(fuse_req_t req, fuse_ino_t ino, const char* name) {
  hdfsFS fs = Caller(req);
  FuseFid fid;
  if (!FidOf(req, ino, &fid)) return;
  if (IsCapability(name)) M(req)->nodes->ForgetCapability(ino);
  ReplyChanged(req, ino, &fid, removexattr_ll(fs, &fid, name));
}

void Access(fuse_req_t req, fuse_ino_t ino, int mask) {
  hdfsFS fs = Caller(req);
  FuseFid fid;
  if (!FidOf(req, ino, &fid)) return;
  if (mask == F_OK) return ReplyCode(req, 0);
  FuseFileAttr attr{};
  int rc = getattr_ll(fs, &fid, &attr);
  if (rc == 0) rc = access_ll(fs, &fid, mask, S_ISDIR(attr.stbuf.st_mode));
  ReplyCode(req, rc);
}

// The daemon takes the set-ID bits off on a write or truncation by another
// user (the library's write does so as the writer); left to the kernel, they
// would be taken off by a mode change that only the owner may make.
void Init(void* /*userdata*/, fuse_conn_info* conn) {
  if (conn->capable & FUSE_CAP_HANDLE_KILLPRIV) conn->want |= FUSE_CAP_HANDLE_KILLPRIV;
}

fuse_lowlevel_ops MakeOps() {
  fuse_lowlevel_ops ops{};
  ops.init = Init;
  ops.lookup = Lookup;
  ops.forget = Forget;
  ops.forget_multi = ForgetMulti;
  ops.getattr = GetAttr;
  ops.setattr = SetAttr;
  ops.readlink = ReadLink;
  ops.mknod = MakeNode;
  ops.mkdir = MakeDir;
  ops.unlink = Unlink;
  ops.rmdir = RemoveDir;
  ops.symlink = Symlink;
  ops.rename = Rename;
  ops.link = Link;
  ops.open = Open;
  ops.read = Read;
  ops.write = Write;
  ops.flush = Flush;
  ops.release = Release;
  ops.fsync = Fsync;
  ops.opendir = OpenDir;
  ops.readdir = ReadDir;
  ops.releasedir = ReleaseDir;
  ops.statfs = StatFs;
  ops.setxattr = SetXattr;
  ops.getxattr = GetXattr;
  ops.listxattr = ListXattr;
  ops.removexattr = RemoveXattr;
  ops.access = Access;
  ops.create = Create;
  return ops;
}

}  // namespace

const fuse_lowlevel_ops& MountOps() {
  static const fuse_lowlevel_ops ops = MakeOps();
  return ops;
}

int ToErrno(int code) {
  if (code < 0) code = -code;
  if (code == kOtherClusterCode) return EREMOTE;
  if (code == kNoTicketCode || code == kBadTicketCode) return EACCES;
  if (code > kMaxSystemErrno) return EIO;
  return code;
}

int CutAtPages(const char* buf, size_t len, uint64_t off, iovec* iov, int max) {
  int n = 0;
  while (len > 0 && n < max) {
    const size_t piece = std::min(len, kPage - off % kPage);
    iov[n++] = {const_cast<char*>(buf), piece};
    buf += piece;
    off += piece;
    len -= piece;
  }
  return n;
}

}  // namespace tyrn::mount
