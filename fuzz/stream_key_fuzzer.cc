// Feeds a row key, as a stream server hands it back, to every decoder of
// the stream key format, and checks that what a decoder accepts encodes
// back to the same bytes: a key the client reads is a key it could write.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fs/common/vardel/key_format.h"
#include "fs/proto/stream_server.pb.h"

namespace {

using tyrn::fs::StringRef;

// Aborts unless `key` starts with the encoder's key, which it frees.
void MustStartWith(const StringRef& key, StringRef encoded) {
  const bool ok =
      encoded.size() <= key.size() && std::memcmp(key.data(), encoded.data(), encoded.size()) == 0;
  encoded.FreeCopy();
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tyrn::fs;
  static const VardelInternalDefaults* defaults = new VardelInternalDefaults;
  const VardelKeyFormat fmt(defaults);
  const StringRef key(reinterpret_cast<const char*>(data), size);

  StringRef topic;
  if (fmt.DecodeTopicMetaKey(key, &topic)) {
    StringRef enc;
    fmt.EncodeTopicMetaKey(topic, &enc);
    MustStartWith(key, enc);
  }
  int feedId = -1;
  if (fmt.DecodeFeedId(key, &feedId)) {
    StringRef enc;
    if (fmt.EncodeFeedId(feedId, &enc) != 0) std::abort();
    MustStartWith(key, enc);
  }
  StringRef prefix;
  fmt.DecodePartitionKey(key, &prefix);
  if (prefix.size() > key.size()) std::abort();
  int uniq = 0;
  int64_t seq = 0;
  switch (fmt.DecodeMsgKey(key, &topic, &feedId, &uniq, &prefix, &seq)) {
    case VARDEL_MSG_KEY_SEQNUM: {
      StringRef enc;
      if (fmt.EncodeMsgKey(topic, feedId, uniq, seq, &enc) != 0) std::abort();
      MustStartWith(key, enc);
      StringRef next;
      if (fmt.GetNextMsgKey(key, 1, &next) == 0) next.FreeCopy();
      break;
    }
    case VARDEL_MSG_KEY_INFINITY: {
      StringRef enc;
      if (fmt.EncodeMsgKey(topic, feedId, uniq, &enc) != 0) std::abort();
      MustStartWith(key, enc);
      break;
    }
    case VARDEL_MSG_KEY_INVALID:
      break;
  }
  StringRef next;
  if (fmt.GetNextMsgKey(key, -1, &next) == 0) next.FreeCopy();
  int64_t hex = 0;
  VardelKeyFormat::DecodeHexString(key.data(), key.size(), 8, &hex);
  return 0;
}
