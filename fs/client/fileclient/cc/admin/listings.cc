// Container listings: a container's snapshots, gathered page after page,
// and one page of its inodes with their weak attributes.
#include <cerrno>
#include <cstdio>

#include "fs/client/fileclient/cc/admin/paging.h"
#include "fs/client/fileclient/cc/attr/file_rpc.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/common.pb.h"
#include "fs/proto/fileserver.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_CLIENT_CC);

namespace tyrn::fs {

namespace {

constexpr uint32_t kContainerItself = 1;  // the snapshot id of the live container

FidMsg ContainerFid(int cid) {
  FidMsg f;
  f.set_cid(static_cast<uint32_t>(cid));
  f.set_cinum(0);
  f.set_uniq(0);
  return f;
}

// The loop's end, or the status of a reply that the policy let pass.
template <class Response>
int Outcome(int err, const Response& resp) {
  return err != 0 ? err : static_cast<int>(resp.status());
}

}  // namespace

int FenClient::GetSnapshotList(int cid, SnapshotList* snapshotList) {
  if (snapshotList == nullptr) return EINVAL;
  TRACE(Client, Debug, "GetSnapshotList, cid: %d", cid);
  const FidMsg fid = ContainerFid(cid);
  const ProfileTail tail{" GetSnapshotListProc for cid", nullptr, cid, ""};
  GetSnapshotListRequest req;
  req.set_cid(static_cast<uint32_t>(cid));
  GetSnapshotListResponse resp;
  do {
    if (resp.has_cookie()) *req.mutable_cookie() = resp.cookie();
    resp.Clear();
    RpcExchange x = FileExchange(GetSnapshotListProc, "GetSnapshotListProc", &req, &resp, &fid,
                                 BindingMode::kReplica);
    SetProfileTail(&x, &tail);
    int err = Outcome(SendRpc(&x), resp);
    if (err == 0 && !resp.eod() && !PageMoved(req, resp)) err = EIO;
    if (err != 0) {
      TRACE(Client, Err, "GetSnapshotList failed with err %d for cid %d", err, cid);
      return err;
    }
    for (const SnapshotInfo& s : resp.snapshotlist().snapshotinfo()) {
      SnapshotInfo* e = snapshotList->add_snapshotinfo();
      e->set_snapid(s.snapid());
      e->set_snapcid(s.snapcid());
    }
  } while (!resp.eod());
  SnapshotInfo* self = snapshotList->add_snapshotinfo();
  self->set_snapid(kContainerItself);
  self->set_snapcid(static_cast<uint32_t>(cid));
  TRACE(Client, Debug, "GetSnapshotList, cid: %d, snapshot count: %d", cid,
        snapshotList->snapshotinfo_size());
  return 0;
}

int FenClient::GetInodes(int cid, int snapCid, InodeIteratorCookie* cookie, bool* eof,
                         InodeListMsg* inodeMsg) {
  if (cookie == nullptr || eof == nullptr || inodeMsg == nullptr) return EINVAL;
  TRACE(Client, Debug, "GetInodes: cid: %d, snapCid: %d", cid, snapCid);
  const FidMsg fid = ContainerFid(cid);
  GetInodeAttributesRequest req;
  req.set_cid(static_cast<uint32_t>(cid));
  req.set_snapcid(static_cast<uint32_t>(snapCid));
  if (cookie->has_inum()) *req.mutable_cookie() = *cookie;
  GetInodeAttributesResponse resp;
  RpcExchange x = FileExchange(GetInodeAttributesProc, "GetInodeAttributesProc", &req, &resp, &fid,
                               BindingMode::kReplica);
  char after[32];
  snprintf(after, sizeof after, ", snapCid %d", snapCid);
  const ProfileTail tail{"GetInodeAttributesProc for cid", nullptr, cid, after};
  SetProfileTail(&x, &tail);
  int err = Outcome(SendRpc(&x), resp);
  if (err == 0 && !resp.eod() && !PageMoved(req, resp)) err = EIO;
  if (err != 0) {
    TRACE(Client, Err, " GetInodeAttributes failed with err %d for cid %d, snapCid %d", err, cid,
          snapCid);
    return err;
  }
  inodeMsg->clear_inodemetadata();
  for (const InodeMetadata& m : resp.inodelist().inodemetadata())
    *inodeMsg->add_inodemetadata() = m;
  *cookie = resp.cookie();
  *eof = resp.eod();
  return 0;
}

}  // namespace tyrn::fs
