// Reading the stand-in namespace: listings, path walks, link targets, and
// the path-based test controls.
#include <cerrno>

#include "standin/cluster/fs_namespace.h"
#include "standin/cluster/fs_perms.h"

namespace tyrn::fs::standin {

namespace {

constexpr uint32_t kDefaultByteCount = 65536;
// What one listed entry costs of a reply's byte count besides its name.
constexpr size_t kEntryBytes = 32;
constexpr size_t kAttrBytes = 160;

std::vector<std::string> Components(const std::string& path) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < path.size()) {
    size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    if (j > i) out.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

}  // namespace

int FileNamespace::Readdir(const Caller& c, const FidMsg& dirFid, uint64_t cookie,
                           uint32_t byteCount, bool childAttrs, bool showHidden,
                           ReaddirResponse* out) {
  MutexLock l(&mu_);
  int err = 0;
  Inode* dir = FindDir(dirFid, &err);
  if (!dir) return err;
  if (!Allowed(c, *dir, kPermRead)) return EACCES;
  size_t budget = byteCount ? byteCount : kDefaultByteCount;
  size_t used = 0;
  // Every reply carries at least one entry, so that a listing progresses.
  auto emit = [&](const std::string& name, const FidMsg& fid, uint64_t entryCookie) REQUIRES(mu_) {
    int missing = 0;
    Inode* n = Find(fid, &missing);
    if (n && n->hidden && !showHidden) return true;
    size_t cost = name.size() + kEntryBytes + (childAttrs ? kAttrBytes : 0);
    if (out->ent_size() > 0 && used + cost > budget) return false;
    used += cost;
    ReaddirEnt* e = out->add_ent();
    *e->mutable_node() = fid;
    e->set_name(name);
    e->set_cookie(entryCookie);
    if (n && childAttrs) Fill(*n, e->mutable_attr());
    return true;
  };
  bool full = false;
  if (cookie < kDotCookie) full = !emit(".", dir->fid, kDotCookie);
  if (!full && cookie < kDotDotCookie) full = !emit("..", dir->parent, kDotDotCookie);
  auto it = dir->cookies.upper_bound(std::max(cookie, kDotDotCookie));
  while (!full && it != dir->cookies.end()) {
    if (!emit(it->second.name, it->second.fid, it->first)) {
      full = true;
    } else {
      ++it;
    }
  }
  out->set_eod(!full);
  return 0;
}

int FileNamespace::Walk(const Caller& c, const PathWalkPlusRequest& in, PathWalkPlusResponse* out) {
  MutexLock l(&mu_);
  int err = 0;
  Inode* cur = Find(in.parent(), &err);
  if (!cur) return err;
  if (in.pathcomponents_size() == 0) return EINVAL;
  const uint32_t cid = cur->fid.cid();
  for (const std::string& name : in.pathcomponents()) {
    if (name.size() > kMaxName) return ENAMETOOLONG;
    FidMsg next = cur->fid;
    if (name != ".") {
      if (cur->type != FTDirectory) return ENOTDIR;
      if (!Allowed(c, *cur, kPermSearch)) return EACCES;
      const FidMsg* f = Child(*cur, name);
      if (!f) return ENOENT;
      next = *f;
    }
    PathWalkComponentResult* r = out->add_presult();
    *r->mutable_node() = next;
    if (next.cid() != cid) {
      out->set_pstatus(WalkAbortedAtContainer);
      return 0;
    }
    Inode* n = Find(next, &err);
    if (!n) return err;
    Fill(*n, r->mutable_attr());
    if (n->type == FTSymlink) {
      out->set_pstatus(WalkAbortedAtSymlink);
      return 0;
    }
    if (n->type == FTVolLink) {
      out->set_pstatus(WalkAbortedAtVolLink);
      return 0;
    }
    cur = n;
  }
  out->set_pstatus(WalkDone);
  return 0;
}

int FileNamespace::Readlink(const FidMsg& fid, std::string* target, AttrMsg* attr) {
  MutexLock l(&mu_);
  int err = 0;
  Inode* n = Find(fid, &err);
  if (!n) return err;
  if (n->type != FTSymlink) return EINVAL;
  *target = n->target;
  FillIf(*n, attr);
  return 0;
}

std::optional<FidMsg> FileNamespace::ResolveLocked(const std::string& path, bool crossLast) {
  FidMsg cur = RootFid();
  auto cross = [&](FidMsg* fid) REQUIRES(mu_) {
    int err = 0;
    Inode* n = Find(*fid, &err);
    if (!n || n->type != FTVolLink) return n != nullptr;
    auto v = locations_->Volume(n->volName);
    if (!v) return false;
    *fid = MakeFid(v->rootCid, LocationState::kRootInode, LocationState::kRootUniq);
    return true;
  };
  for (const std::string& name : Components(path)) {
    int err = 0;
    if (!cross(&cur)) return std::nullopt;
    Inode* dir = FindDir(cur, &err);
    const FidMsg* f = dir ? Child(*dir, name) : nullptr;
    if (!f) return std::nullopt;
    cur = *f;
  }
  if (crossLast && !cross(&cur)) return std::nullopt;
  return cur;
}

std::optional<FidMsg> FileNamespace::Resolve(const std::string& path, bool crossLast) {
  MutexLock l(&mu_);
  return ResolveLocked(path, crossLast);
}

std::optional<FidMsg> FileNamespace::MakeAt(const std::string& path, const NewObject& o,
                                            const Caller& owner) {
  std::vector<std::string> names = Components(path);
  if (names.empty()) return std::nullopt;
  std::string parentPath;
  for (size_t i = 0; i + 1 < names.size(); i++) parentPath.append("/").append(names[i]);
  MutexLock l(&mu_);
  auto parent = ResolveLocked(parentPath, true);
  int err = 0;
  Inode* dir = parent ? FindDir(*parent, &err) : nullptr;
  if (!dir) return std::nullopt;
  NewObject made = o;
  if (!made.sattr.has_uid()) made.sattr.set_uid(owner.uid);
  if (!made.sattr.has_gid()) made.sattr.set_gid(owner.gids.empty() ? 0 : owner.gids.front());
  Caller root;
  root.root = true;
  FidMsg child;
  if (MakeLocked(root, *dir, names.back(), made, &child, nullptr) != 0) return std::nullopt;
  return child;
}

std::optional<FidMsg> FileNamespace::MakeDir(const std::string& path, uint32_t mode,
                                             const Caller& owner, uint32_t cid) {
  NewObject o;
  o.type = FTDirectory;
  o.sattr.set_mode(mode);
  o.cid = cid;
  return MakeAt(path, o, owner);
}

std::optional<FidMsg> FileNamespace::MakeFile(const std::string& path, uint32_t mode,
                                              const Caller& owner, uint64_t size) {
  NewObject o;
  o.sattr.set_mode(mode);
  auto fid = MakeAt(path, o, owner);
  SetattrMsg s;
  s.set_size64(size);
  if (fid && size && !Change(*fid, s)) return std::nullopt;
  return fid;
}

std::vector<std::string> FileNamespace::Names(const FidMsg& fid) {
  MutexLock l(&mu_);
  int err = 0;
  std::vector<std::string> out;
  if (Inode* dir = FindDir(fid, &err)) {
    for (auto& [cookie, listed] : dir->cookies) out.push_back(listed.name);
  }
  return out;
}

}  // namespace tyrn::fs::standin
