// Listing the engine's connections and taking an address out of service,
// as the administration program asks for them.
#include <cerrno>
#include <thread>

#include "fs/proto/rpcadminserver.pb.h"
#include "fs/rpc/global_dispatch.h"
#include "tests/rpc/engine/engine_fixture.h"

namespace tyrn::fs::testing {
namespace {

struct Request {
  RpcWorkArea wa;
  bool done = false;
  int err = -1;
};

void Done(void* arg, int err) {
  auto* r = static_cast<Request*>(arg);
  r->err = err;
  r->done = true;
}

// Runs start on a thread of a dispatcher queue until the request is done.
template <class Start>
int OnQueue(Start start) {
  Request r;
  std::thread t([&] {
    g_Dispatch.SetMyCpuQid(CpuQ_FS, 0);
    start(&r);
    while (!r.done) {
      g_Dispatch.WaitForWork();
      g_Dispatch.Dispatch(false);
    }
    g_Dispatch.SetMyCpuQid(0, 0);
  });
  t.join();
  return r.err;
}

TEST(ListingTest, ListsTheConnectionsOfBothEnds) {
  Engine& e = Engine::Get();
  ASSERT_EQ(Echo(e.Self(), "connect", nullptr), 0);
  QueryBindingsResponse resp;
  ASSERT_EQ(OnQueue([&](Request* r) { RpcBinding::QueryBindings(&resp, 0, Done, r, &r->wa, 0); }),
            0);
  bool client = false;
  bool server = false;
  for (const RpcConnectionInfo& c : resp.connections()) {
    if (static_cast<uint32_t>(c.ip()) != kLoopback) continue;
    if (c.port() == e.port() && c.wkconnection() && c.state() == RpcBinding::Connected) {
      client = true;
    }
    if (c.anon()) server = true;
  }
  EXPECT_TRUE(client);
  EXPECT_TRUE(server);
}

TEST(ListingTest, RemovingAnUnusedAddressChangesNothing) {
  Engine& e = Engine::Get();
  EXPECT_EQ(OnQueue([&](Request* r) {
              RpcBinding::RemoveConnFromBinding(0x0A0A0A0A, Done, r, &r->wa, 0);
            }),
            ENOENT);
  EXPECT_EQ(Echo(e.Self(), "still", nullptr), 0);
}

}  // namespace
}  // namespace tyrn::fs::testing
