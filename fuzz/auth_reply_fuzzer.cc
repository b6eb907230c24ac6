// Answers the client's side of the secure handshake with fuzzer bytes: each
// input closes the binding's connection, so that the next call opens a new
// one whose challenge the stand-in answers with the input (sealed with the
// ticket's user key, as a server seals it). The client checks the answer
// and adopts its session key, or fails the connection. After each input
// the binding must carry an echo again once the server answers properly,
// and an echo whose every handshake was refused must have failed.
//
// Operation byte: ignored. Mode 5 (the real reply with the input's message
// after it) reaches past the challenge check: fields the input sets, such
// as the session key, win over the server's.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fs/proto/common.pb.h"
#include "fs/proto/security.pb.h"
#include "fs/rpc/rpc_thr.h"
#include "fuzz/echo_fuzz.h"
#include "fuzz/standin_fuzz.h"

namespace {

using namespace tyrn::fs;
using fuzz::ReplyInput;

standin::Cluster* cluster = nullptr;
RpcBinding* binding = nullptr;

int Echo() {
  Key req;
  req.set_key("echo");
  Key resp;
  return RpcThr::SendRequest(binding, fuzz::kEchoProgram, fuzz::kEcho, &req, 0, nullptr, &resp, 0,
                             nullptr);
}

// The binding's connection goes; the next call handshakes anew.
void DropConnection() {
  fuzz::OnNextCall(cluster->node(0), fuzz::kEchoProgram, fuzz::kEcho, standin::Fault::Close());
  Echo();
}

void WriteSeeds() {
  DropConnection();
  fuzz::RecordSeed(*cluster, {{SecureServerProgramId, ChallengeResponseProc}}, 0,
                   "real_challenge_reply", [] { Echo(); });
  // The real reply with a session key of its own after it, and with a
  // status, as merged messages.
  AuthenticationResp key;
  key.mutable_sessionkey()->set_key("short");
  ReplyInput merged;
  merged.mode = 5;
  key.SerializeToString(&merged.message);
  fuzz::WriteSeed("handshake_short_session_key", merged.Encode());
  AuthenticationResp status;
  status.set_status(13);
  status.SerializeToString(&merged.message);
  fuzz::WriteSeed("real_reply_with_status", merged.Encode());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::Quiet();
  fuzz::FuzzClock();
  standin::ClusterOptions o;
  o.name = "fuzzauth";
  o.nodes = 1;
  o.secure = true;
  o.subnet = 13;
  cluster = fuzz::StartCluster(o);
  fuzz::EchoOn(*cluster);
  fuzz::StartEngine(o.name.c_str());
  binding = fuzz::BindNode0(*cluster);
  return fuzz::Ready(WriteSeeds, 1);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto in = ReplyInput::Parse(data, size);
  if (!in) return 0;
  fuzz::InputScope scope(*cluster);
  DropConnection();
  int err = 0;
  const fuzz::Answered a = fuzz::WithAnswer(
      *cluster, *in, {{SecureServerProgramId, ChallengeResponseProc}}, [&err] { err = Echo(); });
  fuzz::CheckFailed("an echo over a refused handshake", a, err != 0);
  fuzz::CheckEcho(binding);
  return 0;
}
