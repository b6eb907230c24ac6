// What one poll hands out: the messages of each partition, their bytes in
// one buffer, per-partition errors and end-of-partition records.
//
// A front end makes a result set for a poll, encodes it (C record handles
// or the Java arrays) and destroys it: at once when nothing was handed out,
// else when the last C record goes (UnrefRecord). A result set holds a
// reference to its consumer, so it may outlive the consumer's Close.
#pragma once

#include <cstdint>
#include <vector>

#include "fs/client/vardel/cc/vardel_magic.h"
#include "fs/client/vardel/cc/vardeltopicfeed.h"
#include "fs/common/arena.h"
#include "fs/common/hash_table.h"
#include "fs/common/held_memory.h"
#include "fs/common/string_ref.h"

namespace tyrn::fs {

class FeedBuffer;
class ListenerImpl;
class ListenerResultSet;

namespace rowfmt {
struct BinaryValue;
}

struct MessageInfo {
  int keyOff_;
  uint32_t keySz_;
  int valueOff_;
  uint32_t valueSz_;
  int producerOff_;
  uint32_t producerSz_;
  int64_t seq_;
  int64_t timestamp_;
};

// The messages of one partition in one poll; the C record handle.
class ListenerResultSetFeed : public VardelMagic, public HeldMemory {
 public:
  ListenerResultSetFeed(ListenerResultSet* parent, FeedBuffer* buffer, VardelTopicFeed* key);
  ~ListenerResultSetFeed() override;  // caller holds the consumer's listenerMtx_
  ListenerResultSetFeed(const ListenerResultSetFeed&) = delete;
  ListenerResultSetFeed& operator=(const ListenerResultSetFeed&) = delete;

  uint32_t numMsgs() const { return static_cast<uint32_t>(msgList_.size()); }
  int error() const { return error_; }
  // The partition the record is filed under; belongs to the poll result.
  VardelTopicFeed* topicFeed() const { return key_; }
  ListenerResultSet* parent() const { return parentResultSet_; }

  // index < numMsgs(). Pointers stay valid while the result set lives;
  // absent parts are null with size 0.
  void GetMsgKey(uint32_t i, void** data, uint32_t* size) const;
  void GetMsgValue(uint32_t i, void** data, uint32_t* size) const;
  // The producer's size; out->data_ is NUL-terminated, null when absent.
  uint32_t GetMsgProducer(uint32_t i, StringRef* out) const;
  void GetMsgOffset(uint32_t i, int64_t* out) const { *out = msgList_[i]->seq_; }
  void GetMsgTimestamp(uint32_t i, int64_t* out) const { *out = msgList_[i]->timestamp_; }

 private:
  friend class ListenerResultSet;
  friend class ListenerImpl;

  ListenerResultSet* parentResultSet_;
  FeedBuffer* feedBuffer_;
  VardelTopicFeed* key_;
  int error_ = 0;
  int numMsgBytes_ = 0;
  std::vector<MessageInfo*> msgList_;
};

class ListenerResultSet {
 public:
  // Limits from the consumer's configuration; takes a consumer reference.
  explicit ListenerResultSet(ListenerImpl* listener);
  ~ListenerResultSet();
  ListenerResultSet(const ListenerResultSet&) = delete;
  ListenerResultSet& operator=(const ListenerResultSet&) = delete;

  // The records to hand out (those with messages or an error other than
  // ESTALE), in an array of the result set's arena; each adds a record
  // reference. Null and 0 when there is none.
  void EncodeCResultSet(ListenerResultSetFeed*** out, uint32_t* count);
  // For Java: 7 numbers per partition (stream name length and offset,
  // topic name length and offset, partition id, error, message count) then
  // 8 per message (offset, timestamp, key size and offset, value size and
  // offset, producer size and offset). Appends the names to the buffer.
  void EncodeJniResultSet(std::vector<int64_t>* numbers);
  // Drops one C record's reference; the last one destroys the set.
  static void UnrefRecord(ListenerResultSetFeed* record);

  // Key plus value bytes of the messages (ESTALE partitions left out).
  uint32_t ByteSize(uint32_t* count);
  const char* buffer() const { return buf_; }
  uint32_t bufferSize() const { return curBufOff_; }

 private:
  friend class ListenerImpl;
  friend class ListenerResultSetFeed;

  using FeedTable = HashTable<const VardelTopicFeed*, ListenerResultSetFeed*,
                              uint64_t (*)(const VardelTopicFeed*),
                              bool (*)(const VardelTopicFeed*, const VardelTopicFeed*)>;

  ListenerResultSetFeed* LookupOrCreateFeed(VardelTopicFeed* key, FeedBuffer* buffer);
  // 0, E2BIG for a message over the partition's share that comes first,
  // ENOSPC when the poll's or the partition's room is used up.
  int AddMessage(ListenerResultSetFeed* feed, const rowfmt::BinaryValue& key,
                 const rowfmt::BinaryValue& value, const StringRef& producer, int64_t offset,
                 int64_t timestamp, bool* exceeded);
  int AddBytesToBuffer(const void* bytes, uint32_t n);
  bool ShouldWaitForMoreRows(bool maxWaitPassed) const;
  // Records in table order that qualify for either encoding.
  std::vector<ListenerResultSetFeed*> Qualifying();

  FeedTable feedToMessages_;
  std::vector<ListenerResultSetFeed*> order_;
  uint32_t curBufOff_ = 0;
  uint32_t maxBufSz_ = 0;
  char* buf_ = nullptr;
  uint32_t fetchMinBytes_;
  uint32_t fetchSize_;
  int refCount_ = 0;
  StringRef curProducer_;
  int curProducerOffset_ = 0;
  // Grows with the poll: a message's entry takes nothing from the heap.
  Arena arena_{ArenaDbg::TagVardel, Arena::Growth::kGeometric};
  ListenerImpl* listener_;
  std::vector<VardelTopicFeed*> freedTopicsFeeds_;
};

}  // namespace tyrn::fs
