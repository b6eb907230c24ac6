// Making one directory, and what an existing name leads to.
#include <cerrno>
#include <cstdio>
#include <string>

#include "fs/client/fileclient/cc/attr/file_rpc.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/namespace/create_pieces.h"
#include "fs/client/fileclient/cc/namespace/walk_pieces.h"
#include "fs/common/error_text.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/fileserver.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_CLIENT_CC);

namespace tyrn::fs {

namespace {

using ll = long long;
using ull = unsigned long long;

// The newer form while the servers take it; a server that rejects it
// switches the client to the older one for good, within the same call.
void ChooseMkdirForm(RpcExchange* x, void* arg) {
  const auto* c = static_cast<const FenClient*>(arg);
  if (c->useSUProc()) {
    x->procedure = MkdirSUProc;
    x->procName = "MkdirSUProc";
  } else {
    x->procedure = MkdirProc;
    x->procName = "MkdirProc";
  }
}

void BuildRequest(const FidMsg& parentFid, const char* name, int mask, int mode, bool compress,
                  uint64_t chunkSize, bool wantSize, MkdirRequest* req) {
  *req->mutable_parent() = parentFid;
  req->set_name(name);
  req->set_needrespattrs(true);
  SetattrMsg* s = req->mutable_sattr();
  s->set_mode(static_cast<uint32_t>(mode));
  if (mask & CompressBit) s->set_cancompress(compress);
  if (mask & ChunkSizeBit) s->set_chunksize(chunkSize);
  if (wantSize) req->set_needcontainersize(true);
}

// The directory that an existing link `name` of `parentFid` leads to, into
// *childFid (and *childAttr); EEXIST, *childFid untouched, when it leads to
// something else.
int FollowSymlink(FenClient* c, const FidMsg& parentFid, const char* name, FidMsg* childFid,
                  char** trailpath, FenClntFileAttr* childAttr) {
  TRACE(Client, Debug, "Mkdir: symlink encountered for %s", name);
  FidMsg target;
  FenClntFileAttr attrs;
  int err = c->LookupFid(name, nullptr, trailpath, &target, true, &parentFid, &attrs);
  if (err != 0) return err;
  if (attrs.fileType != FTDirectory) return EEXIST;
  *childFid = target;
  if (childAttr != nullptr) {
    *childAttr = attrs;
    childAttr->fid = target;
  }
  return 0;
}

// What a reply of EEXIST leads to; *fromReply tells whether *childAttr is
// still to be filled from the reply.
int ResolveExisting(FenClient* c, const FidMsg& parentFid, const char* name,
                    const MkdirResponse& resp, FidMsg* childFid, char** trailpath,
                    FenClntFileAttr* childAttr, FileType* found, bool* fromReply) {
  const AttrMsg& attr = resp.postchildattr();
  *found = attr.type();
  *fromReply = false;
  switch (attr.type()) {
    case FTDirectory:
      *childFid = resp.child();
      *fromReply = true;
      return EEXIST;
    case FTSymlink:
      return FollowSymlink(c, parentFid, name, childFid, trailpath, childAttr);
    case FTVolLink: {
      TRACE(Client, Debug, "Mkdir: vol link encountered for %s", name);
      int err = c->GetVolumeRootFidAndAttr(attr.volname().c_str(), attr.vollinkattr().type(),
                                           childFid, childAttr, &parentFid);
      if (err == 0 && childAttr != nullptr) childAttr->fid = *childFid;
      return err;
    }
    default:
      return EEXIST;
  }
}

}  // namespace

int MkdirFinding(FenClient* c, const FidMsg* parentFid, const char* name, int mask, int mode,
                 FidMsg* childFid, bool compress, uint64_t chunkSize, char** trailpath,
                 uint64_t* nameSizeInBytes, FenClntFileAttr* childAttr, FileType* found) {
  *found = static_cast<FileType>(0);
  if (parentFid == nullptr || name == nullptr || childFid == nullptr) return EINVAL;
  const ull pc = parentFid->cid(), pi = parentFid->cinum(), pu = parentFid->uniq();
  MkdirRequest req;
  BuildRequest(*parentFid, name, mask, mode, compress, chunkSize, nameSizeInBytes != nullptr, &req);
  int err = c->AddCredentials(req.mutable_creds(), nullptr, req.mutable_sattr());
  if (err != 0) return err;

  MkdirResponse resp;
  RpcExchange x =
      FileExchange(MkdirSUProc, "MkdirSUProc", &req, &resp, parentFid, BindingMode::kMaster);
  x.beforeTry = ChooseMkdirForm;
  x.beforeTryArg = c;
  char words[320];
  snprintf(words, sizeof words, " Mkdir compress %d chunksize %lu DirName %s ", compress ? 1 : 0,
           static_cast<unsigned long>(chunkSize), name);
  x.profileWords = words;
  err = c->SendRpc(&x);

  bool fromReply = false;
  if (err == 0) {
    if (resp.has_postparentattr()) c->itab().CacheThisInode(*parentFid, resp.postparentattr());
    if (resp.has_child()) {
      *childFid = resp.child();
      fromReply = true;
    } else {
      TRACE(Client, Err, "Mkdir failed for %s in fid %llu.%llu.%llu, child not found in response",
            name, pc, pi, pu);
      err = kBadReply;
    }
  } else if (err == EEXIST) {
    if (resp.has_child() && resp.has_postchildattr()) {
      err = ResolveExisting(c, *parentFid, name, resp, childFid, trailpath, childAttr, found,
                            &fromReply);
    } else {
      TRACE(Client, Err,
            "Mkdir failed for %s in fid %llu.%llu.%llu, child/attrs not found in response", name,
            pc, pi, pu);
      err = kBadReply;
    }
  }
  if (nameSizeInBytes != nullptr && resp.has_containernumblocks()) {
    *nameSizeInBytes = resp.containernumblocks() * kContainerBlockBytes;
  }
  TRACE(Client, Debug, "Mkdir: Dir %s, resp status %lld", name, static_cast<ll>(resp.status()));
  if (err != 0 && err != EEXIST) return err;
  if (fromReply && childAttr != nullptr && resp.has_postchildattr()) {
    GetAttrFromMsg(resp.postchildattr(), childAttr);
    childAttr->fid = *childFid;
  }
  TRACE(Client, Debug, "Mkdir: Dir %s, resp fid %llu.%llu.%llu", name,
        static_cast<ull>(childFid->cid()), static_cast<ull>(childFid->cinum()),
        static_cast<ull>(childFid->uniq()));
  return err;
}

int FenClient::Mkdir(const FidMsg* parentFid, const char* name, int mask, int mode,
                     FidMsg* childFid, bool compress, uint64_t chunkSize, char** trailpath,
                     uint64_t* nameSizeInBytes, FenClntFileAttr* childAttr) {
  FileType found;
  return MkdirFinding(this, parentFid, name, mask, mode, childFid, compress, chunkSize, trailpath,
                      nameSizeInBytes, childAttr, &found);
}

}  // namespace tyrn::fs
