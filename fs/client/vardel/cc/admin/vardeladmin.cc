#include "fs/client/vardel/cc/admin/vardeladmin.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/vardel/cc/vardeltopicfeed.h"
#include "fs/common/error_text.h"
#include "fs/common/printable.h"
#include "fs/common/trace/trace.h"
#include "fs/common/vardel/key_format.h"
#include "fs/proto/stream_server.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_VARDEL_VARDELADMIN_CC);

namespace tyrn::fs {

namespace {

constexpr size_t kTracedNameLen = 64;
// Partition ids are three hex digits in a message key.
constexpr int kMaxPartitions = kVardelMaxFeedId + 1;
// The sequence number just below infinity: a range of the partition's head.
constexpr int64_t kHeadSeq = INT64_MAX - 1;

// A topic's full name split into its stream path and topic name, views
// into an owned, zero-terminated copy.
struct TopicName {
  std::string full;
  StringRef stream;
  StringRef topic;
  char shown[kTracedNameLen];
};

// False, traced, when the name is no valid full name ("/stream:topic");
// a name with a zero byte inside is none.
bool ParseTopicName(const StringRef& fullName, TopicName* out) {
  out->full.assign(fullName.data() != nullptr ? fullName.data() : "", fullName.size());
  DumpPrintableString(fullName, out->shown, sizeof(out->shown));
  unsigned streamSz = 0;
  unsigned topicSz = 0;
  if (std::strlen(out->full.c_str()) != out->full.size() ||
      CheckFullPathIsValid(out->full.c_str(), &streamSz, &topicSz, nullptr) != 0) {
    TRACE(StreamsClient, Err, "Invalid topicFullName %s", out->shown);
    return false;
  }
  out->stream = StringRef(out->full.data(), streamSz);
  out->topic = StringRef(out->full.data() + streamSz + 1, topicSz);
  return true;
}

std::string Shown(const StringRef& s) {
  char buf[kTracedNameLen];
  return DumpPrintableString(s, buf, sizeof(buf));
}

// An owned key, freed at the end of its scope.
struct OwnedKey {
  StringRef key;
  OwnedKey() = default;
  OwnedKey(const OwnedKey&) = delete;
  OwnedKey& operator=(const OwnedKey&) = delete;
  ~OwnedKey() { key.FreeCopy(); }
};

int GrowPartitions(const char* topic, int numFeeds, const VardelTopicMetaEntry& old,
                   VardelTopicMetaEntry* next, bool* write) {
  *write = false;
  if (old.isdeleted()) {
    TRACE(StreamsClient, Err, "Cannot edit topic %s since it is deleted", topic);
    return ENOENT;
  }
  const int count = old.feedids_size();
  if (numFeeds < count) {
    TRACE(StreamsClient, Err, "Topic %s has %d partitions, cannot reduce to %d partitions", topic,
          count, numFeeds);
    return EINVAL;
  }
  if (numFeeds == count) return 0;
  int largest = 0;
  for (int id : old.feedids()) largest = std::max(largest, id);
  // Summed in 64 bits: a stored id may be anything.
  if (static_cast<int64_t>(largest) + (numFeeds - count) > kVardelMaxFeedId) {
    TRACE(StreamsClient, Err, "Topic %s: %d more partitions after id %d do not fit a message key",
          topic, numFeeds - count, largest);
    return EINVAL;
  }
  *next = old;
  next->set_updateseq(old.updateseq() + 1);
  for (int id = largest + 1; id <= largest + numFeeds - count; id++) next->add_feedids(id);
  *write = true;
  return 0;
}

int MarkDeleted(const char* topic, int /*numFeeds*/, const VardelTopicMetaEntry& old,
                VardelTopicMetaEntry* next, bool* write) {
  *write = false;
  if (old.isdeleted()) {
    TRACE(StreamsClient, Err, "Topic %s already marked for delete", topic);
    return ENOENT;
  }
  *next = old;
  next->set_isdeleted(true);
  next->set_updateseq(old.updateseq() + 1);
  *write = true;
  return 0;
}

}  // namespace

VardelAdmin::VardelAdmin(const VardelConfig* config, JNIEnv* env)
    : VardelClient(config, kVardelAdminMagic, env) {}

VardelAdmin::~VardelAdmin() { CloseClient(nullptr); }

int VardelAdmin::OpenAdminStream(const StringRef& streamName, VardelStreamInfo** stream,
                                 int* familyId) {
  const int err = GetStreamInodeAndDefaults(streamName, false, stream, familyId, nullptr, nullptr);
  if (err != 0) {
    TRACE(StreamsClient, Err, "GetStreamInode for stream %s failed with err %s (%lld)",
          Shown(streamName).c_str(), STRERROR(err), static_cast<long long>(err));
    CloseStream(*stream, err);
    *stream = nullptr;
  }
  return err;
}

int VardelAdmin::CreateTopic(const StringRef& topicFullName, int numFeeds) {
  if (numFeeds < 1) {
    TRACE(StreamsClient, Err, "numFeeds must be >= 1");
    return EINVAL;
  }
  TopicName name;
  if (!ParseTopicName(topicFullName, &name)) return EINVAL;
  return CreateTopicInternal(name.stream, name.topic, numFeeds, false, nullptr);
}

int VardelAdmin::CreateTopic(const StringRef& topicFullName) {
  TopicName name;
  if (!ParseTopicName(topicFullName, &name)) return EINVAL;
  return CreateTopicInternal(name.stream, name.topic, 0, false, nullptr);
}

int VardelAdmin::EditTopic(const StringRef& topicFullName, int numFeeds) {
  if (numFeeds < 1) {
    TRACE(StreamsClient, Err, "numFeeds must be >= 1");
    return EINVAL;
  }
  if (numFeeds > kMaxPartitions) {
    TRACE(StreamsClient, Err, "numFeeds must be <= %d", kMaxPartitions);
    return EINVAL;
  }
  return ChangeTopic(topicFullName, numFeeds, GrowPartitions);
}

int VardelAdmin::DeleteTopic(const StringRef& topicFullName) {
  return ChangeTopic(topicFullName, 0, MarkDeleted);
}

int VardelAdmin::ChangeTopic(const StringRef& topicFullName, int numFeeds, Edit edit) {
  TopicName name;
  if (!ParseTopicName(topicFullName, &name)) return EINVAL;
  VardelStreamInfo* stream = nullptr;
  int familyId = 0;
  int err = OpenAdminStream(name.stream, &stream, &familyId);
  if (err != 0) return err;
  OwnedKey key;
  keyFormat()->EncodeTopicMetaKey(name.topic, &key.key);
  for (;;) {
    VardelTopicMetaEntry old;
    err = LookupTopicMetaEntry(stream, key.key, &name.topic, false, &old);
    if (err != 0) {
      TRACE(StreamsClient, Err, "Lookup TopicMetaEntry for topic %s failed with err %s (%lld)",
            name.shown, STRERROR(err), static_cast<long long>(err));
      break;
    }
    VardelTopicMetaEntry next;
    bool write = false;
    err = edit(name.shown, numFeeds, old, &next, &write);
    if (err != 0 || !write) break;
    bool done = false;
    err = CheckAndPutTopicEntry(stream, key.key, familyId, &old, &next, &done);
    if (err != 0 || done) break;
    TRACE(StreamsClient, Info, "checkAndPut hit a race, retrying op");
  }
  CloseStream(stream, err);
  return err;
}

int VardelAdmin::GetTopicMetaEntry(const StringRef& topicFullName, VardelTopicMetaEntry* entry) {
  TopicName name;
  if (!ParseTopicName(topicFullName, &name)) return EINVAL;
  VardelStreamInfo* stream = nullptr;
  int err = OpenAdminStream(name.stream, &stream, nullptr);
  if (err != 0) return err;
  OwnedKey key;
  keyFormat()->EncodeTopicMetaKey(name.topic, &key.key);
  err = LookupTopicMetaEntry(stream, key.key, &name.topic, false, entry);
  if (err != 0) {
    TRACE(StreamsClient, Err, "Lookup TopicMetaEntry for topic %s failed with err %s (%lld)",
          name.shown, STRERROR(err), static_cast<long long>(err));
  }
  CloseStream(stream, err);
  return err;
}

int VardelAdmin::StatTopicFeed(const StringRef& topicFullName, int feedId, bool headOnly,
                               TopicFeedStatInfo* info) {
  TopicName name;
  if (!ParseTopicName(topicFullName, &name)) return EINVAL;
  VardelStreamInfo* stream = nullptr;
  int err = OpenAdminStream(name.stream, &stream, nullptr);
  if (err != 0) return err;
  OwnedKey metaKey;
  keyFormat()->EncodeTopicMetaKey(name.topic, &metaKey.key);
  VardelTopicMetaEntry entry;
  err = LookupTopicMetaEntry(stream, metaKey.key, &name.topic, false, &entry);
  OwnedKey start;
  OwnedKey end;
  if (err == 0 && entry.isdeleted()) {
    TRACE(StreamsClient, Err, "VardelTopicFeedStat for topic %s, topic is deleted", name.shown);
    err = ENOENT;
  } else if (err == 0) {
    // A partition id that no message key can hold names no partition.
    err = keyFormat()->EncodeMsgKey(name.topic, feedId, entry.topicuniq(), headOnly ? kHeadSeq : 0,
                                    &start.key);
    if (err == 0) err = keyFormat()->EncodeMsgKey(name.topic, feedId, entry.topicuniq(), &end.key);
    if (err == 0) {
      err = stream->fenclient_->VardelTopicFeedStat(stream->inode_, start.key, end.key, info);
    }
    if (err == 0) {
      info->set_feedid(static_cast<uint32_t>(feedId));
    } else {
      TRACE(StreamsClient, Err,
            "VardelTopicFeedStat for topic %s failed, err = %s (%lld), partitionId = %d",
            name.shown, STRERROR(err), static_cast<long long>(err), feedId);
    }
  }
  CloseStream(stream, err);
  return err;
}

int VardelAdmin::StatFeedsOnTablet(const StringRef& streamName, const FidMsg& tabletFid,
                                   TopicFeedStatResponse* resp) {
  if (streamName.empty() || streamName.data()[0] != '/') {
    TRACE(StreamsClient, Err, "Invalid streamName %s", Shown(streamName).c_str());
    return EINVAL;
  }
  VardelStreamInfo* stream = nullptr;
  int err = OpenAdminStream(streamName, &stream, nullptr);
  if (err != 0) return err;
  err = stream->fenclient_->VardelStatFeedsOnTablet(tabletFid, resp);
  CloseStream(stream, err);
  return err;
}

}  // namespace tyrn::fs
