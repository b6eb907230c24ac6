#include "fs/common/vardel/key_format.h"

#include <cerrno>
#include <string>

#include "fs/proto/stream_server.pb.h"

namespace tyrn::fs {

namespace {

// Appends the low `width` hex digits of `v`, lower-case, zero-padded.
void AppendHex(std::string* out, uint64_t v, unsigned width) {
  static constexpr char kDigits[] = "0123456789abcdef";
  for (unsigned i = width; i > 0; i--) out->push_back(kDigits[(v >> (4 * (i - 1))) & 0xF]);
}

void Hand(const std::string& built, StringRef* key) {
  key->CopyMem(StringRef(built.data(), built.size()), nullptr);
}

bool ValidFeedId(int feedId) { return feedId >= 0 && feedId <= kVardelMaxFeedId; }

}  // namespace

bool VardelKeyFormat::IsHexDigit(char c, int* value) {
  if (c >= '0' && c <= '9') {
    *value = c - '0';
    return true;
  }
  if (c >= 'a' && c <= 'f') {
    *value = c - 'a' + 10;
    return true;
  }
  return false;
}

bool VardelKeyFormat::DecodeHexString(const char* text, size_t textLen, unsigned width,
                                      int64_t* out) {
  if (textLen < width) return false;
  uint64_t v = 0;
  for (unsigned i = 0; i < width; i++) {
    int d = 0;
    if (!IsHexDigit(text[i], &d)) return false;
    v = (v << 4) | static_cast<uint64_t>(d);
  }
  *out = static_cast<int64_t>(v);
  return true;
}

void VardelKeyFormat::EncodeTopicMetaKey(const StringRef& topic, StringRef* key) const {
  std::string k(1, static_cast<char>(mDef_->rowkeytypestring()));
  k += mDef_->keyprefixtopicmeta();
  k.append(topic.data(), topic.size());
  Hand(k, key);
}

void VardelKeyFormat::EncodeTopicMetaBoundaries(StringRef* start, StringRef* end) const {
  std::string s(1, static_cast<char>(mDef_->rowkeytypestring()));
  std::string e = s;
  s += mDef_->keyprefixtopicmeta();
  e += mDef_->keyprefixtopicmetaend();
  Hand(s, start);
  Hand(e, end);
}

int VardelKeyFormat::EncodeMsgKey(const StringRef& topic, int feedId, int topicUniq, int64_t seq,
                                  StringRef* key) const {
  if (!ValidFeedId(feedId)) return EINVAL;
  std::string k(1, static_cast<char>(mDef_->rowkeytypestring()));
  k += mDef_->keyprefixfeedid();
  AppendHex(&k, static_cast<uint32_t>(feedId), mDef_->keywidthfeedid());
  k += mDef_->keyprefixtopicname();
  k.append(topic.data(), topic.size());
  k += ':';
  AppendHex(&k, static_cast<uint32_t>(topicUniq), mDef_->keywidthtopicuniq());
  AppendHex(&k, static_cast<uint64_t>(seq), mDef_->keywidthseq());
  Hand(k, key);
  return 0;
}

int VardelKeyFormat::EncodeMsgKey(const StringRef& topic, int feedId, int topicUniq,
                                  StringRef* key) const {
  return EncodeMsgKey(topic, feedId, topicUniq, mDef_->keyseqinfinityvalue(), key);
}

int VardelKeyFormat::EncodeListenerCommitOffsetKey(const StringRef& topic, int topicUniq,
                                                   int feedId, const StringRef& group,
                                                   StringRef* key) const {
  if (!ValidFeedId(feedId)) return EINVAL;
  std::string k(1, static_cast<char>(mDef_->rowkeytypestring()));
  k += mDef_->keycursorprefix();
  k += mDef_->keyprefixtopicname();
  k.append(topic.data(), topic.size());
  k += ':';
  AppendHex(&k, static_cast<uint32_t>(topicUniq), mDef_->keywidthtopicuniq());
  k += mDef_->keyprefixfeedid();
  AppendHex(&k, static_cast<uint32_t>(feedId), mDef_->keywidthfeedid());
  k += mDef_->keyprefixgroup();
  k.append(group.data(), group.size());
  Hand(k, key);
  return 0;
}

void VardelKeyFormat::EncodeTopicAssignKey(const StringRef& topic, int topicUniq,
                                           const StringRef& group, StringRef* key) const {
  std::string k(1, static_cast<char>(mDef_->rowkeytypestring()));
  k += mDef_->keyassignprefix();
  k += mDef_->keyprefixtopicname();
  k.append(topic.data(), topic.size());
  k += ':';
  AppendHex(&k, static_cast<uint32_t>(topicUniq), mDef_->keywidthtopicuniq());
  k += mDef_->keyprefixgroup();
  k.append(group.data(), group.size());
  Hand(k, key);
}

int VardelKeyFormat::EncodeFeedId(int feedId, StringRef* key) const {
  if (!ValidFeedId(feedId)) return EINVAL;
  std::string k(1, static_cast<char>(mDef_->rowkeytypestring()));
  k += mDef_->keyprefixfeedid();
  AppendHex(&k, static_cast<uint32_t>(feedId), mDef_->keywidthfeedid());
  Hand(k, key);
  return 0;
}

bool VardelKeyFormat::DecodeTopicMetaKey(const StringRef& key, StringRef* topic) const {
  const std::string& prefix = mDef_->keyprefixtopicmeta();
  const size_t head = 1 + prefix.size();
  if (key.size() <= head) return false;
  if (static_cast<unsigned char>(key.data()[0]) != mDef_->rowkeytypestring()) return false;
  if (key.view().substr(1, prefix.size()) != prefix) return false;
  *topic = StringRef(key.data() + head, key.size() - head);
  return true;
}

bool VardelKeyFormat::DecodeFeedId(const StringRef& key, int* feedId) const {
  const std::string& prefix = mDef_->keyprefixfeedid();
  const size_t head = 1 + prefix.size();
  if (key.size() < head) return false;
  if (static_cast<unsigned char>(key.data()[0]) != mDef_->rowkeytypestring()) return false;
  if (key.view().substr(1, prefix.size()) != prefix) return false;
  int64_t v = 0;
  if (!DecodeHexString(key.data() + head, key.size() - head, mDef_->keywidthfeedid(), &v)) {
    return false;
  }
  *feedId = static_cast<int>(v);
  return true;
}

bool VardelKeyFormat::DecodeSeqPrefix(const StringRef& key, StringRef* topic, int* feedId,
                                      int* topicUniq, StringRef* seqPrefix) const {
  int id = 0;
  if (!DecodeFeedId(key, &id)) return false;
  const std::string_view k = key.view();
  size_t pos = 1 + mDef_->keyprefixfeedid().size() + mDef_->keywidthfeedid();
  const std::string& tp = mDef_->keyprefixtopicname();
  if (k.size() <= pos || k.substr(pos, tp.size()) != tp) return false;
  pos += tp.size();
  if (k.size() <= pos || k[pos] == ':') return false;
  const size_t colon = k.find(':', pos);
  if (colon == std::string_view::npos) return false;
  int64_t uniq = 0;
  const size_t uniqAt = colon + 1;
  if (!DecodeHexString(k.data() + uniqAt, k.size() - uniqAt, mDef_->keywidthtopicuniq(), &uniq)) {
    return false;
  }
  if (topic != nullptr) *topic = StringRef(k.data() + pos, colon - pos);
  if (feedId != nullptr) *feedId = id;
  if (topicUniq != nullptr) *topicUniq = static_cast<int>(static_cast<uint32_t>(uniq));
  if (seqPrefix != nullptr) *seqPrefix = StringRef(k.data(), uniqAt + mDef_->keywidthtopicuniq());
  return true;
}

bool VardelKeyFormat::DecodePartitionKey(const StringRef& key, StringRef* seqPrefix) const {
  if (DecodeSeqPrefix(key, nullptr, nullptr, nullptr, seqPrefix)) return true;
  *seqPrefix = StringRef();
  return false;
}

VardelMsgKeyType VardelKeyFormat::DecodeMsgKey(const StringRef& key, StringRef* topic, int* feedId,
                                               int* topicUniq, StringRef* seqPrefix,
                                               int64_t* seq) const {
  StringRef prefix;
  if (!DecodeSeqPrefix(key, topic, feedId, topicUniq, &prefix)) return VARDEL_MSG_KEY_INVALID;
  if (seqPrefix != nullptr) *seqPrefix = prefix;
  const std::string_view rest = key.view().substr(prefix.size());
  if (rest == mDef_->keyseqinfinity()) {
    if (seq != nullptr) *seq = mDef_->keyseqinfinityvalue();
    return VARDEL_MSG_KEY_INFINITY;
  }
  int64_t v = 0;
  if (!DecodeHexString(rest.data(), rest.size(), mDef_->keywidthseq(), &v)) {
    return VARDEL_MSG_KEY_INVALID;
  }
  if (seq != nullptr) *seq = v;
  return VARDEL_MSG_KEY_SEQNUM;
}

int VardelKeyFormat::GetNextMsgKey(const StringRef& key, int increment, StringRef* next) const {
  StringRef topic;
  int feedId = 0;
  int uniq = 0;
  int64_t seq = 0;
  if (DecodeMsgKey(key, &topic, &feedId, &uniq, nullptr, &seq) != VARDEL_MSG_KEY_SEQNUM) {
    return EINVAL;
  }
  // The sequence comes from a server's key: one at or past infinity (a
  // longer sequence field) or a sum that leaves 0..infinity names no row.
  int64_t target = 0;
  if (seq < 0 || seq >= mDef_->keyseqinfinityvalue() ||
      __builtin_add_overflow(seq, static_cast<int64_t>(increment), &target) || target < 0) {
    return EINVAL;
  }
  return EncodeMsgKey(topic, feedId, uniq, target, next);
}

}  // namespace tyrn::fs
