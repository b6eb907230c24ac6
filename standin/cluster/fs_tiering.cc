// Tiering on the stand-in's file servers: scans of a chunk's blocks that
// still live on the local tier, a page a request, and purges of offloaded
// data that may report stale containers.
#include <cerrno>

#include "standin/cluster/fs_serve.h"

namespace tyrn::fs::standin {

namespace {

int32_t ScanClusters(const FileServer& s, const Caller&, const ScanFileClustersRequest& in,
                     ScanFileClustersResponse* out) {
  if (in.foroffload() == in.forrecall()) return EINVAL;
  FileAdmin& admin = s.files->admin();
  if (!admin.KnowsBlocksOf(in.fid()) && !s.files->Attr(in.fid())) return ESTALE;
  std::vector<OwnedBlocks> page;
  out->set_hasmore(admin.ScanBlocks(in.fid(), in.offset(), &page));
  for (OwnedBlocks& b : page) *out->add_ownedblocks() = std::move(b);
  out->set_hasvcds(admin.Tiered(in.fid().cid()));
  return 0;
}

uint32_t PurgeRoute(const TieredDataPurgeRequest& in) {
  if (in.has_rwcid()) return in.rwcid();
  return in.vcdlists_size() > 0 ? in.vcdlists(0).fid().cid() : 0;
}

int32_t PurgeData(const FileServer& s, const Caller&, const TieredDataPurgeRequest& in,
                  TieredDataPurgeResponse* out) {
  if (in.vcdlists_size() == 0) return EINVAL;
  FileAdmin& admin = s.files->admin();
  for (const VcdListForFid& v : in.vcdlists()) {
    admin.Purge(v.fid(), {v.offsets().begin(), v.offsets().end()});
  }
  for (uint32_t cid : admin.StaleContainers(PurgeRoute(in))) out->add_stalecontainers(cid);
  return 0;
}

}  // namespace

void FileAdmin::SetOwnedBlocks(const FidMsg& fid, std::vector<OwnedBlocks> blocks) {
  MutexLock l(&mu_);
  auto& held = owned_[KeyOf(fid)];
  held.clear();
  for (OwnedBlocks& b : blocks) held[b.offset()] = std::move(b);
}

std::vector<OwnedBlocks> FileAdmin::OwnedBlocksOf(const FidMsg& fid) {
  MutexLock l(&mu_);
  std::vector<OwnedBlocks> v;
  auto it = owned_.find(KeyOf(fid));
  if (it == owned_.end()) return v;
  for (const auto& [offset, b] : it->second) v.push_back(b);
  return v;
}

bool FileAdmin::KnowsBlocksOf(const FidMsg& fid) {
  MutexLock l(&mu_);
  return owned_.count(KeyOf(fid)) != 0;
}

bool FileAdmin::ScanBlocks(const FidMsg& fid, uint64_t offset, std::vector<OwnedBlocks>* out) {
  MutexLock l(&mu_);
  auto it = owned_.find(KeyOf(fid));
  if (it == owned_.end()) return false;
  for (auto b = it->second.lower_bound(offset); b != it->second.end(); ++b) {
    if (out->size() == scanPage_) return true;
    out->push_back(b->second);
  }
  return false;
}

void FileAdmin::Purge(const FidMsg& fid, const std::vector<uint64_t>& offsets) {
  MutexLock l(&mu_);
  auto it = owned_.find(KeyOf(fid));
  if (it == owned_.end()) return;
  if (offsets.empty()) {
    it->second.clear();
    return;
  }
  for (uint64_t o : offsets) it->second.erase(o);
}

void FileAdmin::SetScanPage(size_t blocks) {
  MutexLock l(&mu_);
  scanPage_ = blocks;
}

void FileAdmin::SetTiered(uint32_t cid, bool tiered) {
  MutexLock l(&mu_);
  tiered_[cid] = tiered;
}

bool FileAdmin::Tiered(uint32_t cid) {
  MutexLock l(&mu_);
  auto it = tiered_.find(cid);
  return it != tiered_.end() && it->second;
}

void FileAdmin::SetStaleContainers(uint32_t rwCid, std::vector<uint32_t> cids) {
  MutexLock l(&mu_);
  stale_[rwCid] = std::move(cids);
}

std::vector<uint32_t> FileAdmin::StaleContainers(uint32_t rwCid) {
  MutexLock l(&mu_);
  auto it = stale_.find(rwCid);
  return it == stale_.end() ? std::vector<uint32_t>() : it->second;
}

void ServeTiering(Node& node, const FileServer& f) {
  Serve<ScanFileClustersRequest, ScanFileClustersResponse>(
      node, FileClusterScanProc, f, false,
      [](const ScanFileClustersRequest& in) { return in.fid().cid(); }, ScanClusters);
  Serve<TieredDataPurgeRequest, TieredDataPurgeResponse>(node, TieredDataPurgeProc, f, true,
                                                         PurgeRoute, PurgeData);
}

}  // namespace tyrn::fs::standin
