#include "fs/client/fileclient/cc/attr/file_rpc.h"

#include <cstdio>

#include "fs/common/trace/trace.h"
#include "fs/proto/common.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_CLIENT_CC);

namespace tyrn::fs {

namespace {

using ull = unsigned long long;

void WriteProfile(const RpcExchange& x, uint32_t ip, uint32_t port, int64_t elapsedMs, int result,
                  void* arg) {
  const auto* t = static_cast<const ProfileTail*>(arg);
  char tail[320];
  if (t->text != nullptr) {
    snprintf(tail, sizeof tail, "%s %s%s", t->words, t->text, t->after);
  } else {
    snprintf(tail, sizeof tail, "%s %d%s", t->words, t->number, t->after);
  }
  const FidMsg& f = x.fid != nullptr ? *x.fid : FidMsg::default_instance();
  TRACE(ClntProfileRpc, Debug,
        "Profile: CltRpcDone: server %lld.%lld.%lld.%lld:%lld took %ld msec error %d FID "
        "%llu.%llu.%llu %s",
        static_cast<long long>(ip >> 24), static_cast<long long>((ip >> 16) & 0xFF),
        static_cast<long long>((ip >> 8) & 0xFF), static_cast<long long>(ip & 0xFF),
        static_cast<long long>(port), static_cast<long>(elapsedMs), result,
        static_cast<ull>(f.cid()), static_cast<ull>(f.cinum()), static_cast<ull>(f.uniq()), tail);
}

}  // namespace

void SetProfileTail(RpcExchange* x, const ProfileTail* tail) {
  x->profile = WriteProfile;
  x->profileArg = const_cast<ProfileTail*>(tail);
}

}  // namespace tyrn::fs
