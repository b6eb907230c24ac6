#include "fs/client/fileclient/cc/cache/qarn_client.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/message_lite.h>
#include <google/protobuf/wire_format_lite.h>

#include <cerrno>
#include <string>

#include "fs/client/fileclient/cc/cache/qarn_backoff.h"
#include "fs/common/error_text.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/security.pb.h"
#include "fs/rpc/global_dispatch.h"
#include "fs/rpc/rpc_binding.h"
#include "fs/rpc/rpc_binding_instance.h"
#include "fs/rpc/rpc_thr.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_CIDCACHE_CC);

namespace tyrn::fs {

namespace {

using google::protobuf::internal::WireFormatLite;

void TraceAddress(const char* what, uint16_t proc, uint64_t address, int code) {
  auto ip = static_cast<uint32_t>(address >> 32);
  TRACE(Cidcache, Debug, "QARN %s %s(%d) at %u.%u.%u.%u:%u, proc %u", what, STRERROR(code), code,
        ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF, unsigned(address & 0xFFFF),
        unsigned{proc});
}

}  // namespace

int ReplyStatus(const google::protobuf::MessageLite& reply) {
  std::string bytes = reply.SerializeAsString();
  google::protobuf::io::CodedInputStream in(reinterpret_cast<const uint8_t*>(bytes.data()),
                                            static_cast<int>(bytes.size()));
  for (uint32_t tag = in.ReadTag(); tag != 0; tag = in.ReadTag()) {
    if (tag == WireFormatLite::MakeTag(1, WireFormatLite::WIRETYPE_VARINT)) {
      uint64_t v = 0;
      if (!in.ReadVarint64(&v)) return 0;
      return static_cast<int32_t>(v);
    }
    if (!WireFormatLite::SkipField(&in, tag)) return 0;
  }
  return 0;
}

void QarnClient::Init(std::span<const uint64_t> addresses, const char* clusterName) {
  servers_.clear();
  uint16_t listenPort = static_cast<uint16_t>(ListenPort[g_Dispatch.GetMyInstanceId()][0].load());
  for (uint64_t a : addresses) {
    if (servers_.size() >= static_cast<size_t>(kMaxServers)) {
      TRACE(Cidcache, Warn, "more than %d container-location servers given, the rest left out",
            kMaxServers);
      break;
    }
    auto ip = static_cast<uint32_t>(a >> 32);
    auto port = static_cast<uint16_t>(a & 0xFFFF);
    if (ip == 0 || port == 0) continue;
    RpcBinding* b = RpcBinding::GetBindingTo(1, &ip, port, listenPort, 0, false, clusterName,
                                             ServerKey, true, false, 0);
    if (b != nullptr) servers_.push_back({PackEndpoint(ip, port), b});
  }
  cur_.store(0);
}

int QarnClient::Send(uint16_t procedure, const google::protobuf::MessageLite& req,
                     google::protobuf::MessageLite* resp, bool hardMount, bool bounded) {
  const int n = size();
  if (n == 0) return ECONNRESET;
  const bool endless = hardMount && !bounded;
  const int limit = kRounds * n;
  int lastErr = 0;
  bool haveReply = false;
  int backoffs = 0;
  for (int attempt = 0; endless || attempt < limit; attempt++) {
    int i = cur_.load(std::memory_order_relaxed) % n;
    const Qarn& q = servers_[static_cast<size_t>(i)];
    resp->Clear();
    int err =
        RpcThr::SendRequest(q.binding, kQarnProgram, procedure, &req, 0, nullptr, resp, 0, nullptr);
    int status = err == 0 ? ReplyStatus(*resp) : 0;
    bool moveOn = err != 0 || status == kStatusNotMaster || status == kStatusNoMaster ||
                  status == kStatusRetry;
    if (!moveOn) return 0;
    if (err != 0) {
      lastErr = err;
      TraceAddress("failed", procedure, q.address, err);
    } else {
      haveReply = true;
      lastErr = 0;
      TraceAddress(status == kStatusNotMaster ? "not master" : "busy", procedure, q.address,
                   status);
    }
    // Another thread may have moved on already; move on from where it is.
    int expected = i;
    cur_.compare_exchange_strong(expected, (i + 1) % n);
    // Not-master answers only pause after a whole round of them.
    bool pause = status != kStatusNotMaster || (attempt + 1) % n == 0;
    bool last = !endless && attempt + 1 >= limit;
    if (pause && !last) {
      backoffs++;
      QarnBackoff(backoffs, hardMount);
    }
  }
  return haveReply && lastErr == 0 ? 0 : lastErr;
}

}  // namespace tyrn::fs
