// A reply that cannot be sent gives its call's context back without leaving
// it on the socket: data of the call still unread is drained, and the next
// frame on the connection is read from its start. (Here the reply cannot be
// sealed: its binding has lost its session key.)
#include <string>

#include "fs/rpc/rpc_thr.h"
#include "tests/rpc/admin/raw_peer.h"
#include "tests/rpc/admin/secure_peer.h"

namespace tyrn::fs::testing {
namespace {

TEST(UnsentReplyTest, DrainsTheCallsDataAndTheConnectionGoesOn) {
  SecurePeer server;
  ASSERT_TRUE(server.Connect());
  Key session = server.session();
  Engine& e = Engine::Get();
  e.TakeHeld();
  const std::string data(3000, 'd');
  ASSERT_TRUE(server.peer()->Send(RequestHeader(kEchoProgram, kHold, 1),
                                  KeyOf("held").SerializeAsString(), &session, data));
  ASSERT_TRUE(e.WaitForHeld(1));
  HeldCall held = e.TakeHeld().front();
  server.binding()->SetSessionKey(nullptr);
  Key reply = KeyOf("lost");
  EXPECT_EQ(RpcThr::SendReply(held.binding, held.ctx, &reply, 0, nullptr), ESTALE);
  server.binding()->SetSessionKey(&session);
  ASSERT_TRUE(server.peer()->Send(RequestHeader(kEchoProgram, kEcho, 2),
                                  KeyOf("next").SerializeAsString(), &session));
  std::optional<Frame> answer = server.peer()->Read(&session);
  ASSERT_TRUE(answer.has_value());
  Key echoed;
  ASSERT_TRUE(echoed.ParseFromString(answer->msg));
  EXPECT_EQ(echoed.key(), "next");
}

}  // namespace
}  // namespace tyrn::fs::testing
