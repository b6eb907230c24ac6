// The file read: a range cut into pieces that each lie in one fid (the
// primary fid's first 64 KiB, or one chunk), one request per piece through
// the request loop, locally through the page pool on a piece's first try
// when the server runs on this node, remotely otherwise.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/attr/file_rpc.h"
#include "fs/client/fileclient/cc/cache/shmem.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/client/process_settings.h"
#include "fs/client/fileclient/cc/data/read_reply.h"
#include "fs/common/compress/compression_type.h"
#include "fs/common/error_text.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/fileserver.pb.h"
#include "fs/proto/fileserver_io.pb.h"
#include "fs/rpc/rpc_binding.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_CLIENT_CC);

namespace tyrn::fs {

namespace {

using ll = long long;
using ull = unsigned long long;

constexpr uint64_t kPrimaryBytes = 65536;
constexpr uint32_t kMaxReadCompressor = CompressionType::ZLIB;
constexpr int kInlineIovs = 136;

// The piece's two vector arrays: on the stack for pieces of up to about a
// megabyte, on the heap for longer ones.
class PieceIovs {
 public:
  void Size(int n) {
    auto count = static_cast<size_t>(n);
    if (n <= kInlineIovs) {
      c_ = cInline_;
      cipher_ = cipherInline_;
    } else {
      cHeap_.assign(count, iovec{});
      cipherHeap_.assign(count, iovec{});
      c_ = cHeap_.data();
      cipher_ = cipherHeap_.data();
    }
    std::fill_n(c_, count, iovec{});
    std::fill_n(cipher_, count, iovec{});
  }
  iovec* c() { return c_; }
  iovec* cipher() { return cipher_; }

 private:
  iovec cInline_[kInlineIovs];
  iovec cipherInline_[kInlineIovs];
  std::vector<iovec> cHeap_, cipherHeap_;
  iovec* c_ = cInline_;
  iovec* cipher_ = cipherInline_;
};

struct Peer {
  ll a, b, c, d, port;
};

Peer PeerOf(RpcBinding* b) {
  if (b == nullptr) return {};
  uint64_t p = b->GetPeer();
  auto ip = static_cast<uint32_t>(p >> 32);
  return {(ip >> 24) & 0xFF, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF,
          static_cast<ll>(p & 0xFFFF)};
}

bool InPool(const Shmem* shm, const iovec& v) {
  const uint8_t* b = static_cast<const uint8_t*>(v.iov_base);
  return b >= shm->base() && b + v.iov_len <= shm->base() + shm->sizeBytes() &&
         (b - shm->base()) % static_cast<ptrdiff_t>(Shmem::kPageSize) == 0;
}

// One piece of a read and its tries.
struct ReadPiece {
  FenClient* client = nullptr;
  Inode* inode = nullptr;
  const char* name = "";
  uint64_t startOff = 0;
  uint32_t length = 0;  // of the whole read still to come
  uint32_t lenToRead = 0;
  uint64_t off = 0;
  int numIov = 0;
  iovec* iov = nullptr;
  FidMsg fidToRead;
  ReadFileRequest req;
  ReadFileResponse* resp = nullptr;
  SetupReadIovArg arg;
  PieceIovs vecs;
  bool triedInSeries = false;
  bool localTry = false;
  bool offload = false;
  char profileName[300] = {};
};

void WriteReadProfile(const RpcExchange& x, uint32_t ip, uint32_t port, int64_t elapsedMs,
                      int result, void* argp) {
  const auto* p = static_cast<const ReadPiece*>(argp);
  const FidMsg& f = *x.fid;
  TRACE(ClntProfileRpc, Debug,
        "Profile: CltRpcDone: server%lld.%lld.%lld.%lld:%lld took %ld msec for Proc Read error %d "
        "FID %llu.%llu.%llu off %lld len %lldname %s",
        static_cast<ll>(ip >> 24), static_cast<ll>((ip >> 16) & 0xFF),
        static_cast<ll>((ip >> 8) & 0xFF), static_cast<ll>(ip & 0xFF), static_cast<ll>(port),
        static_cast<long>(elapsedMs), result, static_cast<ull>(f.cid()),
        static_cast<ull>(f.cinum()), static_cast<ull>(f.uniq()), static_cast<ll>(p->off),
        static_cast<ll>(p->lenToRead), p->name);
}

// Before each try: the procedure form, and local (first try of a series,
// server on this node, pages in the pool) or remote.
void PrepareTry(RpcExchange* x, void* argp) {
  auto* p = static_cast<ReadPiece*>(argp);
  SetupReadIovArg& a = p->arg;
  Shmem* shm = ProcessShmem();
  bool local = false;
  if (!p->triedInSeries && configuredLocalIO.load() && (a.useCallerShm || a.haveShmIov)) {
    int serverId = 0, err = 0;
    RpcBinding* b = p->client->cidCache().GetBinding(p->fidToRead.cid(), false, &serverId, &err);
    local = b != nullptr && b->peerLocal_;
  }
  p->triedInSeries = true;
  if (!local && a.useCallerShm) {
    // The caller's pages serve local tries only.
    for (int i = 0; i < a.numCiov; i++) a.cIov[i] = iovec{};
    a.useCallerShm = false;
  }
  p->req.clear_shmsegid();
  p->req.clear_shmindex();
  p->req.clear_maxcompressortype();
  uint16_t proc = FileReadProc;
  if (p->client->useMCProc()) {
    proc = FileReadMCProc;
    p->req.set_maxcompressortype(kMaxReadCompressor);
  }
  a.numCipherIovs = 0;
  a.dataIsDirect = false;
  a.isCompressed = false;
  a.damaged = false;
  a.received = false;
  a.receivedBytes = 0;
  p->localTry = local;
  p->req.set_isremote(!local);
  if (local) {
    p->req.set_shmsegid(shm->shmid());
    for (int i = 0; i < p->numIov; i++) {
      if (!a.useCallerShm) a.cIov[i].iov_len = p->iov[i].iov_len;
      p->req.add_shmindex(static_cast<int32_t>(shm->PageIndex(a.cIov[i].iov_base)));
    }
    if (!a.useCallerShm) a.cIov[p->numIov].iov_len = kReadBlockBytes;
    x->procedure = static_cast<uint16_t>(proc | kNoTimeoutProcBit);
    x->replyData = {};
    x->replyDataCb = SetupLocalReadIovCB;
    x->replyDataArg = &a;
    TRACE(Client, Debug,
          ">ReadRPC: %s %lld len: %lld, local read req for fid: %llu.%llu.%llu off %lld len %lld",
          p->name, static_cast<ll>(p->startOff), static_cast<ll>(p->length),
          static_cast<ull>(p->fidToRead.cid()), static_cast<ull>(p->fidToRead.cinum()),
          static_cast<ull>(p->fidToRead.uniq()), static_cast<ll>(p->off),
          static_cast<ll>(p->lenToRead));
  } else {
    x->procedure = proc;
    x->replyData = {};
    x->replyDataCb = SetupReadIovCB;
    x->replyDataArg = &a;
    // The server of this try, looked up only when the line is written.
    Peer node{};
    if (GT != nullptr && GT->Passes(Module::Client, TraceLevel::Debug)) {
      int serverId = 0, err = 0;
      node = PeerOf(p->client->cidCache().GetBinding(p->fidToRead.cid(), false, &serverId, &err));
    }
    TRACE(Client, Debug,
          ">ReadRPC: %s %lld len: %lld, remote read req for fid: %llu.%llu.%llu off %lld len %lld "
          "node %lld.%lld.%lld.%lld:%lld",
          p->name, static_cast<ll>(p->startOff), static_cast<ll>(p->length),
          static_cast<ull>(p->fidToRead.cid()), static_cast<ull>(p->fidToRead.cinum()),
          static_cast<ull>(p->fidToRead.uniq()), static_cast<ll>(p->off),
          static_cast<ll>(p->lenToRead), node.a, node.b, node.c, node.d, node.port);
  }
}

// The piece's own pages: the caller's when they lie in the pool and the
// server reads locally, else pool pages for a local first try; a remote
// try takes registered pages only when its reply needs them.
void ArrangePages(ReadPiece* p, bool peerLocal) {
  SetupReadIovArg& a = p->arg;
  Shmem* shm = ProcessShmem();
  if (!peerLocal || !configuredLocalIO.load() || !shm->initialized()) return;
  FenClntFileAttr attr;
  if (p->inode != nullptr) p->inode->CopyAttrs(&attr);
  bool callerPages = p->inode != nullptr && !attr.canCompress;
  for (int i = 0; callerPages && i < p->numIov; i++) callerPages = InPool(shm, p->iov[i]);
  if (callerPages) {
    for (int i = 0; i < p->numIov; i++) a.cIov[i] = p->iov[i];
    TRACE(Client, Debug, "Using caller passed shared memory for read");
    a.useCallerShm = true;
    return;
  }
  a.haveShmIov = shm->AllocIov(std::span<iovec>(a.cIov, static_cast<size_t>(a.numCiov)));
}

// Every caller vector of the piece must hold its block's part of the
// range; its length becomes exactly that part.
bool FitCallerVectors(ReadPiece* p) {
  uint64_t pos = p->startOff, end = p->startOff + p->lenToRead;
  for (int i = 0; i < p->numIov; i++) {
    uint64_t part = std::min(end, (pos / kReadBlockBytes + 1) * kReadBlockBytes) - pos;
    if (p->iov[i].iov_base == nullptr || p->iov[i].iov_len < part) return false;
    p->iov[i].iov_len = part;
    pos += part;
  }
  return true;
}

// Zeros for a chunk without storage, up to the end of the file.
uint32_t FillHole(ReadPiece* p, uint64_t fileSize) {
  uint64_t want =
      fileSize > p->startOff ? std::min<uint64_t>(p->lenToRead, fileSize - p->startOff) : 0;
  uint64_t done = 0;
  for (int i = 0; i < p->numIov && done < want; i++) {
    uint64_t n = std::min<uint64_t>(p->iov[i].iov_len, want - done);
    memset(p->iov[i].iov_base, 0, n);
    p->iov[i].iov_len = n;
    done += n;
  }
  return static_cast<uint32_t>(done);
}

enum class Checked { kGood, kDamaged, kUnpackFailed };

// What the reply delivered, checked and put in the caller's vectors.
Checked TakeReply(ReadPiece* p) {
  SetupReadIovArg& a = p->arg;
  if (p->localTry) {
    CheckLocalReply(&a);
  } else if (!a.received && (p->resp->count() != 0 || p->resp->blockinfo_size() != 0)) {
    a.damaged = true;  // the reply promised data that it did not carry
  } else if (!a.damaged && p->resp->has_datakey() && a.numCipherIovs > 0 && !DecryptReadData(&a)) {
    TRACE(Client, Err, "Read: File %s, data of off %lld len %lld does not decrypt", p->name,
          static_cast<ll>(p->off), static_cast<ll>(p->lenToRead));
    a.damaged = true;
  }
  TRACE(Client, Debug, "ReadRPC %s resp bytes %lld, eof %lld, blockInfo %lld", p->name,
        static_cast<ll>(p->resp->count()), static_cast<ll>(p->resp->eof()),
        static_cast<ll>(p->resp->blockinfo_size()));
  if (a.damaged) return Checked::kDamaged;
  if (!CrcOk(a.dataIsDirect ? p->iov : a.cIov, p->numIov, p->off, *p->resp)) {
    return Checked::kDamaged;
  }
  return CopyOutReadData(&a) ? Checked::kGood : Checked::kUnpackFailed;
}

// The piece's tries through the request loop, once more after a reply
// that fails its checks. 0 once the data is in the caller's vectors; else
// the error, with `*stale` set when the piece is to start again with its
// chunk fid looked up afresh (its first ESTALE).
int RunTries(ReadPiece* p, bool* clearedFidMap, bool* stale) {
  static constexpr int kEstaleStatus[] = {ESTALE};
  const FidMsg& fid = p->fidToRead;
  const FidMsg& pfid = p->inode != nullptr ? p->inode->primaryFid() : FidMsg::default_instance();
  bool retried = false;
  for (;;) {
    p->triedInSeries = false;
    RpcExchange x =
        FileExchange(FileReadProc, "FileReadProc", &p->req, p->resp, &fid, BindingMode::kReplica);
    x.beforeTry = PrepareTry;
    x.beforeTryArg = p;
    x.stopStatuses = kEstaleStatus;
    x.profile = WriteReadProfile;
    x.profileArg = p;
    int err = p->client->SendRpc(&x);
    Peer peer = PeerOf(x.binding);
    TRACE(Client, Debug,
          "<ReadRPC: %s %lld len: %lld, resp for fid: %llu.%llu.%llu off %lld len %lld, err: "
          "%lld node %lld.%lld.%lld.%lld:%lld",
          p->name, static_cast<ll>(p->startOff), static_cast<ll>(p->length),
          static_cast<ull>(fid.cid()), static_cast<ull>(fid.cinum()), static_cast<ull>(fid.uniq()),
          static_cast<ll>(p->off), static_cast<ll>(p->lenToRead), static_cast<ll>(err), peer.a,
          peer.b, peer.c, peer.d, peer.port);
    if (x.noServer) {
      TRACE(Client, Err, "Read failed for file %s, no server found for cid %llu fid %llu.%llu.%llu",
            p->name, static_cast<ull>(fid.cid()), static_cast<ull>(fid.cid()),
            static_cast<ull>(fid.cinum()), static_cast<ull>(fid.uniq()));
      return err;
    }
    if (err == ESTALE) {
      TRACE(Client, Err,
            "ReadRPC: %s, Got ESTALE, deleting fid %llu.%llu.%llu from cache, for off %lld node "
            "%lld.%lld.%lld.%lld:%lld",
            p->name, static_cast<ull>(fid.cid()), static_cast<ull>(fid.cinum()),
            static_cast<ull>(fid.uniq()), static_cast<ll>(p->startOff), peer.a, peer.b, peer.c,
            peer.d, peer.port);
      if (p->inode != nullptr) p->client->fidmap().ClearEntryForOffset(p->inode, p->startOff);
      if (!*clearedFidMap) {
        TRACE(Client, Debug, "ReadRPC: %s, Got ESTALE, retry-ing read for off %lld, len %lld",
              p->name, static_cast<ll>(p->startOff), static_cast<ll>(p->lenToRead));
        *clearedFidMap = true;
        *stale = true;
        return err;
      }
    }
    if (err != 0) {
      TRACE(Client, Err,
            "Read failed for file %s, error %s(%lld), off %lld len %lld for fid %llu.%llu.%llu",
            p->name, STRERROR(err), static_cast<ll>(err), static_cast<ll>(p->off),
            static_cast<ll>(p->lenToRead), static_cast<ull>(fid.cid()),
            static_cast<ull>(fid.cinum()), static_cast<ull>(fid.uniq()));
      return err;
    }
    Checked c = TakeReply(p);
    if (c == Checked::kGood) return 0;
    if (c == Checked::kUnpackFailed) return EIO;
    TRACE(Client, Err,
          "***Read: File %s, CRC FAILURE pfid %llu.%llu.%llu, startOff %lld, len %lld, "
          "%llu.%llu.%llu off %lld len %lld",
          p->name, static_cast<ull>(pfid.cid()), static_cast<ull>(pfid.cinum()),
          static_cast<ull>(pfid.uniq()), static_cast<ll>(p->startOff), static_cast<ll>(p->length),
          static_cast<ull>(fid.cid()), static_cast<ull>(fid.cinum()), static_cast<ull>(fid.uniq()),
          static_cast<ll>(p->off), static_cast<ll>(p->lenToRead));
    if (retried) return EIO;
    p->req.set_retryingoncrcfailure(true);
    retried = true;
  }
}

}  // namespace

int FenClient::ReadRPC(Inode* inode, uint64_t startOff, uint32_t reqLength,
                       uint64_t intendReadTillOffset, int iovlen, iovec* iov, bool* eofp,
                       SecondaryFid* sfid, uint64_t* localBytesReadp, FidMsg* dirFid,
                       const char* file, uint64_t dirChunkSize, Inode** retInode, VcdAttr* vcdList,
                       int* numVcdsIds, int vcdCapacity) {
  const FidMsg& pfid = inode != nullptr ? inode->primaryFid() : FidMsg::default_instance();
  if (iovlen == 0) {
    TRACE(Client, Debug, "ReadRPC: iovLen is zero, fid %llu.%llu.%llu, off %lu, length %u",
          static_cast<ull>(pfid.cid()), static_cast<ull>(pfid.cinum()),
          static_cast<ull>(pfid.uniq()), static_cast<unsigned long>(startOff), reqLength);
    return 0;
  }
  // The result counts the bytes in an int.
  if ((inode == nullptr && dirFid == nullptr) || reqLength > INT32_MAX) return -EINVAL;
  FenClntFileAttr attr;
  if (inode != nullptr) inode->CopyAttrs(&attr);
  const uint64_t chunkSize = inode != nullptr ? attr.chunkSize : dirChunkSize;
  const std::string nameStore = inode != nullptr ? inode->Name() : std::string();
  const char* name = nameStore.c_str();
  *eofp = false;
  *localBytesReadp = 0;
  TRACE(Client, Debug, "ReadRPC startOff %llu, length %llu, intendReadTillOffset %llu",
        static_cast<ull>(startOff), static_cast<ull>(reqLength),
        static_cast<ull>(intendReadTillOffset));
  TRACE(Client, Debug, " -- Enter ReadRPC -- %s", inode != nullptr ? name : " for openFid2");
  CheckIfNewRpcsEnabled();

  uint64_t endOff = startOff + reqLength;
  if (inode != nullptr && !isFuseClient_) {
    uint64_t fileSize = inode->FileSize();
    if (startOff > fileSize) {
      TRACE(Client, Debug,
            "ReadRPC: Attempting to read past end of file for file %s, EOF is at offset %lld, "
            "request starts at offset %lld",
            name, static_cast<ll>(fileSize), static_cast<ll>(startOff));
    }
    endOff = std::min(endOff, fileSize);
  }
  const bool offload = vcdList != nullptr;
  if (offload && numVcdsIds != nullptr) *numVcdsIds = 0;

  uint32_t length = reqLength;
  int32_t bytesRecd = 0;
  bool eof = false;
  int vcdIdx = 0;
  int iovStart = 0;
  ReadFileResponse resp;
  ReadPiece p;
  p.client = this;
  p.inode = inode;
  p.name = name;
  p.resp = &resp;
  p.offload = offload;
  while (startOff < endOff && !eof) {
    // Cut the piece at the primary fid's 64 KiB or at its chunk's end.
    uint64_t off = startOff;
    uint32_t lenToRead = length;
    if (chunkSize != 0 && startOff < kPrimaryBytes) {
      lenToRead = static_cast<uint32_t>(std::min<uint64_t>(length, kPrimaryBytes - startOff));
    } else if (chunkSize != 0) {
      off = startOff % chunkSize;
      if (length + off > chunkSize) lenToRead = static_cast<uint32_t>(chunkSize - off);
    }
    const int numIov = calculateNumIovs(lenToRead, startOff);
    if (iovStart + numIov > iovlen) return -EINVAL;
    p.startOff = startOff;
    p.length = length;
    p.lenToRead = lenToRead;
    p.off = off;
    p.numIov = numIov;
    p.iov = iov + iovStart;
    if (!FitCallerVectors(&p)) return -EINVAL;
    p.vecs.Size(numIov + 1);
    bool clearedFidMap = false;

  restart:
    p.req.Clear();
    resp.Clear();
    if (offload) p.req.set_isoffloadread(true);
    if (inode != nullptr && offload) {
      *p.req.mutable_fid() = pfid;
      p.fidToRead = pfid;
    } else if (inode != nullptr) {
      TRACE(Client, Debug, "ReadRPC: %s >GetFidForOffset off: %lld", name,
            static_cast<ll>(startOff));
      FidMsg fid;
      int err = fidmap_.GetFidForOffset(this, inode, startOff, false, &fid, sfid, &eof);
      if (err != 0) {
        TRACE(Client, Err,
              "Read: Failed for file %s, fid %llu.%llu.%llu off %lld len %lld, error %lld", name,
              static_cast<ull>(fid.cid()), static_cast<ull>(fid.cinum()),
              static_cast<ull>(fid.uniq()), static_cast<ll>(off), static_cast<ll>(lenToRead),
              static_cast<ll>(err));
        return -err;
      }
      if (eof) {
        TRACE(Client, Warn, "Read: Finished for file %s, off %lld len %lld, with EOF", name,
              static_cast<ll>(off), static_cast<ll>(lenToRead));
        break;
      }
      TRACE(Client, Debug, "ReadRPC: %s <GetFidForOffset off: %lld, offset fid %llu.%llu.%llu",
            name, static_cast<ll>(startOff), static_cast<ull>(fid.cid()),
            static_cast<ull>(fid.cinum()), static_cast<ull>(fid.uniq()));
      if (fid.cid() == 0) {
        uint32_t zeros = FillHole(&p, inode->FileSize());
        bytesRecd += static_cast<int32_t>(zeros);
        if (zeros < lenToRead) {
          eof = true;
          break;
        }
        startOff += lenToRead;
        length -= lenToRead;
        iovStart += numIov;
        continue;
      }
      *p.req.mutable_fid() = fid;
      p.fidToRead = fid;
    } else {
      p.req.set_needrespattrs(true);
      if (file != nullptr) {
        *p.req.mutable_dirfid() = *dirFid;
        p.req.set_filepath(file);
      } else {
        *p.req.mutable_fid() = *dirFid;
      }
      p.fidToRead = *dirFid;
    }
    const FidMsg& fidToRead = p.fidToRead;
    TRACE(Client, Debug,
          "ReadRPC: %s %lld len: %lld, req for: fid %llu.%llu.%llu off %lld len %lld", name,
          static_cast<ll>(startOff), static_cast<ll>(length), static_cast<ull>(fidToRead.cid()),
          static_cast<ull>(fidToRead.cinum()), static_cast<ull>(fidToRead.uniq()),
          static_cast<ll>(off), static_cast<ll>(lenToRead));
    int serverId = 0, cacheErr = 0;
    RpcBinding* binding = cidCache_.GetBinding(fidToRead.cid(), false, &serverId, &cacheErr);
    if (binding == nullptr) {
      TRACE(Client, Err, "Read failed for file %s, no server found for cid %llu", name,
            static_cast<ull>(fidToRead.cid()));
      return -(cacheErr != 0 ? cacheErr : EAGAIN);
    }

    SetupReadIovArg& a = p.arg;
    a = SetupReadIovArg{};
    a.readReq = &p.req;
    a.readResp = &resp;
    a.numIov = numIov;
    a.numCiov = numIov + 1;
    a.iov = p.iov;
    a.cIov = p.vecs.c();
    a.cipherIov = p.vecs.cipher();
    a.offload = offload;
    ArrangePages(&p, binding->peerLocal_);

    p.req.set_offset(off);
    p.req.set_count(lenToRead);
    p.req.set_clientid(ReadaheadClientId.load());
    p.req.set_checkpermsforowner(true);
    if (int err = AddCredentials(p.req.mutable_creds(), nullptr, nullptr)) {
      FreeReadPages(&a);
      return -err;
    }

    bool stale = false;
    if (int err = RunTries(&p, &clearedFidMap, &stale)) {
      FreeReadPages(&a);
      if (!stale) return -err;
      // The caller's hint named the stale fid: forgotten, so that the
      // lookup below gives it the chunk's current one.
      if (sfid != nullptr && chunkSize != 0 && sfid->chunkIdx == startOff / chunkSize) {
        *sfid = SecondaryFid{};
      }
      goto restart;
    }

    if (offload) {
      for (const VcdAttr& v : resp.vcdlist()) {
        if (vcdIdx >= vcdCapacity) break;
        vcdList[vcdIdx++] = v;
      }
      if (numVcdsIds != nullptr) *numVcdsIds = vcdIdx;
    }
    FreeReadPages(&a);
    uint32_t count = resp.count();
    bytesRecd += static_cast<int32_t>(count);
    if (p.localTry && !resp.isremote()) *localBytesReadp += count;
    if (count < lenToRead) {
      eof = true;
      break;
    }
    startOff += lenToRead;
    length -= lenToRead;
    iovStart += numIov;
  }

  if (inode == nullptr && resp.has_attr() && (file == nullptr || resp.has_child())) {
    FenClntFileAttr fattr;
    GetAttrFromMsg(resp.attr(), &fattr);
    const FidMsg& fid = file != nullptr ? resp.child() : *dirFid;
    fattr.fid = fid;
    InodeRef ref = itab_.CreateOrUpdate(fid, &fattr, nullptr, true, false, false);
    if (retInode != nullptr) *retInode = ref.release();
  }
  if (static_cast<uint32_t>(bytesRecd) < reqLength) eof = true;
  *eofp = eof;
  TRACE(Client, Debug, " -- Exit ReadRPC -- %s, returning %lld bytes",
        inode != nullptr ? name : " for openFid2", static_cast<ll>(bytesRecd));
  return bytesRecd;
}

}  // namespace tyrn::fs
