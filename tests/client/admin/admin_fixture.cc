#include "tests/client/admin/admin_fixture.h"

#include <gtest/gtest.h>

namespace tyrn::fs::testing {

int AdminTest::Calls(uint32_t proc) {
  int n = 0;
  for (int i = 0; i < cluster_->size(); i++) {
    n += cluster_->node(i).log().CountOf(standin::kFileProgram, proc);
  }
  return n;
}

void AdminTest::TapRaw(uint32_t proc, std::function<void(const std::string&)> seen) {
  for (int i = 0; i < cluster_->size(); i++) {
    standin::Node& node = cluster_->node(i);
    standin::Handler served = node.HandlerOf(standin::kFileProgram, proc);
    ASSERT_TRUE(served);
    node.Handle(standin::kFileProgram, proc,
                [served, seen](const standin::Request& r, std::shared_ptr<standin::Responder> out) {
                  seen(r.message);
                  served(r, std::move(out));
                });
  }
}

uint32_t AdminTest::RootVolumeId() {
  auto v = cluster_->locations().VolumeOfCid(RootCid());
  EXPECT_TRUE(v);
  return v ? v->id : 0;
}

}  // namespace tyrn::fs::testing
