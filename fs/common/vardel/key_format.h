// The row keys of a stream table, byte for byte as the stream servers read
// and write them. Every key starts with the string key type (0x03):
//
//   topic meta   0x03 'T' topic
//   message      0x03 'p' %03x(partition) 't' topic ':' %08x(topicUniq) %016llx(seq)
//   cursor       0x03 'c' 't' topic ':' %08x(topicUniq) 'p' %03x(partition) 'G' group
//   assignment   0x03 'a' 't' topic ':' %08x(topicUniq) 'G' group
//   partition    0x03 'p' %03x(partition)
//
// The first 15 + n bytes of a message key (n the topic's length) are the
// partition's sequence prefix; the key with the sequence "7fffffffffffffff"
// is the partition's infinity key, the end of a scan over it and the key
// under which a producer puts a new message row. Hex digits are lower-case
// both ways; an upper-case digit makes a key unreadable.
//
// A partition id has exactly three hex digits, so encoders refuse ids
// outside 0..4095 with EINVAL rather than write a key of another partition.
// Encoders hand out keys that the caller frees with StringRef::FreeCopy;
// decoders return views into the caller's key. The formatter reads its
// constants from a layout record it does not own and keeps no other state:
// any thread may use it.
#pragma once

#include <cstdint>

#include "fs/common/string_ref.h"

namespace tyrn::fs {

class VardelInternalDefaults;

enum VardelMsgKeyType {
  VARDEL_MSG_KEY_INFINITY = 0,
  VARDEL_MSG_KEY_SEQNUM = 1,
  VARDEL_MSG_KEY_INVALID = 2,
};

// Partition ids that fit the key's three hex digits.
inline constexpr int kVardelMaxFeedId = 4095;

class VardelKeyFormat {
 public:
  // `defaults` must outlive the formatter.
  explicit VardelKeyFormat(const VardelInternalDefaults* defaults) : mDef_(defaults) {}

  const VardelInternalDefaults* defaults() const { return mDef_; }

  void EncodeTopicMetaKey(const StringRef& topic, StringRef* key) const;
  void EncodeTopicMetaBoundaries(StringRef* start, StringRef* end) const;
  // 0, or EINVAL (nothing allocated) for a partition id outside 0..4095.
  int EncodeMsgKey(const StringRef& topic, int feedId, int topicUniq, int64_t seq,
                   StringRef* key) const;
  // The partition's infinity key.
  int EncodeMsgKey(const StringRef& topic, int feedId, int topicUniq, StringRef* key) const;
  int EncodeListenerCommitOffsetKey(const StringRef& topic, int topicUniq, int feedId,
                                    const StringRef& group, StringRef* key) const;
  void EncodeTopicAssignKey(const StringRef& topic, int topicUniq, const StringRef& group,
                            StringRef* key) const;
  int EncodeFeedId(int feedId, StringRef* key) const;

  // True for a topic meta key with a non-empty topic name.
  bool DecodeTopicMetaKey(const StringRef& key, StringRef* topic) const;
  // True when the key starts with a partition key.
  bool DecodeFeedId(const StringRef& key, int* feedId) const;
  // True when the key starts with a well-formed sequence prefix. Each out
  // may be null.
  bool DecodeSeqPrefix(const StringRef& key, StringRef* topic, int* feedId, int* topicUniq,
                       StringRef* seqPrefix) const;
  // As DecodeSeqPrefix; on failure the prefix is empty.
  bool DecodePartitionKey(const StringRef& key, StringRef* seqPrefix) const;
  VardelMsgKeyType DecodeMsgKey(const StringRef& key, StringRef* topic, int* feedId, int* topicUniq,
                                StringRef* seqPrefix, int64_t* seq) const;
  // The message key of the same partition at sequence + increment. EINVAL
  // when `key` is no message key below infinity or the sum falls outside
  // 0..infinity.
  int GetNextMsgKey(const StringRef& key, int increment, StringRef* next) const;

  // True when `text` has at least `width` bytes and the first `width` are
  // lower-case hex digits; their value in *out.
  static bool DecodeHexString(const char* text, size_t textLen, unsigned width, int64_t* out);
  static bool IsHexDigit(char c, int* value);

 private:
  const VardelInternalDefaults* mDef_;
};

}  // namespace tyrn::fs
