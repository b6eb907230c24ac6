// Topic administration: creates topics, grows their partitions, marks them
// deleted, reads their meta entries, and reads the statistics of one
// partition or of every partition that one tablet holds.
//
// Topic changes are conditional writes of the topic's meta row; a writer
// that loses the race to another reads the row again and decides afresh,
// so that the stored entry is always one writer's whole edit. The object
// keeps nothing between calls besides its client base, holds no lock of
// its own, and may be used by several threads at once.
#pragma once

#include "fs/client/vardel/cc/vardelclient.h"

namespace tyrn::fs {

class TopicFeedStatInfo;
class TopicFeedStatResponse;

class VardelAdmin : public VardelClient {
 public:
  // `config` may be null (the defaults).
  VardelAdmin(const VardelConfig* config, JNIEnv* env);
  ~VardelAdmin() override;

  // Topics are named by their full name, "/stream:topic". Every call gives
  // 0 or an errno: EINVAL for a bad name or count, ENOENT for a topic
  // without a meta row or one marked deleted (where noted), or the error
  // of opening the stream or of a read or write.

  // numFeeds partitions (1 to 4096); EEXIST when the topic exists.
  int CreateTopic(const StringRef& topicFullName, int numFeeds);
  // The stream's default partition count.
  int CreateTopic(const StringRef& topicFullName);
  // Grows the topic to numFeeds partitions (never fewer: EINVAL); the new
  // ids follow the largest one. The same count writes nothing. ENOENT for
  // a deleted topic; EINVAL when an id would not fit a message key.
  int EditTopic(const StringRef& topicFullName, int numFeeds);
  // Marks the topic deleted; ENOENT when it already is.
  int DeleteTopic(const StringRef& topicFullName);
  // The stored entry, deleted or not.
  int GetTopicMetaEntry(const StringRef& topicFullName, VardelTopicMetaEntry* entry);
  // The statistics of partition feedId, summed over the tablets of its
  // range; with headOnly only of its last sequence number. ENOENT for a
  // deleted topic, without a server call.
  int StatTopicFeed(const StringRef& topicFullName, int feedId, bool headOnly,
                    TopicFeedStatInfo* info);
  // The statistics of every partition that the tablet holds.
  int StatFeedsOnTablet(const StringRef& streamName, const FidMsg& tabletFid,
                        TopicFeedStatResponse* resp);

 private:
  // Opens the stream uncached with its topic-meta family id (may be null);
  // on failure traces, releases it and leaves *stream null.
  int OpenAdminStream(const StringRef& streamName, VardelStreamInfo** stream, int* familyId);
  // One topic-meta change: `edit` turns the read entry into the one to
  // write, or ends the call with a code (then *write is false). Repeated
  // on a fresh read as long as another writer changes the row first.
  using Edit = int (*)(const char* topic, int numFeeds, const VardelTopicMetaEntry& old,
                       VardelTopicMetaEntry* next, bool* write);
  int ChangeTopic(const StringRef& topicFullName, int numFeeds, Edit edit);
};

}  // namespace tyrn::fs
