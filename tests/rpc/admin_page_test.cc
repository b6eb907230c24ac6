// Paging a cached connection listing into administration replies.
#include <gtest/gtest.h>

#include "fs/rpc/rpc_admin_server.h"

namespace tyrn::fs {
namespace {

QueryBindingsResponse CacheOf(int n) {
  QueryBindingsResponse cache;
  for (int i = 0; i < n; i++) cache.add_connections()->set_sock(i);
  return cache;
}

TEST(AdminPageTest, PagesHoldAThousandAndNameTheNextStart) {
  struct Case {
    int cached, start;
    int first, count;  // sock of the first entry, entries
    bool hasmore;
    int next;  // -1: no start in the reply
  };
  const Case cases[] = {
      {2500, 0, 0, 1000, true, 1000},     {2500, 1000, 1000, 1000, true, 2000},
      {2500, 2000, 2000, 500, false, -1}, {2500, 2500, 0, 0, false, -1},
      {2500, 9999, 0, 0, false, -1},      {1000, 0, 0, 1000, false, -1},
      {1001, 0, 0, 1000, true, 1000},     {0, 0, 0, 0, false, -1},
      {10, -1, 0, 0, false, -1},
  };
  for (const Case& c : cases) {
    QueryBindingsResponse cache = CacheOf(c.cached);
    QueryBindingsResponse page;
    RpcAdminServer::CopyNumConnections(&page, cache, c.start,
                                       RpcAdminServer::MaxConnectionsInReply);
    SCOPED_TRACE(::testing::Message() << c.cached << " from " << c.start);
    ASSERT_EQ(page.connections_size(), c.count);
    if (c.count > 0) {
      EXPECT_EQ(page.connections(0).sock(), c.first);
      EXPECT_EQ(page.connections(c.count - 1).sock(), c.first + c.count - 1);
    }
    EXPECT_TRUE(page.has_hasmore());
    EXPECT_EQ(page.hasmore(), c.hasmore);
    EXPECT_EQ(page.has_start(), c.next >= 0);
    if (c.next >= 0) {
      EXPECT_EQ(page.start(), c.next);
    }
  }
}

}  // namespace
}  // namespace tyrn::fs
