#include "fs/client/vardel/cc/vardeltopicfeed.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "fs/client/vardel/cc/vardelclient.h"
#include "fs/common/murmur_hash.h"
#include "fs/common/vardel/key_format.h"
#include "fs/proto/common.pb.h"

namespace tyrn::fs {

namespace {

constexpr uint64_t kNameHashSeed = 0x7fffffff;

bool IsTopicChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

bool IsDotName(std::string_view t) { return t == "." || t == ".."; }

StringRef Own(const char* data, size_t len) {
  StringRef r;
  r.CopyMem(StringRef(data, len), nullptr);
  return r;
}

}  // namespace

bool IsValidTopicName(const StringRef& topic) {
  if (topic.empty() || topic.size() > kVardelMaxTopicLen || IsDotName(topic.view())) return false;
  for (char c : topic.view()) {
    if (!IsTopicChar(c)) return false;
  }
  return true;
}

VardelTopicFeed::VardelTopicFeed(const char* fullName, unsigned streamSz, unsigned topicSz,
                                 int partitionId, int64_t maxSeqNum, bool copyMem,
                                 bool cacheSendBuffer)
    : VardelMagic(kVardelTopicFeedMagic),
      topicFeedIndex_(partitionId),
      topicFeedID_(partitionId),
      needToFreeMem_(copyMem),
      useFullName_(true),
      shouldCacheSendBuffer_(cacheSendBuffer && partitionId != -1),
      maxSeqNumAtCreate_(maxSeqNum) {
  const size_t len = static_cast<size_t>(streamSz) + 1 + topicSz;
  streamTopicFullName_ = copyMem ? Own(fullName, len) : StringRef(fullName, len);
  streamName_ = StringRef(streamTopicFullName_.data(), streamSz);
  topicName_ = StringRef(streamTopicFullName_.data() + streamSz + 1, topicSz);
}

VardelTopicFeed::VardelTopicFeed(const char* fullName, unsigned streamSz, unsigned topicSz,
                                 int partitionId, bool copyMem, bool cacheSendBuffer)
    : VardelTopicFeed(fullName, streamSz, topicSz, partitionId, 0, copyMem, cacheSendBuffer) {}

VardelTopicFeed::VardelTopicFeed(const StringRef& streamName, const StringRef& topicName,
                                 int partitionId, bool copyMem, bool cacheSendBuffer)
    : VardelMagic(kVardelTopicFeedMagic),
      topicFeedIndex_(partitionId),
      topicFeedID_(partitionId),
      needToFreeMem_(copyMem),
      useFullName_(copyMem),
      shouldCacheSendBuffer_(cacheSendBuffer && partitionId != -1),
      maxSeqNumAtCreate_(0) {
  if (!copyMem) {
    streamName_ = streamName;
    topicName_ = topicName;
    return;
  }
  // A copy keeps the full name too, which a C caller may ask for.
  std::string full;
  full.reserve(streamName.size() + 1 + topicName.size());
  full.append(streamName.data(), streamName.size()).append(1, ':');
  full.append(topicName.data(), topicName.size());
  streamTopicFullName_ = Own(full.data(), full.size());
  streamName_ = StringRef(streamTopicFullName_.data(), streamName.size());
  topicName_ = StringRef(streamTopicFullName_.data() + streamName.size() + 1, topicName.size());
}

VardelTopicFeed::~VardelTopicFeed() {
  ReleaseCachedSendBuffer(nullptr);
  if (!needToFreeMem_) return;
  if (useFullName_) {
    streamTopicFullName_.FreeCopy();
  } else {
    streamName_.FreeCopy();
    topicName_.FreeCopy();
  }
}

void VardelTopicFeed::Normalize(VardelClient* /*client*/) {
  if (normalized_.load(std::memory_order_acquire)) return;
  MutexLock l(&normalizedMtx_);
  if (normalized_.load(std::memory_order_relaxed)) return;
  if (useFullName_) {
    VardelClient::GetNormalizedStreamName(streamTopicFullName_, &normalizedTopicFullName_);
  }
  VardelClient::GetNormalizedStreamName(streamName_, &normalizedStreamName_);
  normalized_.store(true, std::memory_order_release);
}

void VardelTopicFeed::PopulateHashCode() {
  const uint64_t s = MurmurHash64A(normalizedStreamName_.data(),
                                   static_cast<int>(normalizedStreamName_.size()), 0);
  const uint64_t t = MurmurHash64A(topicName_.data(), static_cast<int>(topicName_.size()),
                                   static_cast<uint64_t>(static_cast<uint32_t>(topicFeedID_)));
  hashCode_ = s + t;
}

void VardelTopicFeed::EnsureHash() {
  if (hashCodeInit_.load(std::memory_order_acquire)) return;
  MutexLock l(&hashMtx_);
  if (hashCodeInit_.load(std::memory_order_relaxed)) return;
  PopulateHashCode();
  hashCodeInit_.store(true, std::memory_order_release);
}

uint64_t VardelTopicFeed::FeedHashFunction(const VardelTopicFeed* feed) {
  auto* f = const_cast<VardelTopicFeed*>(feed);
  f->EnsureHash();
  return f->hashCode_;
}

bool VardelTopicFeed::equals(const VardelTopicFeed& other) {
  EnsureHash();
  const_cast<VardelTopicFeed&>(other).EnsureHash();
  return hashCode_ == other.hashCode_ &&
         normalizedStreamName_.view() == other.normalizedStreamName_.view() &&
         topicName_.view() == other.topicName_.view() && topicFeedID_ == other.topicFeedID_;
}

bool VardelTopicFeed::Equals(const VardelTopicFeed* a, const VardelTopicFeed* b) {
  if (a == nullptr || b == nullptr) return false;
  return const_cast<VardelTopicFeed*>(a)->equals(*b);
}

int CheckFullPathIsValid(const char* fullPath, unsigned* streamPathSz, unsigned* topicSz,
                         bool* isRegex) {
  if (isRegex != nullptr) *isRegex = false;
  if (fullPath == nullptr) return EINVAL;
  const size_t len = std::strlen(fullPath);
  if (len == 0 || fullPath[0] != '/' || len == 1) return EINVAL;
  size_t colon = 0;
  size_t slash = 0;
  for (size_t i = len - 1; i >= 1; i--) {
    if (fullPath[i] == '/') {
      slash = i;
      break;
    }
    if (fullPath[i] == ':') colon = i;
  }
  if (colon == 0 || colon == slash + 1) return EINVAL;
  const std::string_view topic(fullPath + colon + 1, len - colon - 1);
  if (topic.empty() || topic.size() > kVardelMaxTopicLen || IsDotName(topic)) return EINVAL;
  for (char c : topic) {
    if (IsTopicChar(c)) continue;
    if (isRegex == nullptr) return EINVAL;
    *isRegex = true;
    break;
  }
  *streamPathSz = static_cast<unsigned>(colon);
  *topicSz = static_cast<unsigned>(topic.size());
  return 0;
}

void FormatRegexTopicName(const StringRef& regex, const VardelKeyFormat* keyFormat,
                          StringRef* out) {
  std::string_view expr = regex.view();
  if (!expr.empty() && expr.front() == '^') expr.remove_prefix(1);
  // Without parentheses the anchors bind to the first and last alternative
  // only, and a|b would match every topic that ends in b.
  std::string body(expr);
  const bool alternatives = expr.find('|') != std::string_view::npos;
  if (alternatives) {
    if (!body.empty() && body.back() == '$') body.pop_back();
    body = "(" + body + ")";
  }
  StringRef key;
  keyFormat->EncodeTopicMetaKey(StringRef(body.data(), body.size()), &key);
  std::string built = "^";
  built.append(key.data(), key.size());
  key.FreeCopy();
  if (built.back() != '$') built += '$';
  out->CopyMem(StringRef(built.data(), built.size()), nullptr);
}

uint64_t VardelStrRefHashFunction(const StringRef* s) {
  return MurmurHash64A(s->data(), static_cast<int>(s->size()), kNameHashSeed);
}

bool StringRefEquals(const StringRef* a, const StringRef* b) {
  if (a == nullptr || b == nullptr) return false;
  return a->view() == b->view();
}

uint64_t VardelHashFid(const FidMsg* fid) {
  return static_cast<uint64_t>(static_cast<uint32_t>(fid->cid() + fid->cinum()));
}

bool FidEquals(const FidMsg* a, const FidMsg* b) {
  return a->cid() == b->cid() && a->cinum() == b->cinum() && a->uniq() == b->uniq();
}

}  // namespace tyrn::fs
