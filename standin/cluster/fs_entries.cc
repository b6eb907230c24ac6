// Names of the stand-in namespace: making, removing, renaming and linking
// them, with the checks POSIX makes.
#include <cerrno>

#include "standin/cluster/fs_namespace.h"
#include "standin/cluster/fs_perms.h"

namespace tyrn::fs::standin {

namespace {

constexpr uint32_t kPermBits = 07777;
constexpr uint32_t kSymlinkMode = 0777;
constexpr size_t kMaxTarget = 4095;

bool IsDot(const std::string& name) { return name == "." || name == ".."; }

}  // namespace

FidMsg FileNamespace::NewFid(uint32_t cid) {
  uint32_t& next = nextInode_[cid];
  next = std::max(next, LocationState::kRootInode + 1);
  return MakeFid(cid, next++, nextUniq_++);
}

const FidMsg* FileNamespace::Child(const Inode& dir, const std::string& name) const {
  if (name == ".") return &dir.fid;
  if (name == "..") return &dir.parent;
  auto it = dir.entries.find(name);
  return it == dir.entries.end() ? nullptr : &it->second.fid;
}

void FileNamespace::AddEntry(Inode& dir, const std::string& name, const FidMsg& fid) {
  uint64_t cookie = dir.nextCookie++;
  dir.entries[name] = Entry{fid, cookie};
  dir.cookies[cookie] = Listed{name, fid};
  dir.mtime = dir.ctime = Now();
}

void FileNamespace::DropEntry(Inode& dir, const std::string& name) {
  auto it = dir.entries.find(name);
  if (it == dir.entries.end()) return;
  dir.cookies.erase(it->second.cookie);
  dir.entries.erase(it);
  dir.mtime = dir.ctime = Now();
}

void FileNamespace::Unref(Inode& n, const Inode& dir, const std::string& name) {
  if (n.type == FTDirectory || n.nlink <= 1) {
    if (n.type == FTRegular) blocks_.Forget(n.fid);
    inodes_.erase(Key{n.fid.cid(), n.fid.cinum()});
    return;
  }
  n.nlink--;
  n.ctime = Now();
  if (!SameFid(n.parent, dir.fid) || n.name != name) return;
  // It lost the name it was made with: its path goes by another one.
  for (auto& [key, d] : inodes_) {
    for (auto& [other, e] : d.entries) {
      if (SameFid(e.fid, n.fid)) {
        n.parent = d.fid;
        n.name = other;
        return;
      }
    }
  }
}

bool FileNamespace::Below(const FidMsg& dir, const FidMsg& ancestor) {
  int err = 0;
  const Inode* n = Find(dir, &err);
  for (size_t hops = 0; n && hops <= inodes_.size(); hops++) {
    if (SameFid(n->fid, ancestor)) return true;
    if (SameFid(n->parent, n->fid)) return false;
    n = Find(n->parent, &err);
  }
  return false;
}

int FileNamespace::Make(const Caller& c, const FidMsg& parent, const std::string& name,
                        const NewObject& o, FidMsg* child, AttrMsg* childAttr,
                        AttrMsg* parentAttr) {
  MutexLock l(&mu_);
  int err = 0;
  Inode* dir = FindDir(parent, &err);
  if (!dir) return err;
  err = MakeLocked(c, *dir, name, o, child, childAttr);
  FillIf(*dir, parentAttr);
  return err;
}

int FileNamespace::MakeLocked(const Caller& c, Inode& dir, const std::string& name,
                              const NewObject& o, FidMsg* child, AttrMsg* childAttr, bool link) {
  if (!Allowed(c, dir, kPermSearch)) return EACCES;
  if (const FidMsg* existing = link ? Child(dir, name) : nullptr) {
    int err = 0;
    if (Inode* e = Find(*existing, &err)) {
      *child = e->fid;
      FillIf(*e, childAttr);
    }
    return EEXIST;
  }
  if (int e = link ? CheckName(name) : 0) return e;
  if (!Allowed(c, dir, kPermWrite | kPermSearch)) return EACCES;

  const SetattrMsg& s = o.sattr;
  if (s.has_uid() && s.uid() != c.uid && !c.root) return EPERM;
  uint32_t gid = c.gids.empty() ? 0 : c.gids.front();
  if (dir.mode & S_ISGID) {
    gid = dir.gid;
  } else if (s.has_gid()) {
    if (!c.root && !InGroup(c, s.gid())) return EPERM;
    gid = s.gid();
  }
  switch (o.type) {
    case FTDevice:
      if (o.subtype < FSTDevPipe || o.subtype > FSTDevChar) return EINVAL;
      break;
    case FTSymlink:
      if (o.target.empty()) return ENOENT;
      if (o.target.size() > kMaxTarget) return ENAMETOOLONG;
      break;
    case FTVolLink:
      if (!locations_->Volume(o.volName)) return ENOENT;
      break;
    case FTRegular:
    case FTDirectory:
    case FTKvstore:
      break;
    default:
      return EINVAL;
  }
  uint32_t cid = o.cid ? o.cid : dir.fid.cid();
  if (!locations_->Container(cid)) return EINVAL;

  FidMsg fid = NewFid(cid);
  Inode& n = inodes_[Key{fid.cid(), fid.cinum()}];
  n.fid = fid;
  n.type = o.type;
  n.uid = s.has_uid() ? s.uid() : c.uid;
  n.gid = gid;
  n.mode = o.type == FTSymlink ? kSymlinkMode : s.mode() & kPermBits;
  if (o.type == FTDirectory && (dir.mode & S_ISGID)) n.mode |= S_ISGID;
  if (o.type != FTDirectory && !c.root && !InGroup(c, n.gid)) {
    n.mode &= ~static_cast<uint32_t>(S_ISGID);
  }
  n.nlink = !link ? 0 : o.type == FTDirectory ? 2 : 1;
  n.chunkSize = s.has_chunksize() ? s.chunksize() : dir.chunkSize;
  n.canCompress = s.has_cancompress() ? s.cancompress() : dir.canCompress;
  FileTimeMsg now = Now();
  n.atime = s.has_atime() ? s.atime() : now;
  n.mtime = s.has_mtime() ? s.mtime() : now;
  n.ctime = now;
  n.parent = dir.fid;
  if (link) n.name = name;
  n.subtype = o.subtype;
  n.devMajor = o.devMajor;
  n.devMinor = o.devMinor;
  n.target = o.target;
  // A link's size is the length of its target.
  if (o.type == FTSymlink) n.size = o.target.size();
  n.tyrnSymlink = o.tyrnSymlink;
  n.volName = o.volName;
  n.keyType = s.keytype();
  n.linkType = o.linkType;
  n.hidden = o.type == FTVolLink && o.hidden;
  if (link) AddEntry(dir, name, fid);
  if (link && o.type == FTDirectory) dir.nlink++;
  *child = fid;
  FillIf(n, childAttr);
  return 0;
}

int FileNamespace::Remove(const Caller& c, const FidMsg& parent, const std::string& name,
                          RemoveKind kind, AttrMsg* parentAttr, std::string* volName) {
  MutexLock l(&mu_);
  int err = 0;
  Inode* dir = FindDir(parent, &err);
  if (!dir) return err;
  if (name == ".") return EINVAL;
  if (name == "..") return kind == RemoveKind::kRmdir ? ENOTEMPTY : EISDIR;
  if (int e = CheckName(name)) return e;
  if (!Allowed(c, *dir, kPermSearch)) return EACCES;
  auto it = dir->entries.find(name);
  if (it == dir->entries.end()) return ENOENT;
  Inode* victim = Find(it->second.fid, &err);
  if (int e = MayChangeEntry(c, *dir, victim)) return e;
  if (victim) {
    bool isDir = victim->type == FTDirectory;
    if (kind == RemoveKind::kUnlink && isDir) return EISDIR;
    if (kind == RemoveKind::kRmdir && !isDir) return ENOTDIR;
    if (kind == RemoveKind::kRmdir && !victim->entries.empty()) return ENOTEMPTY;
    if (kind == RemoveKind::kVolLink && victim->type != FTVolLink) return EINVAL;
    if (volName) *volName = victim->volName;
    if (isDir) dir->nlink--;
    DropEntry(*dir, name);
    Unref(*victim, *dir, name);
  } else {
    DropEntry(*dir, name);  // an entry whose inode is gone
  }
  FillIf(*dir, parentAttr);
  return 0;
}

int FileNamespace::Rename(const Caller& c, const FidMsg& srcDir, const std::string& srcName,
                          const FidMsg& dstDir, const std::string& dstName, AttrMsg* srcDirAttr,
                          AttrMsg* dstDirAttr) {
  MutexLock l(&mu_);
  int err = 0;
  Inode* from = FindDir(srcDir, &err);
  if (!from) return err;
  Inode* to = FindDir(dstDir, &err);
  if (!to) return err;
  if (from->fid.cid() != to->fid.cid()) return EXDEV;
  if (IsDot(srcName) || IsDot(dstName)) return EINVAL;
  if (int e = CheckName(srcName)) return e;
  if (int e = CheckName(dstName)) return e;
  if (!Allowed(c, *from, kPermSearch) || !Allowed(c, *to, kPermSearch)) return EACCES;
  auto src = from->entries.find(srcName);
  if (src == from->entries.end()) return ENOENT;
  Inode* moved = Find(src->second.fid, &err);
  if (!moved) return err;
  if (int e = MayChangeEntry(c, *from, moved)) return e;
  auto dst = to->entries.find(dstName);
  Inode* victim = dst == to->entries.end() ? nullptr : Find(dst->second.fid, &err);
  if (int e = MayChangeEntry(c, *to, victim)) return e;
  bool isDir = moved->type == FTDirectory;
  if (isDir && Below(to->fid, moved->fid)) return EINVAL;
  // A directory moved to another parent rewrites its "..".
  if (isDir && !SameFid(from->fid, to->fid) && !Allowed(c, *moved, kPermWrite)) return EACCES;
  if (victim) {
    // Two names of one inode: nothing to do.
    if (SameFid(victim->fid, moved->fid)) {
      FillIf(*from, srcDirAttr);
      FillIf(*to, dstDirAttr);
      return 0;
    }
    bool victimDir = victim->type == FTDirectory;
    if (isDir && !victimDir) return ENOTDIR;
    if (!isDir && victimDir) return EISDIR;
    if (victimDir && !victim->entries.empty()) return ENOTEMPTY;
    if (victimDir) to->nlink--;
    DropEntry(*to, dstName);
    Unref(*victim, *to, dstName);
  }
  FidMsg fid = moved->fid;
  DropEntry(*from, srcName);
  AddEntry(*to, dstName, fid);
  if (isDir && !SameFid(from->fid, to->fid)) {
    from->nlink--;
    to->nlink++;
  }
  if (SameFid(moved->parent, from->fid) && moved->name == srcName) {
    moved->parent = to->fid;
    moved->name = dstName;
  }
  moved->ctime = Now();
  FillIf(*from, srcDirAttr);
  FillIf(*to, dstDirAttr);
  return 0;
}

int FileNamespace::HardLink(const Caller& c, const FidMsg& source, const FidMsg& dirFid,
                            const std::string& name, AttrMsg* sourceAttr, AttrMsg* dirAttr) {
  MutexLock l(&mu_);
  int err = 0;
  Inode* src = Find(source, &err);
  if (!src) return err;
  Inode* dir = FindDir(dirFid, &err);
  if (!dir) return err;
  if (src->type == FTDirectory) return EPERM;
  if (src->fid.cid() != dir->fid.cid()) return EXDEV;
  if (!Allowed(c, *dir, kPermSearch)) return EACCES;
  if (Child(*dir, name)) return EEXIST;
  if (int e = CheckName(name)) return e;
  if (!Allowed(c, *dir, kPermWrite | kPermSearch)) return EACCES;
  AddEntry(*dir, name, src->fid);
  src->nlink++;
  src->ctime = Now();
  FillIf(*src, sourceAttr);
  FillIf(*dir, dirAttr);
  return 0;
}

std::optional<FidMsg> FileNamespace::MoveToContainer(const FidMsg& dirFid, uint32_t cid) {
  if (!locations_->Container(cid)) return std::nullopt;
  MutexLock l(&mu_);
  int err = 0;
  Inode* dir = FindDir(dirFid, &err);
  if (!dir || SameFid(dir->parent, dir->fid)) return std::nullopt;
  Inode* parent = Find(dir->parent, &err);
  if (!parent || parent->entries.count(dir->name) == 0) return std::nullopt;
  FidMsg fid = NewFid(cid);
  FidMsg old = dir->fid;
  Inode moved = std::move(*dir);
  inodes_.erase(Key{old.cid(), old.cinum()});
  moved.fid = fid;
  parent->entries[moved.name].fid = fid;
  parent->cookies[parent->entries[moved.name].cookie].fid = fid;
  for (auto& [name, e] : moved.entries) {
    if (Inode* child = Find(e.fid, &err); child && SameFid(child->parent, old)) {
      child->parent = fid;
    }
  }
  inodes_[Key{fid.cid(), fid.cinum()}] = std::move(moved);
  return fid;
}

}  // namespace tyrn::fs::standin
