// What a producer keeps of one topic it sends to: the topic's identity in
// its stream, its partition list as last read from the topic's meta row,
// and one send buffer per partition. Partition numbers that callers see
// are positions in that list; the send buffer at position i writes the rows
// of partition id feedIds_[i].
//
// An entry is counted: the producer's topic map holds one reference and
// every lookup hands out one more, so entries are used outside the map's
// lock. Selection takes the entry's lock shared; updates and Close take it
// exclusively. Send buffers that an update or Close takes off the entry
// are handed back to the caller, which drops their references after
// unlocking: the last reference of a send buffer flushes it and waits.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "fs/common/mutex.h"
#include "fs/common/string_ref.h"
#include "fs/proto/common.pb.h"

// As jni.h declares it for C++, so that both headers may be included.
struct JNIEnv_;
typedef JNIEnv_ JNIEnv;

namespace tyrn::fs {

class VardelSendBuffer;
class VardelTopicFeed;
class VardelTopicMetaEntry;

// Send buffers taken off an entry, to be released with no lock held.
using DroppedSendBuffers = std::vector<VardelSendBuffer*>;
void ReleaseSendBuffers(DroppedSendBuffers* dropped, JNIEnv* env);

class ProducerTopicEntry {
 public:
  // Takes over `topicFullName` (an owned copy, freed by Close(.., true));
  // copies the stream's fid.
  ProducerTopicEntry(StringRef* topicFullName, const FidMsg& streamFid);
  ~ProducerTopicEntry();
  ProducerTopicEntry(const ProducerTopicEntry&) = delete;
  ProducerTopicEntry& operator=(const ProducerTopicEntry&) = delete;

  void IncRef() { ref_.fetch_add(1, std::memory_order_relaxed); }
  // Destroys the entry at the last reference. No send buffer is released
  // there: Close does that.
  void DecRef();

  // Marks the entry closed and drops its send buffers; with freeName the
  // name goes with the last reference (the entry must be out of the map).
  void Close(JNIEnv* env, bool freeName) EXCLUDES(topicLock_);

  // Every send buffer with one reference each, appended to *out.
  void GetSendBuffersWithRefCount(std::vector<VardelSendBuffer*>* out) EXCLUDES(topicLock_);
  // The send buffer at `index` with a reference, or null past the end.
  VardelSendBuffer* GetSendBufferAtIndexWithRefLocked(int index) REQUIRES_SHARED(topicLock_);
  // The send buffer of `index` (modulo the partition count unless
  // explicit) with a reference: 0, or EINVAL for a negative index, one out
  // of range when explicit, or no partitions. A feed that caches its send
  // buffer records the position chosen. With `deleted`, a topic marked
  // deleted, or an entry closed since it was found, gives 0, no buffer and
  // *deleted set, in the same hold of the lock as the choice.
  int GetSendBufferAtIndexWithRef(int index, bool explicitPartition, VardelTopicFeed* feed,
                                  VardelSendBuffer** out, bool* deleted = nullptr)
      EXCLUDES(topicLock_);
  // The round-robin choice: runs of 64 records per position. `deleted` as
  // above.
  int GetSendBufferForStickyRRWithRef(VardelSendBuffer** out, bool* deleted = nullptr)
      EXCLUDES(topicLock_);

  // Applies a meta entry: growth keeps the send buffers and reports the old
  // count in *oldNumFeeds; any other change of the partitions, a deletion
  // or another incarnation drops them all (*oldNumFeeds 0). An entry read
  // before the one last applied (lower updateSeq) is ignored: false.
  bool UpdateTopicMetaEntry(const VardelTopicMetaEntry& meta, int* oldNumFeeds,
                            DroppedSendBuffers* dropped) REQUIRES(topicLock_);
  // The same with another entry's state; `other` is not yet shared.
  bool CopyTopicEntryIfNewer(ProducerTopicEntry* other, int* oldNumFeeds,
                             DroppedSendBuffers* dropped) REQUIRES(topicLock_)
      EXCLUDES(other->topicLock_);
  // True when no send buffer holds bytes, also with no partitions.
  bool CheckAllFeedsEmpty() EXCLUDES(topicLock_);
  // Takes every send buffer off the entry, marking each deleted.
  void DeleteSendBuffers(DroppedSendBuffers* dropped) REQUIRES(topicLock_);

  // The stream's fid is set at construction and never changes.
  bool SameStream(const FidMsg& fid) const;

  StringRef* topicFullName_;
  const FidMsg fidMsg_;
  StringRef streamName_;  // views into *topicFullName_
  StringRef topicName_;
  std::atomic<int64_t> msgCntrForStickyRR_;

  SharedMutex topicLock_;
  int64_t version_ GUARDED_BY(topicLock_) = -1;
  bool isDeleted_ GUARDED_BY(topicLock_) = false;
  int topicUniq_ GUARDED_BY(topicLock_) = 0;
  int numFeeds_ GUARDED_BY(topicLock_) = 0;
  std::vector<int> feedIds_ GUARDED_BY(topicLock_);
  std::vector<VardelSendBuffer*> sendBuffers_ GUARDED_BY(topicLock_);
  bool closed_ GUARDED_BY(topicLock_) = false;

  // Pruning: consecutive idle passes, and whether a record arrived since
  // the last pass (set by the send buffers).
  int32_t inactiveCounter_ = 0;
  std::atomic<bool> activeDuringLastInterval_{false};

 private:
  // The update rule shared by both appliers.
  bool UpdateTopicMetaHelper(int uniq, bool deleted, int64_t version, const std::vector<int>& ids,
                             int* oldNumFeeds, DroppedSendBuffers* dropped) REQUIRES(topicLock_);
  void ApplyFeedIds(const std::vector<int>& ids, int* oldNumFeeds, DroppedSendBuffers* dropped)
      REQUIRES(topicLock_);
  void Reseed();

  std::atomic<uint32_t> ref_{1};
  std::atomic<bool> freeName_{false};
};

}  // namespace tyrn::fs
