// Answers a pending call of the client's RPC engine with fuzzer bytes, on a
// plain and on a secure connection: the reply reaches HandleReply with its
// matching call, and its data the call's reply-data set-up (buffers given
// up front, vectors a callback supplies once the length is known, or none
// for a bytes caller). A call whose intact reply carried more data than
// its buffers hold must fail, and a bytes caller gets exactly the message
// sent. After each input a plain echo over the same binding must come back
// whole: a bad reply fails its own call and no other.
//
// Operation byte: bit 0 picks the secure cluster; bits 1-2 how the call
// takes reply data (none, two fixed buffers, a callback's vectors, bytes);
// bits 3-7 the size of the callback's vectors in 512-byte steps.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "fs/proto/security.pb.h"
#include "fs/rpc/rpc_binding.h"
#include "fs/rpc/rpc_binding_instance.h"
#include "fs/rpc/rpc_thr.h"
#include "fuzz/echo_fuzz.h"
#include "fuzz/standin_fuzz.h"

namespace {

using namespace tyrn::fs;
using fuzz::ReplyInput;

using fuzz::kEcho;
using fuzz::kEchoProgram;

struct Site {
  standin::Cluster* cluster = nullptr;
  RpcBinding* binding = nullptr;
};
Site sites[2];  // plain, secure

enum DataMode { kNoData, kFixedBuffers, kCallbackVectors, kBytes };

struct Vectors {
  std::vector<char> bytes;
  iovec iov[3]{};
};

int SupplyVectors(void* arg, uint32_t dataLen, int* iovlen, iovec** iov) {
  auto* v = static_cast<Vectors*>(arg);
  // Vectors of the chosen size, as many as hold the data, at most three.
  const size_t each = v->bytes.size() / 3;
  int n = 0;
  for (size_t at = 0; n < 3 && at < dataLen; at += each, n++) {
    v->iov[n] = {v->bytes.data() + n * each, each};
  }
  *iovlen = n;
  *iov = v->iov;
  return 0;
}

void TakeBytes(uint32_t len, const uint8_t* bytes, void* arg) {
  static_cast<std::string*>(arg)->assign(reinterpret_cast<const char*>(bytes), len);
}

constexpr size_t kFixedBytes = 8192;

// What a call reported.
struct Result {
  int err = 0;
  std::optional<size_t> capacity;  // what the call's buffers hold; none for bytes
  size_t got = 0;                  // the message bytes a bytes caller was handed
};

Result Call(RpcBinding* b, uint8_t op, const std::string& payload) {
  Key req;
  req.set_key(payload);
  Key resp;
  Result r;
  switch (static_cast<DataMode>((op >> 1) & 3)) {
    case kNoData:
      r.capacity = 0;
      r.err = RpcThr::SendRequest(b, kEchoProgram, kEcho, &req, 0, nullptr, &resp, 0, nullptr);
      break;
    case kFixedBuffers: {
      std::vector<char> out(kFixedBytes);
      iovec iov[2] = {{out.data(), kFixedBytes / 2},
                      {out.data() + kFixedBytes / 2, kFixedBytes / 2}};
      r.capacity = kFixedBytes;
      r.err = RpcThr::SendRequest(b, kEchoProgram, kEcho, &req, 0, nullptr, &resp, 2, iov);
      break;
    }
    case kCallbackVectors: {
      Vectors v;
      v.bytes.resize(3 * 512 * (1 + (op >> 3)));
      r.capacity = v.bytes.size();
      r.err = RpcThr::SendRequest(b, kEchoProgram, kEcho, &req, 0, nullptr, &resp, 0, nullptr,
                                  SupplyVectors, &v);
      break;
    }
    case kBytes: {
      std::string got;
      r.err =
          RpcThr::SendRequestForBytes(b, kEchoProgram, kEcho, &req, 0, nullptr, TakeBytes, &got);
      r.got = got.size();
      break;
    }
  }
  return r;
}

// A call that the input answered once, intact, either failed or took no
// more data than it had room for (a bytes caller: exactly the message sent).
void CheckResult(const fuzz::Answered& a, const Result& r) {
  if (r.err != 0 || a.calls != 1 || a.taken != 1 || a.damaged) return;
  if (r.capacity && a.dataLen > *r.capacity) {
    std::fprintf(stderr, "a call took %zu bytes of reply data into %zu bytes of buffers\n",
                 a.dataLen, *r.capacity);
    std::abort();
  }
  if (!r.capacity && r.got != a.messageLen) {
    std::fprintf(stderr, "a bytes caller got %zu bytes of a %zu-byte message\n", r.got,
                 a.messageLen);
    std::abort();
  }
}

void WriteSeeds() {
  const char* names[2] = {"plain", "secure"};
  const char* modes[4] = {"no_data", "fixed_buffers", "callback_vectors", "bytes"};
  for (int secure = 0; secure < 2; secure++) {
    for (int mode = 0; mode < 4; mode++) {
      const uint8_t op = static_cast<uint8_t>(secure | mode << 1 | 2 << 3);
      fuzz::RecordSeed(*sites[secure].cluster, {{kEchoProgram, kEcho}}, op,
                       std::string(names[secure]) + "_echo_" + modes[mode], [&] {
                         // The echo sends data back for the modes that take it.
                         Key req;
                         req.set_key("real reply");
                         std::string data(mode == kNoData || mode == kBytes ? 0 : 1500, 'd');
                         iovec in{data.data(), data.size()};
                         Key resp;
                         std::vector<char> out(8192);
                         iovec o{out.data(), out.size()};
                         RpcThr::SendRequest(sites[secure].binding, kEchoProgram, kEcho, &req,
                                             data.empty() ? 0 : 1, &in, &resp, 1, &o);
                       });
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::Quiet();
  fuzz::FuzzClock();
  standin::ClusterOptions plain;
  plain.name = "fuzzplain";
  plain.nodes = 1;
  plain.subnet = 11;
  standin::ClusterOptions secure = plain;
  secure.name = "fuzzsecure";
  secure.secure = true;
  secure.subnet = 12;
  sites[0].cluster = fuzz::StartCluster(plain);
  sites[1].cluster = fuzz::StartCluster(secure);
  for (Site& s : sites) {
    fuzz::EchoOn(*s.cluster);
  }
  fuzz::StartEngine(secure.name.c_str());
  for (Site& s : sites) s.binding = fuzz::BindNode0(*s.cluster);
  return fuzz::Ready(WriteSeeds, 16);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto in = ReplyInput::Parse(data, size);
  if (!in) return 0;
  Site& site = sites[in->op & 1];
  fuzz::InputScope scope(*site.cluster);
  Result r;
  const fuzz::Answered a = fuzz::WithAnswer(*site.cluster, *in, {{kEchoProgram, kEcho}},
                                            [&] { r = Call(site.binding, in->op, "fuzzed"); });
  CheckResult(a, r);
  fuzz::CheckEcho(site.binding);
  return 0;
}
