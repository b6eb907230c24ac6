// Snapshots by name on the stand-in's file servers: a create that knows
// its verifier, so that a retry finds its own snapshot, and the list of a
// container's snapshots in pages.
#include <algorithm>
#include <cerrno>

#include "fs/proto/qarn.pb.h"
#include "standin/cluster/fs_serve.h"

namespace tyrn::fs::standin {

namespace {

int32_t SnapVolume(const FileServer& s, const Caller&, const SnapVolumeV2Request& in,
                   SnapVolumeResponse* out) {
  auto v = s.locations->VolumeOfCid(in.rwrootcid());
  if (!v || v->rootCid != in.rwrootcid() || v->id != in.volid() || in.snapname().empty()) {
    return EINVAL;
  }
  FileAdmin& admin = s.files->admin();
  if (auto old = admin.SnapshotNamed(v->id, in.snapname())) {
    if (s.locations->HasSnapshot(old->id)) {
      qarn::SnapshotInfo* info = out->mutable_snapshotinfo();
      info->set_snapshotid(static_cast<int32_t>(old->id));
      info->set_snapshotinprogress(old->inProgress);
      if (old->verifier) info->set_verifier(*old->verifier);
      return EEXIST;
    }
    admin.DropSnapshot(v->id, in.snapname());
  }
  FileAdmin::Snapshot made;
  made.id = s.locations->CreateSnapshot(v->id);
  if (made.id == 0) return EINVAL;
  if (in.has_verifier()) made.verifier = in.verifier();
  admin.SetSnapshot(v->id, in.snapname(), made);
  return 0;
}

// The snapshot containers of `cid`, by snapshot id, after `after`.
int32_t ListSnapshots(const FileServer& s, const GetSnapshotListRequest& in,
                      GetSnapshotListResponse* out) {
  const uint32_t after = in.cookie().endsnapid();
  const size_t page = s.files->admin().SnapshotPage();
  SnapshotList* list = out->mutable_snapshotlist();
  bool more = false;
  for (uint32_t id : s.files->admin().SnapshotIds()) {
    if (id <= after || !s.locations->HasSnapshot(id)) continue;
    for (uint32_t snapCid : s.locations->SnapshotContainers(id)) {
      auto c = s.locations->Container(snapCid);
      if (!c || c->rwCid != in.cid()) continue;
      if (static_cast<size_t>(list->snapshotinfo_size()) == page) {
        more = true;
        break;
      }
      SnapshotInfo* e = list->add_snapshotinfo();
      e->set_snapid(id);
      e->set_snapcid(snapCid);
    }
    if (more) break;
  }
  out->set_eod(!more);
  if (list->snapshotinfo_size() > 0) {
    out->mutable_cookie()->set_endsnapid(list->snapshotinfo().rbegin()->snapid());
  } else if (in.has_cookie()) {
    *out->mutable_cookie() = in.cookie();
  }
  return 0;
}

}  // namespace

std::optional<FileAdmin::Snapshot> FileAdmin::SnapshotNamed(uint32_t volumeId,
                                                            const std::string& name) {
  MutexLock l(&mu_);
  auto it = snapshots_.find({volumeId, name});
  if (it == snapshots_.end()) return std::nullopt;
  return it->second;
}

void FileAdmin::SetSnapshot(uint32_t volumeId, const std::string& name, Snapshot s) {
  MutexLock l(&mu_);
  if (std::find(snapshotIds_.begin(), snapshotIds_.end(), s.id) == snapshotIds_.end()) {
    snapshotIds_.push_back(s.id);
  }
  snapshots_[{volumeId, name}] = s;
}

void FileAdmin::DropSnapshot(uint32_t volumeId, const std::string& name) {
  MutexLock l(&mu_);
  snapshots_.erase({volumeId, name});
}

std::vector<uint32_t> FileAdmin::SnapshotIds() {
  MutexLock l(&mu_);
  return snapshotIds_;
}

void FileAdmin::SetListPages(size_t snapshots, size_t inodes) {
  MutexLock l(&mu_);
  snapshotPage_ = snapshots;
  inodePage_ = inodes;
}

size_t FileAdmin::SnapshotPage() {
  MutexLock l(&mu_);
  return snapshotPage_;
}

size_t FileAdmin::InodePage() {
  MutexLock l(&mu_);
  return inodePage_;
}

void ServeSnapshots(Node& node, const FileServer& f) {
  Serve<SnapVolumeV2Request, SnapVolumeResponse>(
      node, SnapVolumeV2Proc, f, true, [](const SnapVolumeV2Request& in) { return in.rwrootcid(); },
      SnapVolume);
  ServeAnonymous<GetSnapshotListRequest, GetSnapshotListResponse>(
      node, GetSnapshotListProc, f, ByCid<GetSnapshotListRequest>, ListSnapshots);
}

}  // namespace tyrn::fs::standin
