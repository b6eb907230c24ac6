// Making regular files, devices, pipes and sockets, and recognising the
// object that an own earlier try made before its reply was lost.
#include <cerrno>
#include <cstdio>
#include <string>

#include "fs/client/fileclient/cc/attr/file_rpc.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/client/process_start.h"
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

// Fid numbers from here on are traced as invalid, never refused.
constexpr uint64_t kFirstInvalidFidPart = 1ull << 31;

const char* OrNil(const char* s) { return s != nullptr ? s : "(nil)"; }

// The client's time stamp of one creation, sent as both atime and mtime.
struct Stamp {
  uint32_t sec = 0;
  uint32_t husec = 0;

  void Put(SetattrMsg* s) const {
    s->mutable_atime()->set_sec(sec);
    s->mutable_atime()->set_husec(husec);
    s->mutable_mtime()->set_sec(sec);
    s->mutable_mtime()->set_husec(husec);
  }
  // An EEXIST whose object is empty and carries this stamp was made by an
  // earlier try of this very call, whose reply was lost.
  bool MadeIt(const AttrMsg& a) const {
    return a.size() == 0 && a.mtime().sec() == sec && a.mtime().husec() == husec &&
           a.atime().sec() == sec && a.atime().husec() == husec;
  }
};

Stamp Now() {
  Stamp s;
  GetTime(&s.sec, &s.husec);
  return s;
}

bool InvalidFid(const FidMsg& f) {
  return f.cid() >= kFirstInvalidFidPart || f.cinum() >= kFirstInvalidFidPart ||
         f.uniq() >= kFirstInvalidFidPart;
}

void TraceFailure(bool device, const char* file, int err, const FidMsg& parent) {
  const ull c = parent.cid(), i = parent.cinum(), u = parent.uniq();
  if (device) {
    TRACE(Client, Err, "CreateDevice failed for file %s, error %s(%lld) fid %llu.%llu.%llu", file,
          STRERROR(err), static_cast<ll>(err), c, i, u);
  } else {
    TRACE(Client, Err, "Create failed for file %s, error %s(%lld) fid %llu.%llu.%llu", file,
          STRERROR(err), static_cast<ll>(err), c, i, u);
  }
}

// Runs a creation through the request loop, at the parent's master.
template <class Request, class Response>
int SendCreation(FenClient* c, uint16_t procedure, const char* procName, const FidMsg& parent,
                 const std::string& words, Request* req, Response* resp) {
  int err = c->AddCredentials(req->mutable_creds(), nullptr, req->mutable_sattr());
  if (err != 0) return err;
  RpcExchange x = FileExchange(procedure, procName, req, resp, &parent, BindingMode::kMaster);
  x.profileWords = words.c_str();
  return c->SendRpc(&x);
}

// The fields that both creations send alike; the one time stamp of the
// call goes in as atime and mtime. The trace opens the call.
template <class Request>
Stamp StartRequest(const FidMsg& parent, const char* file, int mode, const char* parentPath,
                   Request* req) {
  TRACE(Client, Debug, ">Create: File %s, ppath %s, pfid %llu.%llu.%llu", file, OrNil(parentPath),
        static_cast<ull>(parent.cid()), static_cast<ull>(parent.cinum()),
        static_cast<ull>(parent.uniq()));
  *req->mutable_parent() = parent;
  req->set_name(file);
  req->set_needrespattrs(true);
  req->mutable_sattr()->set_mode(static_cast<uint32_t>(mode));
  const Stamp stamp = Now();
  stamp.Put(req->mutable_sattr());
  return stamp;
}

std::string Words(const char* format, const char* a, const char* b) {
  char buf[FenClient::kMaxPathLen + 512];
  snprintf(buf, sizeof buf, format, a, b);
  return buf;
}

}  // namespace

Inode* FenClient::Create(const FidMsg* parent, const char* file, const FenClntFileAttr* fattr,
                         const char* parent_path, int* perror, FenClntFileAttr* respFattr,
                         uint64_t* nameSizeInBytes) {
  if (perror == nullptr) return nullptr;
  if (parent == nullptr || file == nullptr || fattr == nullptr || respFattr == nullptr ||
      fattr->keytype != 0) {
    *perror = EINVAL;
    return nullptr;
  }
  const ull pc = parent->cid(), pi = parent->cinum(), pu = parent->uniq();
  CreateRequest req;
  const Stamp stamp = StartRequest(*parent, file, fattr->mode, parent_path, &req);
  if (fattr->mask & ChunkSizeBit) req.mutable_sattr()->set_chunksize(fattr->chunkSize);
  if (nameSizeInBytes != nullptr) req.set_needcontainersize(true);
  CreateResponse resp;
  int err = SendCreation(this, CreateProc, "CreateProc", *parent,
                         Words(" Create File %s, ppath %s", file, OrNil(parent_path)), &req, &resp);
  if (err != 0 && err != EEXIST) {
    TraceFailure(false, file, err, *parent);
    *perror = err;
    return nullptr;
  }

  InodeRef ino;
  if (!resp.has_postchildattr() || !resp.has_child()) {
    TRACE(Client, Err,
          "Create failed for file %s, No attributes returned in response. fid %llu.%llu.%llu", file,
          pc, pi, pu);
    err = kBadReply;
  } else {
    ino = itab_.AllocateInode(resp.child(), resp.postchildattr(), file);
    if (!ino) {
      TraceFailure(false, file, ENFILE, *parent);
      *perror = ENFILE;
      return nullptr;
    }
    ino->CopyAttrs(respFattr);
    respFattr->fid = resp.child();
    TRACE(Client, Debug, "Create: File %s using chunkSize %llu", file,
          static_cast<ull>(respFattr->chunkSize));
    if (respFattr->chunkSize == 0) {
      TRACE(Client, Debug, "Create: File %s, No fidmap for the file", file);
    }
    if (err == EEXIST && stamp.MadeIt(resp.postchildattr())) err = 0;
    if (err == 0 && resp.has_postparentattr()) {
      itab_.CacheThisInode(*parent, resp.postparentattr());
    }
  }
  if (resp.has_child()) {
    const FidMsg& f = resp.child();
    if (InvalidFid(f)) {
      TRACE(Client, Err, "INVALID_FID: fid %llu.%llu.%llu for the file %s, ppath %s is invalid",
            static_cast<ull>(f.cid()), static_cast<ull>(f.cinum()), static_cast<ull>(f.uniq()),
            file, OrNil(parent_path));
    }
    // A path names what a walk ends at, never a symbolic link.
    const bool cacheable = ino && resp.postchildattr().type() != FTSymlink;
    if (cacheable && parent_path != nullptr && fidCache_ != nullptr) {
      fidCache_->CreateFidCacheEntry(parent_path, f);
    }
  }
  if (nameSizeInBytes != nullptr && resp.has_containernumblocks()) {
    *nameSizeInBytes = resp.containernumblocks() * kContainerBlockBytes;
  }
  TRACE(Client, Debug, "<Create: File %s, ppath %s, pfid %llu.%llu.%llu", file, OrNil(parent_path),
        pc, pi, pu);
  *perror = err;
  return err == kBadReply ? nullptr : ino.release();
}

Inode* FenClient::CreateDevice(const FidMsg* parent, const char* file, const FenClntFileAttr* fattr,
                               const char* parent_path, int* perror, FenClntFileAttr* respFattr) {
  if (perror == nullptr) return nullptr;
  if (parent == nullptr || file == nullptr || fattr == nullptr || fattr->keytype != 0 ||
      fattr->filesubType < FSTDevPipe || fattr->filesubType > FSTDevChar) {
    *perror = EINVAL;
    return nullptr;
  }
  const ull pc = parent->cid(), pi = parent->cinum(), pu = parent->uniq();
  CreateDevRequest req;
  const Stamp stamp = StartRequest(*parent, file, fattr->mode, parent_path, &req);
  req.set_subtype(fattr->filesubType);
  req.set_devmajor(static_cast<int32_t>(fattr->major));
  req.set_devminor(static_cast<int32_t>(fattr->minor));
  char words[FenClient::kMaxPathLen + 512];
  snprintf(words, sizeof words, " CreateDev major %u, minor %u File %s, ppath %s", fattr->major,
           fattr->minor, file, OrNil(parent_path));
  CreateDevResponse resp;
  int err = SendCreation(this, CreateDevProc, "CreateDevProc", *parent, words, &req, &resp);
  if (err == EEXIST && resp.has_postchildattr() && stamp.MadeIt(resp.postchildattr())) err = 0;
  if (err != 0) {
    TraceFailure(true, file, err, *parent);
    *perror = err;
    return nullptr;
  }

  if (resp.has_postchildattr() && respFattr != nullptr) {
    GetAttrFromMsg(resp.postchildattr(), respFattr);
  }
  if (resp.has_postparentattr()) itab_.CacheThisInode(*parent, resp.postparentattr());
  if (resp.has_child()) {
    const FidMsg& f = resp.child();
    if (InvalidFid(f)) {
      TRACE(Client, Err,
            "CreateDevice INVALID_FID: fid %llu.%llu.%llu for the file %s, ppath %s is invalid",
            static_cast<ull>(f.cid()), static_cast<ull>(f.cinum()), static_cast<ull>(f.uniq()),
            file, OrNil(parent_path));
    }
    if (respFattr != nullptr) respFattr->fid = f;
    // Without attributes the table would answer with an empty record for
    // a while; the next GetAttr asks the server instead.
    if (resp.has_postchildattr()) itab_.CacheThisInode(f, resp.postchildattr());
    if (parent_path != nullptr && fidCache_ != nullptr) {
      fidCache_->CreateFidCacheEntry(parent_path, f);
    }
  }
  TRACE(Client, Debug, "<CreateDevice: File %s, ppath %s, pfid %llu.%llu.%llu", file,
        OrNil(parent_path), pc, pi, pu);
  *perror = 0;
  return nullptr;
}

void FenClient::InvalidateInodeForced(const FidMsg& fid) { itab_.Invalidate(fid, true); }

}  // namespace tyrn::fs
