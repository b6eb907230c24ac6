// Objects made without a name and linked into a directory afterwards
// (program 28's DirConnectProc), as tables created before their tablets
// are.
#include <cerrno>

#include "standin/cluster/fs_perms.h"
#include "standin/cluster/fs_serve.h"

namespace tyrn::fs::standin {

namespace {

int32_t DirConnect(const FileServer& s, const Caller& c, const DirConnectRequest& in,
                   DirConnectResponse*) {
  if (!in.has_parent() || !in.has_child() || !in.has_name()) return EINVAL;
  return s.files->Connect(c, in.parent(), in.child(), in.name());
}

}  // namespace

int FileNamespace::MakeUnlinked(const Caller& c, const FidMsg& parent, const NewObject& o,
                                FidMsg* child) {
  MutexLock l(&mu_);
  int err = 0;
  Inode* dir = FindDir(parent, &err);
  if (!dir) return err;
  return MakeLocked(c, *dir, std::string(), o, child, nullptr, false);
}

int FileNamespace::Connect(const Caller& c, const FidMsg& dirFid, const FidMsg& childFid,
                           const std::string& name) {
  MutexLock l(&mu_);
  int err = 0;
  Inode* dir = FindDir(dirFid, &err);
  if (!dir) return err;
  if (int e = CheckName(name)) return e;
  if (!Allowed(c, *dir, kPermSearch)) return EACCES;
  if (Child(*dir, name)) return EEXIST;
  if (int e = MayChangeEntry(c, *dir, nullptr)) return e;
  Inode* n = Find(childFid, &err);
  if (!n) return err;
  if (n->nlink != 0 || !n->name.empty()) return EINVAL;
  if (!c.root && c.uid != n->uid) return EPERM;
  AddEntry(*dir, name, n->fid);
  n->nlink = n->type == FTDirectory ? 2 : 1;
  if (n->type == FTDirectory) dir->nlink++;
  n->parent = dir->fid;
  n->name = name;
  n->ctime = Now();
  return 0;
}

FidMsg FileNamespace::ReserveFid(uint32_t cid) {
  MutexLock l(&mu_);
  return NewFid(cid);
}

void ServeConnections(Node& node, const FileServer& f) {
  Serve<DirConnectRequest, DirConnectResponse>(node, DirConnectProc, f, true,
                                               ByParent<DirConnectRequest>, DirConnect);
}

}  // namespace tyrn::fs::standin
