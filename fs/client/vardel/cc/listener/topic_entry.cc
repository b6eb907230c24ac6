#include "fs/client/vardel/cc/listener/topic_entry.h"

#include "fs/client/vardel/cc/listener/group_queue.h"
#include "fs/client/vardel/cc/listener/listener.h"
#include "fs/common/murmur_hash.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/stream_server.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_VARDEL_LISTENERTOPICENTRY_CC);

namespace tyrn::fs {

namespace {
constexpr uint64_t kTopicHashSeed = 0x7fffffff;
}  // namespace

ListenerTopicEntry::ListenerTopicEntry(const StringRef& name, TopicSubscriptionType type)
    : type_(type) {
  streamTopicName_.CopyMem(name, nullptr);
  unsigned streamSz = 0;
  unsigned topicSz = 0;
  if (CheckFullPathIsValid(streamTopicName_.data_, &streamSz, &topicSz, nullptr) == 0) {
    streamName_ = StringRef(streamTopicName_.data_, streamSz);
    topicName_ = StringRef(streamTopicName_.data_ + streamSz + 1, topicSz);
  }
  hashCode_ = MurmurHash64A(streamTopicName_.data_, static_cast<int>(streamTopicName_.size_),
                            kTopicHashSeed);
}

ListenerTopicEntry::~ListenerTopicEntry() {
  ClearFeeds();
  delete updateWorkItem_;
  streamTopicName_.FreeCopy();
}

void ListenerTopicEntry::ClearFeeds() {
  while (!feeds_.empty()) {
    delete feeds_.back();
    feeds_.pop_back();
  }
  updateSeqNum_ = 0;
  topicUniq_ = 0;
}

namespace {

// What a partition starts from under "latest": the next offset, or -1 when
// the entry does not say (the start-offset lookup asks the server then).
int64_t NextOffsetAtCreate(const VardelTopicMetaEntry* meta, int i) {
  if (i >= meta->perfeedmaxseqnum_size()) return -1;
  const int64_t last = meta->perfeedmaxseqnum(i);
  return last > 0 ? last + 1 : -1;
}

}  // namespace

void ListenerTopicEntry::UpdateTopic(const VardelTopicMetaEntry* meta, ListenerImpl* consumer,
                                     int err) {
  if (err != 0 || meta->isdeleted()) {
    TRACE(StreamsListener, Debug, "RestoringTopic stream %s #", streamTopicName_.data_);
    ClearFeeds();
    return;
  }
  auto add = [&](int i) {
    auto* feed =
        new VardelTopicFeed(streamTopicName_.data_, static_cast<unsigned>(streamName_.size_),
                            static_cast<unsigned>(topicName_.size_), meta->feedids(i),
                            NextOffsetAtCreate(meta, i), false, false);
    feed->Normalize(consumer);
    feeds_.push_back(feed);
  };
  if (type_ != EXPLICIT_FEED_SUBSCRIPTION) {
    for (int i = static_cast<int>(feeds_.size()); i < meta->feedids_size(); i++) add(i);
  } else {
    for (int i = 0; i < meta->feedids_size(); i++) {
      const int id = meta->feedids(i);
      bool named = false;
      for (int e : explicitFeeds_) named = named || e == id;
      bool have = false;
      for (VardelTopicFeed* f : feeds_) have = have || f->topicFeedID_ == id;
      if (named && !have) add(i);
    }
  }
  updateSeqNum_ = meta->updateseq();
  topicUniq_ = meta->topicuniq();
}

RegexSubscription::~RegexSubscription() {
  regexFullPath.FreeCopy();
  regexTopicNameWithPrefix.FreeCopy();
}

}  // namespace tyrn::fs
