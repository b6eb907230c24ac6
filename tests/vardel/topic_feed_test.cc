#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "fs/client/vardel/cc/vardeltopicfeed.h"
#include "fs/common/vardel/key_format.h"
#include "fs/proto/common.pb.h"
#include "fs/proto/stream_server.pb.h"

namespace tyrn::fs {
namespace {

using namespace std::string_literals;

TEST(TopicFeedTest, FullNamesSplitAtTheFirstColonAfterTheLastSlash) {
  struct Case {
    std::string path;
    int rc;
    unsigned streamSz;
    unsigned topicSz;
  };
  const Case cases[] = {
      {"/s1:orders", 0, 3, 6},
      {"/a:b/s1:t", 0, 7, 1},
      {"/s1:...", 0, 3, 3},
      {"/s1:" + std::string(255, 'x'), 0, 3, 255},
      {"/s1:" + std::string(256, 'x'), EINVAL},
      {"/s1:", EINVAL},
      {"/:t", EINVAL},
      {"/a/:t", EINVAL},
      {"s1:t", EINVAL},
      {"/", EINVAL},
      {"/s1", EINVAL},
      {"", EINVAL},
      {"/s1:.", EINVAL},
      {"/s1:..", EINVAL},
      {"/s1:ord.*", EINVAL},
      {"/s1:a:b", EINVAL},
  };
  for (const Case& c : cases) {
    unsigned s = 0;
    unsigned t = 0;
    EXPECT_EQ(CheckFullPathIsValid(c.path.c_str(), &s, &t, nullptr), c.rc) << c.path;
    if (c.rc != 0) continue;
    EXPECT_EQ(s, c.streamSz) << c.path;
    EXPECT_EQ(t, c.topicSz) << c.path;
  }
}

TEST(TopicFeedTest, TopicsOutsideTheNameRuleAreExpressionsWhenAsked) {
  for (const char* p : {"/s1:ord.*", "/s1:a:b", "/s1:a|b"}) {
    unsigned s = 0;
    unsigned t = 0;
    bool isRegex = false;
    EXPECT_EQ(CheckFullPathIsValid(p, &s, &t, &isRegex), 0) << p;
    EXPECT_TRUE(isRegex) << p;
    EXPECT_EQ(s, 3u);
  }
  unsigned s = 0;
  unsigned t = 0;
  bool isRegex = true;
  EXPECT_EQ(CheckFullPathIsValid("/s1:orders", &s, &t, &isRegex), 0);
  EXPECT_FALSE(isRegex);
}

TEST(TopicFeedTest, ExpressionsBecomeAnchoredMetaKeyExpressions) {
  VardelInternalDefaults d;
  VardelKeyFormat fmt(&d);
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"^ab.*$", "^\x03Tab.*$"},
      {"ab", "^\x03Tab$"},
      // Each alternative stays anchored: a|b must not match "xb".
      {"a|b", "^\x03T(a|b)$"},
      {"^a|b$", "^\x03T(a|b)$"},
  };
  for (const Case& c : cases) {
    StringRef out;
    FormatRegexTopicName(StringRef(c.in.data(), c.in.size()), &fmt, &out);
    EXPECT_EQ(std::string(out.view()), c.out) << c.in;
    out.FreeCopy();
  }
}

TEST(TopicFeedTest, PartitionsCompareByStreamTopicAndId) {
  const std::string full = "/s1:t";
  VardelTopicFeed a(full.c_str(), 3, 1, 0, true, true);
  VardelTopicFeed b(StringRef("/s1", 3), StringRef("t", 1), 0, true, false);
  VardelTopicFeed c(StringRef("/s1", 3), StringRef("t", 1), 1, false, true);
  VardelTopicFeed d(StringRef("/s2", 3), StringRef("t", 1), 0, true, true);
  for (VardelTopicFeed* f : {&a, &b, &c, &d}) f->Normalize(nullptr);
  EXPECT_TRUE(VardelTopicFeed::Equals(&a, &b));
  EXPECT_EQ(VardelTopicFeed::FeedHashFunction(&a), VardelTopicFeed::FeedHashFunction(&b));
  EXPECT_FALSE(VardelTopicFeed::Equals(&a, &c));
  EXPECT_FALSE(VardelTopicFeed::Equals(&a, &d));
  EXPECT_FALSE(VardelTopicFeed::Equals(&a, nullptr));
  EXPECT_EQ(std::string(a.streamName_.view()), "/s1");
  EXPECT_EQ(std::string(a.topicName_.view()), "t");
  EXPECT_EQ(a.magic_, kVardelTopicFeedMagic);
  EXPECT_TRUE(a.shouldCacheSendBuffer_);
  VardelTopicFeed topic(full.c_str(), 3, 1, -1, true, true);
  EXPECT_FALSE(topic.shouldCacheSendBuffer_);
}

TEST(TopicFeedTest, HashesMatchTheStoredFunction) {
  // The name hash is MurmurHash64A with seed 0x7fffffff; fids hash by
  // container plus inode number, wrapping at 32 bits.
  StringRef empty;
  const StringRef abc("abc", 3);
  EXPECT_NE(VardelStrRefHashFunction(&empty), VardelStrRefHashFunction(&abc));
  EXPECT_TRUE(StringRefEquals(&abc, &abc));
  EXPECT_FALSE(StringRefEquals(&abc, nullptr));
  FidMsg f;
  f.set_cid(0xffffffffu);
  f.set_cinum(2);
  f.set_uniq(9);
  EXPECT_EQ(VardelHashFid(&f), 1u);
  FidMsg g = f;
  EXPECT_TRUE(FidEquals(&f, &g));
  g.set_uniq(10);
  EXPECT_FALSE(FidEquals(&f, &g));
}

}  // namespace
}  // namespace tyrn::fs
