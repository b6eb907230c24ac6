// The streams base against the stand-in: opening streams by either
// spelling, the stream cache, attributes, the meta server and the
// process-wide prefix.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "fs/client/fileclient/cc/inode/inode.h"
#include "fs/client/vardel/cc/vardelclient.h"
#include "fs/client/vardel/cc/vardeltopicfeed.h"
#include "fs/proto/stream_server.pb.h"
#include "tests/vardel/vardel_fixture.h"

namespace tyrn::fs::testing {
namespace {

class ClientBaseTest : public VardelTest {
 protected:
  static StringRef Ref(const std::string& s) { return StringRef(s.data(), s.size()); }
  static std::string Prefix() {
    const char* p = nullptr;
    unsigned n = 0;
    VardelClient::GetDefaultClusterPrefixInfo(&p, &n);
    return std::string(p, n);
  }
};

TEST_F(ClientBaseTest, BothSpellingsOfADefaultClusterStreamShareOneCachedStream) {
  const std::string path = NewPath();
  const FidMsg fid = MakeStream(path);
  VardelConfig cfg = SoftConfig();
  VardelClient c(&cfg, kVardelProducerMagic, nullptr);
  EXPECT_EQ(Prefix(), "/tyrn/vardel");
  VardelStreamInfo* a = nullptr;
  VardelStreamInfo* b = nullptr;
  ASSERT_EQ(c.OpenStream(Ref(path), true, &a), 0);
  ASSERT_EQ(c.OpenStream(Ref("/tyrn/vardel" + path), true, &b), 0);
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::string(a->streamName_.view()), path);
  std::string name;
  EXPECT_TRUE(c.LookupFid(fid, &name));
  EXPECT_EQ(name, path);
  // Without caching, the cached stream still serves.
  VardelStreamInfo* p = nullptr;
  ASSERT_EQ(c.OpenStream(Ref(path), false, &p), 0);
  EXPECT_EQ(p, a);
  c.CloseStream(p, 0);
  c.CloseStream(b, 0);
  c.CloseStream(a, 0);
  c.CloseClient(nullptr);
}

TEST_F(ClientBaseTest, WhatIsNoStreamIsRefusedAndLeavesNothingCached) {
  const std::string table = NewPath("t");
  MakePlainTable(table);
  const std::string stream = NewPath();
  MakeStream(stream);
  VardelConfig cfg = SoftConfig();
  VardelClient c(&cfg, kVardelAdminMagic, nullptr);
  VardelStreamInfo* s = nullptr;
  for (const std::string& bad :
       {table, std::string("/tyrn/nosuchcluster/x"), NewPath("gone"), std::string()}) {
    EXPECT_EQ(c.OpenStream(Ref(bad), true, &s), EINVAL) << bad;
    EXPECT_EQ(s, nullptr);
  }
  ASSERT_EQ(c.OpenStream(Ref(stream), true, &s), 0);
  c.CloseStream(s, 0);
  c.CloseClient(nullptr);
}

TEST_F(ClientBaseTest, PrivateStreamsAndStaleStreamsLeaveTheCache) {
  const std::string path = NewPath();
  MakeStream(path);
  VardelConfig cfg = SoftConfig();
  VardelClient c(&cfg, kVardelAdminMagic, nullptr);
  VardelStreamInfo* priv = nullptr;
  ASSERT_EQ(c.OpenStream(Ref(path), false, &priv), 0);
  VardelStreamInfo* cached = nullptr;
  ASSERT_EQ(c.OpenStream(Ref(path), true, &cached), 0);
  EXPECT_NE(priv, cached);
  c.CloseStream(priv, 0);

  VardelStreamInfo* again = nullptr;
  c.CloseStream(cached, EIO);
  ASSERT_EQ(c.OpenStream(Ref(path), true, &again), 0);
  EXPECT_EQ(again, cached);
  // After ESTALE the next open starts afresh (the old stream lives on while
  // its holder keeps it).
  c.CloseStream(again, -ESTALE);
  VardelStreamInfo* fresh = nullptr;
  ASSERT_EQ(c.OpenStream(Ref(path), true, &fresh), 0);
  EXPECT_NE(fresh, cached);
  c.CloseStream(fresh, 0);
  c.CloseClient(nullptr);
}

TEST_F(ClientBaseTest, StreamAttributesAndTheMetaServerComeFromTheTable) {
  const std::string path = NewPath();
  standin::StreamOptions o;
  o.autoCreateTopics = false;
  o.defaultPartitions = 5;
  o.splitKeys = {"\x03p"};
  const FidMsg fid = MakeStream(path, o);
  VardelConfig cfg = SoftConfig();
  VardelClient c(&cfg, kVardelAdminMagic, nullptr);
  VardelStreamInfo* s = nullptr;
  int family = 0;
  bool autoCreate = true;
  int partitions = 0;
  ASSERT_EQ(c.GetStreamInodeAndDefaults(Ref(path), true, &s, &family, &autoCreate, &partitions), 0);
  EXPECT_EQ(family, 2);  // "topicMeta", the second family
  EXPECT_FALSE(autoCreate);
  EXPECT_EQ(partitions, 5);
  c.CloseStream(s, 0);

  const auto tablets = cluster().tables().Tablets(fid);
  ASSERT_EQ(tablets.size(), 2u);
  FidMsg meta;
  ASSERT_EQ(c.GetMetaServerTablet(Ref(path), &meta), 0);
  EXPECT_TRUE(FidEquals(&meta, &tablets[0].fid));
  RpcBinding* b = nullptr;
  EXPECT_EQ(c.FindMetaServerBinding(Ref(path), &b), 0);
  EXPECT_NE(b, nullptr);
  c.CloseClient(nullptr);
}

TEST_F(ClientBaseTest, ThePrefixLastsUntilTheLastObjectCloses) {
  VardelConfig cfg = SoftConfig();
  auto* a = new VardelClient(&cfg, kVardelProducerMagic, nullptr);
  auto* b = new VardelClient(&cfg, kVardelListenerMagic, nullptr);
  EXPECT_NE(VardelClient::GetDefaultFenClient(nullptr), nullptr);
  a->CloseClient(nullptr);
  delete a;
  EXPECT_EQ(Prefix(), "/tyrn/vardel");
  b->CloseClient(nullptr);
  delete b;
  EXPECT_EQ(Prefix(), "");
  EXPECT_EQ(VardelClient::GetDefaultFenClient(nullptr), nullptr);
  VardelClient c(&cfg, kVardelAdminMagic, nullptr);
  EXPECT_EQ(Prefix(), "/tyrn/vardel");
  StringRef out;
  VardelClient::GetNormalizedStreamName(StringRef("/tyrn/vardel/a/s", 16), &out);
  EXPECT_EQ(std::string(out.view()), "/a/s");
  VardelClient::GetNormalizedStreamName(StringRef("/tyrn/vardelx/a", 15), &out);
  EXPECT_EQ(out.size(), 15u);
  EXPECT_EQ(VardelClient::GetIndexOfStreamPath(StringRef("/tyrn/c1/apps/s1", 16)), 8u);
  EXPECT_EQ(VardelClient::GetIndexOfStreamPath(StringRef("/tyrn/c1", 8)), 0u);
  EXPECT_EQ(VardelClient::GetIndexOfStreamPath(StringRef("/apps/s1", 8)), 0u);
  c.CloseClient(nullptr);
}

}  // namespace
}  // namespace tyrn::fs::testing
