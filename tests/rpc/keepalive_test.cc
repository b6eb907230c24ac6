// Keep-alive settings follow the per-try time-out.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "fs/rpc/rpc_binding.h"
#include "fs/rpc/rpc_server.h"

namespace tyrn::fs {
namespace {

struct Keepalive {
  int on = 0;
  int idle = 0;
  int cnt = 0;
};

Keepalive KeepaliveFor(int timeoutSecs) {
  int old = RpcBinding::timeoutSeconds_.exchange(timeoutSecs);
  int s = socket(AF_INET, SOCK_STREAM, 0);
  StartKeepalive(0, s);
  Keepalive k;
  socklen_t len = sizeof(int);
  getsockopt(s, SOL_SOCKET, SO_KEEPALIVE, &k.on, &len);
  getsockopt(s, IPPROTO_TCP, TCP_KEEPIDLE, &k.idle, &len);
  getsockopt(s, IPPROTO_TCP, TCP_KEEPCNT, &k.cnt, &len);
  close(s);
  RpcBinding::timeoutSeconds_.store(old);
  return k;
}

TEST(KeepaliveTest, OnlyLongTimeoutsProbeIdleConnections) {
  EXPECT_EQ(KeepaliveFor(99).on, 0);
  Keepalive k = KeepaliveFor(100);
  EXPECT_NE(k.on, 0);
  EXPECT_EQ(k.idle, 50);
  EXPECT_EQ(k.cnt, 1);
}

}  // namespace
}  // namespace tyrn::fs
