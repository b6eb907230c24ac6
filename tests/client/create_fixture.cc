#include "tests/client/create_fixture.h"

#include "standin/cluster/fs_server.h"

namespace tyrn::fs::testing {

void CreateTest::SetUp() {
  NamespaceTest::SetUp();
  d_ = Must(files().MakeDir("/d", 0777));
}

int CreateTest::Calls(uint32_t proc) {
  int n = 0;
  for (int i = 0; i < cluster_->size(); i++) {
    n += cluster_->node(i).log().CountOf(standin::kFileProgram, proc);
  }
  return n;
}

std::optional<FidMsg> CreateTest::Cached(const std::string& path) {
  FidMsg fid;
  if (!client_->fidCache()->GetFidFromCache(path.c_str(), &fid)) return std::nullopt;
  return fid;
}

AttrMsg CreateTest::ServerAttr(const FidMsg& fid) {
  auto a = files().Attr(fid);
  EXPECT_TRUE(a.has_value());
  return a.value_or(AttrMsg());
}

}  // namespace tyrn::fs::testing
