// Nameless files with a time-out on the stand-in's file servers: made in a
// container without a directory entry, deleted once their time has come
// (checked whenever another one is made).
#include <cerrno>

#include "standin/cluster/fs_perms.h"
#include "standin/cluster/fs_serve.h"

namespace tyrn::fs::standin {

namespace {

constexpr int64_t kMicrosPerSecond = 1'000'000;

int32_t CreateDangling(const FileServer& s, const Caller& c,
                       const CreateDanglingWithTimeoutRequest& in,
                       CreateDanglingWithTimeoutResponse* out) {
  if (in.ftype() != FTRegular || !in.has_sattr() || !in.sattr().has_mode() ||
      in.deleteaftersecs() == 0) {
    return EINVAL;
  }
  NewObject o;
  o.sattr = in.sattr();
  o.subtype = in.fsubtype();
  FidMsg child;
  int err = s.files->MakeNameless(c, in.cid(), o, in.has_parent() ? &in.parent() : nullptr,
                                  in.deleteaftersecs(), &child);
  if (err != 0) return err;
  *out->mutable_child() = child;
  if (in.needrespattrs()) s.files->Getattr(child, out->mutable_postchildattr());
  return 0;
}

}  // namespace

int FileNamespace::MakeNameless(const Caller& c, uint32_t cid, const NewObject& o,
                                const FidMsg* parent, uint32_t deleteAfterSecs, FidMsg* child) {
  const SetattrMsg& s = o.sattr;
  if (o.type != FTRegular) return EINVAL;
  if (s.has_uid() && s.uid() != c.uid && !c.root) return EPERM;
  if (s.has_gid() && !c.root && !InGroup(c, s.gid())) return EPERM;
  const int64_t now = clock_->WallMicros();
  MutexLock l(&mu_);
  for (const FidMsg& gone : admin_.TakeExpired(now)) {
    auto it = inodes_.find(Key{gone.cid(), gone.cinum()});
    if (it != inodes_.end() && it->second.name.empty()) inodes_.erase(it);
  }
  if (!locations_->Container(cid)) return EINVAL;
  FidMsg fid = NewFid(cid);
  Inode& n = inodes_[Key{fid.cid(), fid.cinum()}];
  n.fid = fid;
  n.type = FTRegular;
  n.uid = s.has_uid() ? s.uid() : c.uid;
  n.gid = s.has_gid() ? s.gid() : (c.gids.empty() ? 0 : c.gids.front());
  n.mode = s.mode() & 07777;
  n.nlink = 0;
  if (s.has_chunksize()) n.chunkSize = s.chunksize();
  if (s.has_cancompress()) n.canCompress = s.cancompress();
  n.compressorType = s.compressortype();
  n.atime = n.mtime = n.ctime = Now();
  if (parent != nullptr) n.parent = *parent;
  n.subtype = o.subtype;
  admin_.AddNameless(fid, now + int64_t{deleteAfterSecs} * kMicrosPerSecond);
  *child = fid;
  return 0;
}

FileSubType FileNamespace::Subtype(const FidMsg& fid) {
  MutexLock l(&mu_);
  auto it = inodes_.find(Key{fid.cid(), fid.cinum()});
  if (it == inodes_.end() || it->second.fid.uniq() != fid.uniq()) return FSTInval;
  return it->second.subtype;
}

void FileNamespace::DropNameless(const FidMsg& fid) {
  MutexLock l(&mu_);
  auto it = inodes_.find(Key{fid.cid(), fid.cinum()});
  if (it == inodes_.end() || it->second.fid.uniq() != fid.uniq() || !it->second.name.empty()) {
    return;
  }
  blocks_.Forget(it->second.fid);
  inodes_.erase(it);
  admin_.ForgetNameless(fid);
}

void FileAdmin::AddNameless(const FidMsg& fid, int64_t deleteAtMicros) {
  MutexLock l(&mu_);
  nameless_[KeyOf(fid)] = deleteAtMicros;
}

std::vector<FidMsg> FileAdmin::TakeExpired(int64_t nowMicros) {
  MutexLock l(&mu_);
  std::vector<FidMsg> gone;
  for (auto it = nameless_.begin(); it != nameless_.end();) {
    if (it->second > nowMicros) {
      ++it;
      continue;
    }
    gone.push_back(MakeFid(it->first.first, it->first.second, 0));
    it = nameless_.erase(it);
  }
  return gone;
}

void FileAdmin::ForgetNameless(const FidMsg& fid) {
  MutexLock l(&mu_);
  nameless_.erase(KeyOf(fid));
}

std::optional<int64_t> FileAdmin::DeleteAt(const FidMsg& fid) {
  MutexLock l(&mu_);
  auto it = nameless_.find(KeyOf(fid));
  if (it == nameless_.end()) return std::nullopt;
  return it->second;
}

void ServeNameless(Node& node, const FileServer& f) {
  Serve<CreateDanglingWithTimeoutRequest, CreateDanglingWithTimeoutResponse>(
      node, CreateDanglingWithTimeoutProc, f, true, ByCid<CreateDanglingWithTimeoutRequest>,
      CreateDangling);
}

}  // namespace tyrn::fs::standin
