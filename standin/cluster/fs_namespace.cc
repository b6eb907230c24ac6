// Inodes, attributes, permissions and extended attributes of the stand-in
// namespace.
#include "standin/cluster/fs_namespace.h"

#include <algorithm>
#include <cerrno>

#include "standin/cluster/fs_perms.h"

namespace tyrn::fs::standin {

namespace {

constexpr uint32_t kPermBits = 07777;
constexpr uint32_t kRootDirMode = 0755;
constexpr uint64_t kContainerBlock = 8192;
constexpr uint64_t kSectorBytes = 512;
constexpr int64_t kMicrosPerSec = 1'000'000;
constexpr int64_t kMicrosPerHusec = 100;

bool ValidXattrName(const std::string& name) {
  return !name.empty() && name.size() <= FileNamespace::kMaxName;
}

}  // namespace

bool SameFid(const FidMsg& a, const FidMsg& b) {
  return a.cid() == b.cid() && a.cinum() == b.cinum() && a.uniq() == b.uniq();
}

FidMsg MakeFid(uint32_t cid, uint32_t cinum, uint32_t uniq) {
  FidMsg f;
  f.set_cid(cid);
  f.set_cinum(cinum);
  f.set_uniq(uniq);
  return f;
}

Caller CallerOf(const CredentialsMsg& creds) {
  Caller c;
  c.uid = creds.uid();
  c.gids.assign(creds.gids().begin(), creds.gids().end());
  c.root = creds.isroot() || creds.uid() == 0;
  return c;
}

FileNamespace::FileNamespace(LocationState* locations, Clock* clock)
    : locations_(locations), clock_(clock), blocks_(locations) {}

FileTimeMsg FileNamespace::Now() const {
  int64_t us = clock_->WallMicros();
  FileTimeMsg t;
  t.set_sec(static_cast<uint32_t>(us / kMicrosPerSec));
  t.set_husec(static_cast<uint32_t>(us % kMicrosPerSec / kMicrosPerHusec));
  return t;
}

FidMsg FileNamespace::RootFid() {
  auto v = locations_->Volume(TyrnClusterDefaults().clusterrootname());
  return MakeFid(v ? v->rootCid : 0, LocationState::kRootInode, LocationState::kRootUniq);
}

FileNamespace::Inode* FileNamespace::Find(const FidMsg& fid, int* err) {
  auto it = inodes_.find(Key{fid.cid(), fid.cinum()});
  if (it == inodes_.end() && fid.cinum() == LocationState::kRootInode) {
    auto v = locations_->VolumeOfCid(fid.cid());
    if (v && v->rootCid == fid.cid()) {
      Inode& root = inodes_[Key{fid.cid(), fid.cinum()}];
      root.fid = MakeFid(fid.cid(), LocationState::kRootInode, LocationState::kRootUniq);
      root.type = FTDirectory;
      root.mode = kRootDirMode;
      root.nlink = 2;
      root.atime = root.mtime = root.ctime = Now();
      root.parent = root.fid;
      it = inodes_.find(Key{fid.cid(), fid.cinum()});
    }
  }
  if (it == inodes_.end()) {
    *err = ESTALE;  // a fid of nothing, such as a removed file's
    return nullptr;
  }
  if (fid.uniq() != 0 && fid.uniq() != it->second.fid.uniq()) {
    *err = ESTALE;
    return nullptr;
  }
  return &it->second;
}

FileNamespace::Inode* FileNamespace::FindDir(const FidMsg& fid, int* err) {
  Inode* n = Find(fid, err);
  if (n && n->type != FTDirectory) {
    *err = ENOTDIR;
    return nullptr;
  }
  return n;
}

int FileNamespace::MayChangeEntry(const Caller& c, const Inode& dir, const Inode* victim) const {
  if (!Allowed(c, dir, kPermWrite | kPermSearch)) return EACCES;
  if (!c.root && (dir.mode & S_ISVTX) && victim && c.uid != dir.uid && c.uid != victim->uid) {
    return EACCES;
  }
  return 0;
}

void FileNamespace::Fill(const Inode& n, AttrMsg* a) const {
  a->Clear();
  a->set_type(n.type);
  a->set_mode(n.mode);
  a->set_nlink(n.nlink);
  a->set_uid(n.uid);
  a->set_gid(n.gid);
  a->set_size(n.size);
  a->set_nblocks((n.size + kSectorBytes - 1) / kSectorBytes);
  a->set_cancompress(n.canCompress);
  a->set_chunksize(n.chunkSize);
  a->set_compressortype(n.compressorType);
  if (n.wireSecurity) a->set_wiresecurityenabled(true);
  *a->mutable_atime() = n.atime;
  *a->mutable_mtime() = n.mtime;
  *a->mutable_ctime() = n.ctime;
  *a->mutable_parent() = n.parent;
  a->set_version(n.version);
  a->set_childuniq(n.fid.uniq());
  if (n.keyType != InvalidKey) a->set_keytype(n.keyType);
  if (n.type == FTVolLink) {
    a->set_volname(n.volName);
    a->mutable_vollinkattr()->set_type(n.linkType);
    a->mutable_vollinkattr()->set_writable(n.linkType == VolLinkAttrTypeWritable);
    a->mutable_vollinkattr()->set_mirror(n.linkType == VolLinkAttrTypeMirror);
    a->mutable_vollinkattr()->set_hidden(n.hidden);
  }
  if (n.type == FTSymlink) a->set_istyrnsymlink(n.tyrnSymlink);
  if (n.type == FTKvstore && n.subtype != FSTInval) a->set_subtype(n.subtype);
  if (n.type == FTDevice) {
    a->set_subtype(n.subtype);
    a->set_devmajor(n.devMajor);
    a->set_devminor(n.devMinor);
  }
}

int FileNamespace::Getattr(const FidMsg& fid, AttrMsg* attr) {
  MutexLock l(&mu_);
  int err = 0;
  Inode* n = Find(fid, &err);
  if (!n) return err;
  Fill(*n, attr);
  return 0;
}

int FileNamespace::Setattr(const Caller& c, const FidMsg& fid, const SetattrMsg& s,
                           bool checkPermsForOwner, AttrMsg* attr) {
  MutexLock l(&mu_);
  int err = 0;
  Inode* n = Find(fid, &err);
  if (!n) return err;
  if (int e = SetattrLocked(c, *n, s, checkPermsForOwner)) return e;
  FillIf(*n, attr);
  return 0;
}

int FileNamespace::SetattrLocked(const Caller& c, Inode& n, const SetattrMsg& s,
                                 bool checkPermsForOwner) {
  bool owner = c.root || c.uid == n.uid;
  bool truncate = s.has_size64() || s.has_size();
  // Check everything first, so that a refused change changes nothing.
  if ((s.has_atime() || s.has_mtime() || s.has_chunksize() || s.has_cancompress() ||
       s.has_compressortype()) &&
      !owner) {
    return EPERM;
  }
  // Whoever may write the file may take its set-ID bits off, as a write or
  // truncation by someone else must; any other mode change is the owner's.
  if (s.has_mode() && !owner &&
      !(OnlyClearsSetIdBits(n.mode, s.mode()) && Allowed(c, n, kPermWrite))) {
    return EPERM;
  }
  if (s.has_uid() && s.uid() != n.uid && !c.root) return EPERM;
  if (s.has_gid() && s.gid() != n.gid && !c.root && !(owner && InGroup(c, s.gid()))) return EPERM;
  if (truncate) {
    if (n.type == FTDirectory) return EISDIR;
    if (n.type != FTRegular) return EINVAL;
    bool ownerPass = !checkPermsForOwner && c.uid == n.uid;
    if (!ownerPass && !Allowed(c, n, kPermWrite)) return EACCES;
  }
  if ((s.setserveratime() || s.setservermtime()) && !owner && !Allowed(c, n, kPermWrite)) {
    return EACCES;
  }

  FileTimeMsg now = Now();
  if (s.has_mode()) {
    n.mode = s.mode() & kPermBits;
    // An owner outside the file's group cannot give it the set-group-ID
    // bit; a writer who is not the owner only takes bits off.
    if (owner && !c.root && !InGroup(c, n.gid)) n.mode &= ~static_cast<uint32_t>(S_ISGID);
  }
  if ((s.has_uid() && s.uid() != n.uid) || (s.has_gid() && s.gid() != n.gid)) {
    if (n.type != FTDirectory) n.mode &= ~static_cast<uint32_t>(S_ISUID | S_ISGID);
  }
  if (s.has_uid()) n.uid = s.uid();
  if (s.has_gid()) n.gid = s.gid();
  if (truncate) {
    n.size = s.has_size64() ? s.size64() : s.size();
    n.mtime = now;
    blocks_.Truncate(n.fid, n.size);
  }
  if (s.has_atime()) {
    n.atime = s.atime();
  } else if (s.setserveratime()) {
    n.atime = now;
  }
  if (s.has_mtime()) {
    n.mtime = s.mtime();
  } else if (s.setservermtime()) {
    n.mtime = now;
  }
  if (s.has_chunksize()) n.chunkSize = s.chunksize();
  if (s.has_cancompress()) n.canCompress = s.cancompress();
  if (s.has_compressortype()) n.compressorType = s.compressortype();
  if (s.has_wiresecurityenabled()) n.wireSecurity = s.wiresecurityenabled();
  n.ctime = now;
  n.version++;
  return 0;
}

int FileNamespace::Extend(const FidMsg& fid, uint64_t end, AttrMsg* attr) {
  MutexLock l(&mu_);
  int err = 0;
  Inode* n = Find(fid, &err);
  if (!n) return err;
  if (n->type != FTRegular) return EINVAL;
  n->size = std::max(n->size, end);
  n->mtime = n->ctime = Now();
  n->version++;
  FillIf(*n, attr);
  return 0;
}

int FileNamespace::Access(const Caller& c, const FidMsg& fid, uint32_t asked, uint32_t* granted) {
  MutexLock l(&mu_);
  int err = 0;
  Inode* n = Find(fid, &err);
  if (!n) return err;
  uint32_t held = 0;
  if (Allowed(c, *n, kPermRead)) held |= AccessRead;
  if (Allowed(c, *n, kPermWrite)) held |= AccessModify | AccessExtend | AccessDelete;
  if (Allowed(c, *n, kPermSearch)) held |= n->type == FTDirectory ? AccessLookup : AccessExecute;
  *granted = asked & held;
  return 0;
}

int FileNamespace::GetXattr(const Caller& c, const FidMsg& fid, const std::string& name,
                            std::string* value) {
  MutexLock l(&mu_);
  int err = 0;
  Inode* n = Find(fid, &err);
  if (!n) return err;
  if (!ValidXattrName(name)) return EINVAL;
  if (!Allowed(c, *n, kPermRead)) return EACCES;
  auto it = n->xattrs.find(name);
  if (it == n->xattrs.end()) return ENODATA;
  *value = it->second;
  return 0;
}

int FileNamespace::SetXattr(const Caller& c, const FidMsg& fid, const std::string& name,
                            const std::string& value) {
  MutexLock l(&mu_);
  int err = 0;
  Inode* n = Find(fid, &err);
  if (!n) return err;
  if (!ValidXattrName(name)) return EINVAL;
  if (value.size() > kMaxXattrValue) return E2BIG;
  if (!Allowed(c, *n, kPermWrite)) return EACCES;
  n->xattrs[name] = value;
  n->ctime = Now();
  return 0;
}

int FileNamespace::RemoveXattr(const Caller& c, const FidMsg& fid, const std::string& name) {
  MutexLock l(&mu_);
  int err = 0;
  Inode* n = Find(fid, &err);
  if (!n) return err;
  if (!ValidXattrName(name)) return EINVAL;
  if (!Allowed(c, *n, kPermWrite)) return EACCES;
  if (n->xattrs.erase(name) == 0) return ENODATA;
  n->ctime = Now();
  return 0;
}

int FileNamespace::ListXattr(const Caller& c, const FidMsg& fid, std::vector<std::string>* names) {
  MutexLock l(&mu_);
  int err = 0;
  Inode* n = Find(fid, &err);
  if (!n) return err;
  if (!Allowed(c, *n, kPermRead)) return EACCES;
  for (auto& [name, value] : n->xattrs) names->push_back(name);
  return 0;
}

int FileNamespace::PathOf(const FidMsg& fid, std::string* path, uint32_t* volumeId) {
  MutexLock l(&mu_);
  int err = 0;
  Inode* n = Find(fid, &err);
  if (!n) return err;
  std::vector<std::string> names;
  // Parents form a tree that ends at a volume's root; the bound guards a
  // broken chain.
  for (size_t hops = 0; !SameFid(n->parent, n->fid) && hops < inodes_.size(); hops++) {
    names.push_back(n->name);
    n = Find(n->parent, &err);
    if (!n) return err;
  }
  auto v = locations_->VolumeOfCid(n->fid.cid());
  if (!v) return ENOENT;
  path->clear();
  for (auto it = names.rbegin(); it != names.rend(); ++it) path->append("/").append(*it);
  if (path->empty() && n->fid.cid() == RootFid().cid()) path->push_back('/');
  *volumeId = v->id;
  return 0;
}

uint64_t FileNamespace::ContainerBlocks(uint32_t cid) {
  MutexLock l(&mu_);
  uint64_t bytes = 0;
  for (auto& [key, n] : inodes_) {
    if (key.cid == cid) bytes += n.size;
  }
  return (bytes + kContainerBlock - 1) / kContainerBlock;
}

std::optional<AttrMsg> FileNamespace::Attr(const FidMsg& fid) {
  AttrMsg a;
  if (Getattr(fid, &a) != 0) return std::nullopt;
  return a;
}

bool FileNamespace::Change(const FidMsg& fid, const SetattrMsg& s) {
  Caller root;
  root.root = true;
  return Setattr(root, fid, s, false, nullptr) == 0;
}

}  // namespace tyrn::fs::standin
