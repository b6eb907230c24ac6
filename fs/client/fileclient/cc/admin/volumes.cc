// Volume operations of one request each: snapshots that recognise their
// own earlier try, volume mounts and the size of a name container.
#include <cerrno>
#include <cstdio>
#include <string>

#include "fs/client/fileclient/cc/attr/file_rpc.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/client/process_start.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/fileserver.pb.h"
#include "fs/proto/qarn.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_CLIENT_CC);

namespace tyrn::fs {

namespace {

using ll = long long;
using ull = unsigned long long;

constexpr uint64_t kBlockShift = 13;  // 8 KiB blocks
// Restarts after removing this call's own incomplete snapshot; a server
// that keeps leaving it incomplete ends the call with EEXIST.
constexpr int kMaxSnapshotRestarts = 10;

const char* OrNil(const char* s) { return s != nullptr ? s : "(nil)"; }

// seconds << 31 + the 100-microsecond fraction, from one clock reading.
uint64_t NewVerifier() {
  uint32_t sec = 0, husec = 0;
  GetTime(&sec, &husec);
  return (uint64_t{sec} << 31) + husec;
}

enum class Existing { kOthers, kOurs, kOursIncomplete };

// Whose snapshot the EEXIST reply describes.
Existing Classify(const SnapVolumeResponse& resp, uint64_t verifier, const char* vName,
                  const char* sName) {
  if (!resp.has_snapshotinfo() || !resp.snapshotinfo().has_verifier()) {
    TRACE(Client, Debug,
          "createSnapshot volume %s snapshot %s : failed with EEXIST, and verifier missing",
          OrNil(vName), OrNil(sName));
    return Existing::kOthers;
  }
  if (resp.snapshotinfo().verifier() != verifier) {
    TRACE(Client, Debug,
          "createSnapshot volume %s snapshot %s : failed with EEXIST, and verifier mismatches",
          OrNil(vName), OrNil(sName));
    return Existing::kOthers;
  }
  if (!resp.snapshotinfo().snapshotinprogress()) {
    TRACE(Client, Debug,
          "createSnapshot volume %s snapshot %s : failed with EEXIST, and verifier matches. "
          "Treating this as successful",
          OrNil(vName), OrNil(sName));
    return Existing::kOurs;
  }
  TRACE(Client, Info,
        "createSnapshot volume %s snapshot %s : failed with EEXIST, and verifier matches, but "
        "snapshot create is incomplete. Deleting snapshot and retrying",
        OrNil(vName), OrNil(sName));
  return Existing::kOursIncomplete;
}

}  // namespace

int FenClient::createSnapshot(const char* vName, int volId, int rootCid, const char* sName,
                              bool mirrorSnapshot, const char* username) {
  CredentialsMsg creds;
  if (int err = AddCredentials(&creds, username, nullptr)) return err;
  return createSnapshot(vName, volId, rootCid, sName, mirrorSnapshot, &creds);
}

int FenClient::createSnapshot(const char* vName, int volId, int rootCid, const char* sName,
                              bool mirrorSnapshot, const CredentialsMsg* userCreds) {
  if (sName == nullptr || userCreds == nullptr) return EINVAL;
  const uint64_t verifier = NewVerifier();
  SnapVolumeV2Request req;
  req.set_snapname(sName);
  req.set_volid(static_cast<uint32_t>(volId));
  req.set_rwrootcid(static_cast<uint32_t>(rootCid));
  req.set_ismirrorsnapshot(mirrorSnapshot);
  *req.mutable_creds() = *userCreds;
  req.set_verifier(verifier);
  if (mirrorSnapshot) req.set_matchfeaturelist(false);

  FidMsg policyFid;
  policyFid.set_cid(static_cast<uint32_t>(rootCid));
  policyFid.set_cinum(0);
  policyFid.set_uniq(0);
  const std::string after = std::string(" snapshot ") + OrNil(sName);
  const ProfileTail tail{" SnapVolumeV2 volume", OrNil(vName), 0, after.c_str()};

  int err = 0;
  for (int restarts = 0;; restarts++) {
    SnapVolumeResponse resp;
    RpcExchange x = FileExchange(SnapVolumeV2Proc, "SnapVolumeV2Proc", &req, &resp, &policyFid,
                                 BindingMode::kMaster);
    SetProfileTail(&x, &tail);
    err = SendRpc(&x);
    if (err != EEXIST) break;
    Existing e = Classify(resp, verifier, vName, sName);
    if (e == Existing::kOurs) return 0;
    if (e == Existing::kOthers) break;
    if (restarts == kMaxSnapshotRestarts) break;
    int del = cidCache_.DeleteSnapshot(static_cast<uint32_t>(resp.snapshotinfo().snapshotid()),
                                       *userCreds);
    if (del != 0 && del != ENOENT) {
      TRACE(Client, Err,
            "createSnapshot volume %s snapshot %s : failed with EEXIST, and deletion of "
            "incomplete snapshot failed %lld",
            OrNil(vName), OrNil(sName), static_cast<ll>(del));
      break;
    }
  }
  if (err == 0) return 0;
  TRACE(Client, Err, "Snapshot create failed for Volume %s, snapshot %s, error %lld", OrNil(vName),
        OrNil(sName), static_cast<ll>(err));
  return err;
}

int FenClient::MountVolume(FidMsg* parentFid, const char* dirEntryName, const char* mountPath,
                           const char* volName, const char* username, int mode) {
  if (parentFid == nullptr || dirEntryName == nullptr || mountPath == nullptr ||
      volName == nullptr) {
    return EINVAL;
  }
  VolMountRequest req;
  *req.mutable_parent() = *parentFid;
  req.set_name(dirEntryName);
  req.set_volname(volName);
  req.set_pathname(mountPath);
  req.set_needrespattrs(true);
  req.mutable_sattr()->set_mode(static_cast<uint32_t>(mode));
  if (int err = AddCredentials(req.mutable_creds(), username, req.mutable_sattr())) return err;

  VolMountResponse resp;
  RpcExchange x =
      FileExchange(VolMountProc, "VolMountProc", &req, &resp, parentFid, BindingMode::kMaster);
  const std::string after = std::string(" Path ") + mountPath;
  const ProfileTail tail{" VolMount volume", volName, 0, after.c_str()};
  SetProfileTail(&x, &tail);
  int err = SendRpc(&x);
  if (err != 0) {
    TRACE(Client, Err,
          "Volume mount failed for volume %s, Path %s, error %lld, for parent fid %llu.%llu.%llu",
          volName, mountPath, static_cast<ll>(err), static_cast<ull>(parentFid->cid()),
          static_cast<ull>(parentFid->cinum()), static_cast<ull>(parentFid->uniq()));
  }
  return err;
}

int FenClient::GetNameContainerSize(FidMsg* f, uint64_t* size) {
  if (f == nullptr || size == nullptr) return EINVAL;
  ContainerStatRequest req;
  req.set_cid(f->cid());
  if (int err = AddCredentials(req.mutable_creds(), nullptr, nullptr)) return err;
  TRACE(Client, Debug, ">GetNameContainerSize: fid %llu.%llu.%llu", static_cast<ull>(f->cid()),
        static_cast<ull>(f->cinum()), static_cast<ull>(f->uniq()));
  ContainerStatResponse resp;
  RpcExchange x =
      FileExchange(ContainerStatProc, "ContainerStatProc", &req, &resp, f, BindingMode::kReplica);
  x.profileWords = " ContainerStat";
  int err = SendRpc(&x);
  *size = err == 0 ? resp.nblocks() << kBlockShift : 0;
  return err;
}

}  // namespace tyrn::fs
