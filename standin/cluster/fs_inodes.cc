// Inode listings of a container on the stand-in's file servers, a page a
// request, from a cookie that names the last inode listed. A snapshot
// container lists the inodes of its read-write container: the stand-in
// keeps no copies.
#include <algorithm>
#include <cerrno>

#include "standin/cluster/fs_serve.h"

namespace tyrn::fs::standin {

namespace {

int32_t ListPage(const FileServer& s, const GetInodeAttributesRequest& in,
                 GetInodeAttributesResponse* out) {
  if (in.snapcid() != 0) {
    auto snap = s.locations->Container(in.snapcid());
    if (!snap || snap->rwCid != in.cid()) return EINVAL;
  }
  bool more = s.files->ListInodes(in.cid(), in.cookie().inum(), s.files->admin().InodePage(),
                                  out->mutable_inodelist());
  out->set_eod(!more);
  const auto& listed = out->inodelist().inodemetadata();
  if (!listed.empty()) {
    InodeIteratorCookie* c = out->mutable_cookie();
    c->set_inum(listed.rbegin()->inum());
    c->set_uniq(listed.rbegin()->uniq());
  } else if (in.has_cookie()) {
    *out->mutable_cookie() = in.cookie();
  }
  return 0;
}

}  // namespace

bool FileNamespace::ListInodes(uint32_t cid, uint32_t after, size_t max, InodeListMsg* out) {
  MutexLock l(&mu_);
  std::vector<const Inode*> found;
  for (const auto& [key, n] : inodes_) {
    if (key.cid == cid && key.cinum > after) found.push_back(&n);
  }
  std::sort(found.begin(), found.end(),
            [](const Inode* a, const Inode* b) { return a->fid.cinum() < b->fid.cinum(); });
  for (size_t i = 0; i < found.size() && i < max; i++) {
    const Inode& n = *found[i];
    InodeMetadata* m = out->add_inodemetadata();
    m->set_inum(n.fid.cinum());
    m->set_uniq(n.fid.uniq());
    AttrWeakMsg* a = m->mutable_attributes();
    a->set_size(n.size);
    *a->mutable_mtime() = n.mtime;
    *a->mutable_ctime() = n.ctime;
    *a->mutable_pfid() = n.parent;
    a->set_uid(n.uid);
    a->set_gid(n.gid);
    a->set_type(n.type);
  }
  return found.size() > max;
}

void ServeInodeListings(Node& node, const FileServer& f) {
  ServeAnonymous<GetInodeAttributesRequest, GetInodeAttributesResponse>(
      node, GetInodeAttributesProc, f, ByCid<GetInodeAttributesRequest>, ListPage);
}

}  // namespace tyrn::fs::standin
