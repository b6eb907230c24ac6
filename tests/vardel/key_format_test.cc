#include "fs/common/vardel/key_format.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "fs/proto/stream_server.pb.h"

namespace tyrn::fs {
namespace {

using namespace std::string_literals;

class KeyFormatTest : public ::testing::Test {
 protected:
  // Takes an encoder's key and frees it.
  static std::string Take(StringRef k) {
    std::string s(k.data(), k.size());
    k.FreeCopy();
    return s;
  }
  static StringRef Ref(const std::string& s) { return StringRef(s.data(), s.size()); }

  VardelInternalDefaults defaults_;
  VardelKeyFormat fmt_{&defaults_};
};

TEST_F(KeyFormatTest, KeysAreLaidOutByteForByte) {
  StringRef k;
  ASSERT_EQ(fmt_.EncodeMsgKey(Ref("t1"), 2, 1, 0, &k), 0);
  EXPECT_EQ(Take(k), "\x03p002tt1:00000001" + std::string(16, '0'));
  ASSERT_EQ(fmt_.EncodeMsgKey(Ref("t1"), 2, 1, &k), 0);
  EXPECT_EQ(Take(k), "\x03p002tt1:000000017fffffffffffffff"s);
  ASSERT_EQ(fmt_.EncodeMsgKey(Ref("t"), 0xabc, -1, 0x1234, &k), 0);
  EXPECT_EQ(Take(k), "\x03pabctt:ffffffff0000000000001234"s);
  ASSERT_EQ(fmt_.EncodeListenerCommitOffsetKey(Ref("t1"), 0x1f, 10, Ref("g"), &k), 0);
  EXPECT_EQ(Take(k),
            "\x03"
            "ctt1:0000001fp00aGg"s);
  fmt_.EncodeTopicAssignKey(Ref("t1"), 0x1f, Ref("grp"), &k);
  EXPECT_EQ(Take(k),
            "\x03"
            "att1:0000001fGgrp"s);
  fmt_.EncodeTopicMetaKey(Ref("a"), &k);
  EXPECT_EQ(Take(k), "\x03Ta"s);
  ASSERT_EQ(fmt_.EncodeFeedId(4095, &k), 0);
  EXPECT_EQ(Take(k), "\x03pfff"s);
  StringRef end;
  fmt_.EncodeTopicMetaBoundaries(&k, &end);
  EXPECT_EQ(Take(k), "\x03T"s);
  EXPECT_EQ(Take(end), "\x03U"s);
}

// Three hex digits hold 0..4095: a larger id would spill into the topic
// field and name another partition's rows.
TEST_F(KeyFormatTest, EncodersRefusePartitionIdsThatDoNotFit) {
  for (int id : {4096, 0x10000, -1}) {
    StringRef k;
    EXPECT_EQ(fmt_.EncodeMsgKey(Ref("t"), id, 1, 0, &k), EINVAL) << id;
    EXPECT_EQ(fmt_.EncodeMsgKey(Ref("t"), id, 1, &k), EINVAL) << id;
    EXPECT_EQ(fmt_.EncodeListenerCommitOffsetKey(Ref("t"), 1, id, Ref("g"), &k), EINVAL) << id;
    EXPECT_EQ(fmt_.EncodeFeedId(id, &k), EINVAL) << id;
    EXPECT_EQ(k.data(), nullptr);
  }
}

TEST_F(KeyFormatTest, MessageKeysDecodeOrAreRefused) {
  struct Case {
    std::string key;
    VardelMsgKeyType type;
    std::string topic;
    int feedId;
    int uniq;
    int64_t seq;
  };
  const Case cases[] = {
      {"\x03p002tt1:00000001" + std::string(15, '0') + "5", VARDEL_MSG_KEY_SEQNUM, "t1", 2, 1, 5},
      {"\x03p002tt1:000000017fffffffffffffff", VARDEL_MSG_KEY_INFINITY, "t1", 2, 1, INT64_MAX},
      // Bytes after the sixteen digits are ignored.
      {"\x03p00att:0000000200000000000000ffxyz", VARDEL_MSG_KEY_SEQNUM, "t", 10, 2, 255},
      {"\x03p002tt1:0000000100000000000000FF", VARDEL_MSG_KEY_INVALID},
      {"\x03p002t:000000010000000000000000", VARDEL_MSG_KEY_INVALID},   // empty topic
      {"\x03p002tt10000000100000000000000ff", VARDEL_MSG_KEY_INVALID},  // no ':'
      {"\x03p002tt1:0000001", VARDEL_MSG_KEY_INVALID},                  // short topicUniq
      {"\x03p002tt1:00000001000000000000ff", VARDEL_MSG_KEY_INVALID},   // short sequence
      {"\x03p002xt1:000000010000000000000000", VARDEL_MSG_KEY_INVALID},
      {"\x04p002tt1:000000010000000000000000", VARDEL_MSG_KEY_INVALID},
      {"\x03p00", VARDEL_MSG_KEY_INVALID},
      {"", VARDEL_MSG_KEY_INVALID},
  };
  for (const Case& c : cases) {
    StringRef topic;
    int feedId = -1;
    int uniq = -1;
    int64_t seq = -1;
    StringRef prefix;
    EXPECT_EQ(fmt_.DecodeMsgKey(Ref(c.key), &topic, &feedId, &uniq, &prefix, &seq), c.type)
        << c.key;
    if (c.type == VARDEL_MSG_KEY_INVALID) continue;
    EXPECT_EQ(std::string(topic.view()), c.topic);
    EXPECT_EQ(feedId, c.feedId);
    EXPECT_EQ(uniq, c.uniq);
    EXPECT_EQ(seq, c.seq);
    EXPECT_EQ(prefix.size(), 15 + c.topic.size());
  }
}

TEST_F(KeyFormatTest, NextKeyAndPrefixesFollowTheKey) {
  StringRef k;
  ASSERT_EQ(fmt_.EncodeMsgKey(Ref("t1"), 3, 7, 10, &k), 0);
  const std::string key = Take(k);
  StringRef next;
  ASSERT_EQ(fmt_.GetNextMsgKey(Ref(key), 64, &next), 0);
  int64_t seq = 0;
  EXPECT_EQ(fmt_.DecodeMsgKey(next, nullptr, nullptr, nullptr, nullptr, &seq),
            VARDEL_MSG_KEY_SEQNUM);
  EXPECT_EQ(seq, 74);
  next.FreeCopy();
  StringRef prefix;
  EXPECT_TRUE(fmt_.DecodePartitionKey(Ref(key), &prefix));
  EXPECT_EQ(std::string(prefix.view()), key.substr(0, 17));
  EXPECT_FALSE(fmt_.DecodePartitionKey(Ref("\x03Tt1"), &prefix));
  EXPECT_TRUE(prefix.empty());
  int feedId = 0;
  EXPECT_TRUE(fmt_.DecodeFeedId(Ref(key), &feedId));
  EXPECT_EQ(feedId, 3);
  EXPECT_FALSE(fmt_.DecodeFeedId(Ref("\x03p0A1"), &feedId));
  EXPECT_EQ(fmt_.GetNextMsgKey(Ref("\x03p003tt1:000000077fffffffffffffff"), 1, &next), EINVAL);
}

TEST_F(KeyFormatTest, NextMessageKeyRefusesSequencesOutsideThePartition) {
  const std::string head = "\x03p003tt1:00000007";
  struct Case {
    std::string seq;
    int increment;
    int want;
  } cases[] = {
      {"7fffffffffffffff0", 1, EINVAL},  // infinity with a trailing byte
      {"8000000000000000", 1, EINVAL},   // past infinity
      {"7ffffffffffffffe", 64, EINVAL},  // the sum passes infinity
      {"0000000000000000", -1, EINVAL},  // the sum falls below 0
      {"7ffffffffffffffe", 1, 0},        // the partition's infinity key
  };
  for (const Case& c : cases) {
    StringRef next;
    EXPECT_EQ(fmt_.GetNextMsgKey(Ref(head + c.seq), c.increment, &next), c.want) << c.seq;
    if (c.want == 0) {
      EXPECT_EQ(fmt_.DecodeMsgKey(next, nullptr, nullptr, nullptr, nullptr, nullptr),
                VARDEL_MSG_KEY_INFINITY);
      next.FreeCopy();
    }
  }
}

TEST_F(KeyFormatTest, TopicMetaKeysNeedATopic) {
  StringRef topic;
  const std::string key = "\x03Ta";
  EXPECT_TRUE(fmt_.DecodeTopicMetaKey(Ref(key), &topic));
  EXPECT_EQ(std::string(topic.view()), "a");
  EXPECT_FALSE(fmt_.DecodeTopicMetaKey(Ref("\x03T"), &topic));
  EXPECT_FALSE(fmt_.DecodeTopicMetaKey(Ref("\x03Ua"), &topic));
  EXPECT_FALSE(fmt_.DecodeTopicMetaKey(Ref(""), &topic));
}

TEST_F(KeyFormatTest, HexFieldsAreLowerCaseAndFullWidth) {
  int64_t v = 0;
  EXPECT_TRUE(VardelKeyFormat::DecodeHexString("00a", 3, 3, &v));
  EXPECT_EQ(v, 10);
  EXPECT_FALSE(VardelKeyFormat::DecodeHexString("0a", 2, 3, &v));
  EXPECT_FALSE(VardelKeyFormat::DecodeHexString("00A", 3, 3, &v));
  EXPECT_FALSE(VardelKeyFormat::DecodeHexString("0g0", 3, 3, &v));
}

}  // namespace
}  // namespace tyrn::fs
