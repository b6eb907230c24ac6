// Access advice for a byte range of a file, sent once to each chunk's
// server, without retries.
#include <algorithm>

#include "fs/client/fileclient/cc/client/client_stats.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/common/clock.h"
#include "fs/common/error_text.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/fileserver_io.pb.h"
#include "fs/rpc/rpc_binding.h"
#include "fs/rpc/rpc_thr.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_CLIENT_CC);

namespace tyrn::fs {

namespace {

using ll = long long;
using ull = unsigned long long;

constexpr uint16_t kFileProgram = 28;
constexpr uint16_t kAdviseFileProc = 126;
constexpr uint64_t kPrimaryBytes = 65536;

bool ProfileOn() {
  GTrace* gt = GT;
  return gt != nullptr && gt->Passes(Module::ClntProfileRpc, TraceLevel::Debug);
}

}  // namespace

int FenClient::AdviseFile(Inode* inode, AdviseFileType type, uint64_t startOff, uint64_t length) {
  if (!AdviseFileType_IsValid(type)) return EINVAL;
  AdviseFileRequest req;
  req.set_type(type);
  if (int err = AddCredentials(req.mutable_creds(), nullptr, nullptr)) return err;
  FenClntFileAttr attrs;
  inode->CopyAttrs(&attrs);
  uint64_t end = length == 0 ? attrs.fileSize : startOff + length;
  end = std::min(end, attrs.fileSize);
  uint64_t start = std::min(startOff, end);
  while (start < end) {
    uint64_t left = end - start;
    uint64_t b = start;
    uint64_t n;
    if (attrs.chunkSize == 0) {
      n = left;
    } else if (start < kPrimaryBytes) {
      n = std::min(left, kPrimaryBytes - start);
    } else {
      b = start % attrs.chunkSize;
      n = b + left <= attrs.chunkSize ? left : attrs.chunkSize - b;
    }
    FidMsg fid;
    bool eof = false;
    int err = fidmap_.GetFidForOffset(this, inode, start, false, &fid, nullptr, &eof);
    if (err != 0) {
      TRACE(Client, Debug,
            "AdviseFile: GetFidmap failed for file %s at off %lld len %lld error %lld", attrs.name,
            static_cast<ll>(start), static_cast<ll>(n), static_cast<ll>(err));
      return 0;
    }
    if (!eof && fid.cid() != 0) {
      TRACE(Client, Debug,
            "AdviseFile: file %s off %lld len %lld req sent for fid %llu.%llu.%llu off %lld len "
            "%lld",
            attrs.name, static_cast<ll>(start), static_cast<ll>(left), static_cast<ull>(fid.cid()),
            static_cast<ull>(fid.cinum()), static_cast<ull>(fid.uniq()), static_cast<ll>(b),
            static_cast<ll>(n));
      *req.mutable_fid() = fid;
      req.set_offset(b);
      req.set_count(n);
      AdviseFileResponse resp;
      int serverId = 0;
      int cacheErr = 0;
      RpcBinding* binding = cidCache_.GetBinding(fid.cid(), false, &serverId, &cacheErr);
      if (binding == nullptr) {
        TRACE(Client, Debug, "AdviseFile: Failed for file %s, no server found for cid %llu",
              attrs.name, static_cast<ull>(fid.cid()));
      } else {
        const int64_t t0 = Clock::Get()->NowMicros();
        ClientStatsRpcStart(kFileProgram, kAdviseFileProc);
        int r = RpcThr::SendRequest(binding, kFileProgram, kAdviseFileProc, &req, 0, nullptr, &resp,
                                    0, nullptr);
        ClientStatsRpcEnd(kFileProgram, kAdviseFileProc);
        if (ProfileOn()) {
          uint64_t p = binding->GetPeer();
          auto ip = static_cast<uint32_t>(p >> 32);
          TRACE(ClntProfileRpc, Debug,
                "Profile: CltRpcDone: server%lld.%lld.%lld.%lld:%lld took %ld msec for Proc "
                "AdviseFile error %d FID %llu.%llu.%llu off %lld len %lldname %s",
                static_cast<ll>((ip >> 24) & 0xFF), static_cast<ll>((ip >> 16) & 0xFF),
                static_cast<ll>((ip >> 8) & 0xFF), static_cast<ll>(ip & 0xFF),
                static_cast<ll>(p & 0xFFFF),
                static_cast<long>((Clock::Get()->NowMicros() - t0) / 1000), r,
                static_cast<ull>(fid.cid()), static_cast<ull>(fid.cinum()),
                static_cast<ull>(fid.uniq()), static_cast<ll>(start), static_cast<ll>(left),
                attrs.name);
        }
        if (r == 0) r = ServerStatus(resp.status());
        if (r != 0) {
          TRACE(Client, Debug,
                "AdviseFile: Failed for file %s, error %s(%lld), fid %llu.%llu.%llu off %lld len "
                "%lld",
                attrs.name, STRERROR(r), static_cast<ll>(r), static_cast<ull>(fid.cid()),
                static_cast<ull>(fid.cinum()), static_cast<ull>(fid.uniq()), static_cast<ll>(b),
                static_cast<ll>(n));
        }
      }
    }
    start += n;
  }
  return 0;
}

}  // namespace tyrn::fs
