// The write request of one write-behind buffer: sent to the master of the
// chunk's container through the request loop, locally through the shared
// page pool when that server runs on this node, else with the data after
// the request (encrypted once per call for files with wire security); the
// reply's attributes then go into the inode.
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <span>
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/cache/shmem.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/client/process_settings.h"
#include "fs/client/fileclient/cc/client/reg_pages.h"
#include "fs/client/fileclient/cc/client/reply_codes.h"
#include "fs/client/fileclient/cc/write/idle_flusher_list.h"
#include "fs/common/compress/compression_type.h"
#include "fs/common/security/security.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/fileserver_io.pb.h"
#include "fs/rpc/rpc_binding.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_WRITEBUF_CC);

namespace tyrn::fs {

namespace {

using ll = long long;
using ull = unsigned long long;

constexpr uint16_t kFileProgram = 28;
constexpr uint16_t kWriteProc = 23;
constexpr uint16_t kWriteMCProc = 123;
constexpr uint16_t kNoTimeoutBit = 0x8000;
constexpr uint64_t kPrimaryBytes = 65536;
constexpr int kPage = kRegPageSize;
// The server found the data's checksums wrong.
constexpr int kBadChecksum = EBADE;

// What one write call keeps across its tries.
struct WriteCall {
  FenClient* client;
  WriteFileRequest* req;
  bool allpagesFromShm;
  std::span<iovec> plain;
  bool encrypt;
  std::string name;
  // The encrypted payload, made at the first remote try.
  std::vector<iovec> sealed;
  int sealedLen = 0;
  Key key;
  bool encryptFailed = false;
  bool local = false;
  // A local try went unanswered: the server may still read the pages.
  bool localUnanswered = false;
  WriteFileResponse* resp = nullptr;
};

bool SealOnce(WriteCall* w, RpcBinding* b) {
  if (!w->sealed.empty() || w->encryptFailed) return !w->encryptFailed;
  size_t plain = 0;
  for (const iovec& v : w->plain) plain += v.iov_len;
  int sealedSize = Security::GetEncryptedSize(static_cast<int>(plain));
  int pages = (sealedSize + kPage - 1) / kPage;
  w->sealed.resize(pages);
  AllocRegIov(w->sealed.data(), pages);
  if (b == nullptr || !b->GetSessionKey(&w->key) || w->key.key().empty()) {
    Security::GenerateRandomKey(&w->key);
  }
  if (w->key.key().empty()) {
    TRACE(Client, Err, "Key size of 0 is not valid");
    w->encryptFailed = true;
    return false;
  }
  int outLen = 0;
  int rc = Security::Encrypt(w->key, w->plain, w->sealed, &outLen);
  if (rc != 0) {
    const FidMsg& f = w->req->fid();
    TRACE(Client, Err, "Encryption failed with return code %lld for fid %llu.%llu.%llu",
          static_cast<ll>(rc), static_cast<ull>(f.cid()), static_cast<ull>(f.cinum()),
          static_cast<ull>(f.uniq()));
    w->encryptFailed = true;
    return false;
  }
  w->sealedLen = outLen;
  int left = outLen;
  for (iovec& v : w->sealed) {
    v.iov_len = static_cast<size_t>(std::min(left, kPage));
    left -= static_cast<int>(v.iov_len);
  }
  return true;
}

// Chooses the procedure and the transport of the next try: the server the
// loop is about to address decides between local and remote.
void BeforeTry(RpcExchange* x, void* arg) {
  auto* w = static_cast<WriteCall*>(arg);
  FenClient* c = w->client;
  WriteFileRequest* req = w->req;
  bool lzf =
      CompressionType::Equal(static_cast<uint8_t>(req->compressortype()), CompressionType::LZF);
  uint16_t proc = !c->useMCProc() && lzf ? kWriteProc : kWriteMCProc;
  int serverId = 0;
  int err = 0;
  RpcBinding* b = c->cidCache().GetBinding(req->fid().cid(), true, &serverId, &err);
  // The reply of the try before, if that one was local, is still here.
  if (w->local && !w->resp->has_status()) w->localUnanswered = true;
  w->local = w->allpagesFromShm && b != nullptr && b->peerLocal_ && configuredLocalIO.load();
  w->resp->Clear();
  // A compression that the older procedure cannot carry ends with its
  // rejection instead of going round for ever.
  x->stopOnRejected = !lzf;
  if (w->local) {
    req->set_isremote(false);
    req->set_shmsegid(ProcessShmem()->shmid());
    req->clear_encryptedlength();
    req->clear_datakey();
    TRACE(Client, Debug, ">DoWriteRPC: local write for File %s", w->name.c_str());
    x->procedure = proc | kNoTimeoutBit;
    x->requestData = {};
    return;
  }
  req->set_isremote(true);
  req->clear_shmsegid();
  TRACE(Client, Debug, ">DoWriteRPC: remote write for File %s", w->name.c_str());
  x->procedure = proc;
  x->requestData = w->plain;
  if (!w->encrypt) return;
  if (SealOnce(w, b)) {
    req->set_encryptedlength(static_cast<uint32_t>(w->sealedLen));
    *req->mutable_datakey() = w->key;
    x->requestData = w->sealed;
  } else {
    // Never in the clear: the server refuses a request without its data.
    x->requestData = {};
  }
}

void WriteProfile(const RpcExchange& x, uint32_t ip, uint32_t port, int64_t elapsedMs, int result,
                  void* arg) {
  auto* w = static_cast<WriteCall*>(arg);
  const WriteFileRequest& r = *w->req;
  const FidMsg& f = r.fid();
  (void)x;
  TRACE(ClntProfileRpc, Debug,
        "Profile: CltRpcDone: server%lld.%lld.%lld.%lld:%lld took %ld msec for Proc Write error %d "
        "FID %llu.%llu.%llu off %lld len %lldname %s",
        static_cast<ll>((ip >> 24) & 0xFF), static_cast<ll>((ip >> 16) & 0xFF),
        static_cast<ll>((ip >> 8) & 0xFF), static_cast<ll>(ip & 0xFF), static_cast<ll>(port),
        static_cast<long>(elapsedMs), result, static_cast<ull>(f.cid()),
        static_cast<ull>(f.cinum()), static_cast<ull>(f.uniq()), static_cast<ll>(r.offset()),
        static_cast<ll>(r.count()), w->name.c_str());
}

}  // namespace

int FenClient::DoWriteRPC(Inode* inode, WriteFileRequest* wreq, bool allpagesFromShm, int niov,
                          iovec* iov, uint64_t offsetInPrimary, bool* releaseShmPages) {
  *releaseShmPages = true;
  FenClntFileAttr attrs;
  inode->CopyAttrs(&attrs);
  WriteCall w{this,
              wreq,
              allpagesFromShm,
              std::span<iovec>(iov, niov),
              dataSecurityOn_ && attrs.wireSecurityEnabled,
              attrs.name};
  TRACE(Client, Debug, " -- Enter DoWriteRPC -- %s", w.name.c_str());
  wreq->set_needrespattrs(true);
  wreq->set_checkpermsforowner(!isFuseClient_);
  CheckIfNewRpcsEnabled();

  WriteFileResponse resp;
  w.resp = &resp;
  FidMsg fid = wreq->fid();
  RpcExchange x;
  x.program = kFileProgram;
  x.procedure = kWriteMCProc;
  x.procName = "FileWriteProc";
  x.request = wreq;
  x.response = &resp;
  x.status = RpcExchange::StatusOf<WriteFileResponse>;
  x.fid = &fid;
  x.mode = BindingMode::kMaster;
  x.noBinding = NoBindingResult::kNegatedCacheError;
  x.beforeTry = BeforeTry;
  x.beforeTryArg = &w;
  x.profile = WriteProfile;
  x.profileArg = &w;
  int result = SendRpc(&x);
  if (w.encryptFailed) result = EIO;
  // A local try that got no answer (a time-out or a lost connection) may
  // leave the server still reading the pages, even when a later try was
  // answered: they must not be reused.
  if (w.local && result != 0 && !resp.has_status()) w.localUnanswered = true;
  if (w.localUnanswered) *releaseShmPages = false;
  TRACE(Client, Debug, "<DoWriteRPC: write resp for File %s, ret: %lld", w.name.c_str(),
        static_cast<ll>(result));
  if (result > 0 && !w.local) {
    const FidMsg& pf = inode->primaryFid();
    TRACE(Client, Err,
          "<DoWriteRPC: write resp for file %s, error %lld, fid %llu.%llu.%llu, primary fid "
          "%llu.%llu.%llu",
          w.name.c_str(), static_cast<ll>(result), static_cast<ull>(fid.cid()),
          static_cast<ull>(fid.cinum()), static_cast<ull>(fid.uniq()), static_cast<ull>(pf.cid()),
          static_cast<ull>(pf.cinum()), static_cast<ull>(pf.uniq()));
  }
  if (x.noServer) {
    TRACE(Client, Err, "write failed for file %s, no server found for cid %llu", w.name.c_str(),
          static_cast<ull>(fid.cid()));
  }
  // The key and length of the sealed data travel in the request only.
  wreq->clear_encryptedlength();
  wreq->clear_datakey();
  if (!w.sealed.empty()) FreeRegIov(w.sealed.data(), static_cast<int>(w.sealed.size()));

  if (result == kBadChecksum) {
    TRACE(Client, Err, "write failed for file %s, because the crc is invalid on the data pages",
          w.name.c_str());
    return result;
  }
  if (result == 0) {
    if (resp.has_postopattr()) {
      AttrMsg a = resp.postopattr();
      a.clear_type();
      a.clear_size();
      a.clear_mtime();
      inode->SetAttrsFromMsg(a, false);
      // Never older than the cached time.
      inode->UpdateFattrMTime(resp.postopattr());
    }
    if (offsetInPrimary >= kPrimaryBytes && !(resp.has_islastfilelet() && resp.islastfilelet())) {
      IdleFlusherListImpl* list = IdleFlusherListImpl::Of(this);
      if (list != nullptr && list->flusherThrCreated() && !closeInProgress()) {
        list->EnqueueInode(inode, wreq->creds().uid());
      } else {
        inode->UpdateMtime();
      }
    }
  }
  TRACE(Client, Debug, " -- Exit DoWriteRPC -- %s", w.name.c_str());
  return result;
}

}  // namespace tyrn::fs
