// A consumer's state for one assigned partition: where reading starts, how
// far it was read and committed, the scanner that holds its fetched message
// rows, and the lists it is on (a fetcher's active, inactive or start-offset
// list, a request in flight, the consumer's has-data list).
//
// Every field is guarded by the consumer's listenerMtx_, except while the
// buffer is part of a fetch request in flight (listType_ InFilling): then
// the request's thread alone appends to its scanner. References are taken
// and dropped under listenerMtx_ (Unref); the last frees the buffer.
#pragma once

#include <cstdint>

#include "fs/common/string_ref.h"

namespace tyrn::fs {

class FenClient;
class Inode;
class ListenerImpl;
class ListenerTopicEntry;
class RpcBinding;
class Scanner;
class VardelStreamInfo;
class VardelTopicFeed;

enum FeedsListType {
  FeedsListTypeNone = 0,
  FeedsListTypeActive = 1,
  FeedsListTypeInactive = 2,
  FeedsListTypeInFilling = 3,
};

class FeedBuffer {
 public:
  // Rows start from this many messages before the start offset: a row is
  // keyed by its first message and holds at most 64.
  static constexpr int64_t kMaxMsgsPerRow = 64;
  static constexpr int kMaxFetchedBuffers = 8;
  static constexpr unsigned long kFetchBufferSize = 65536;

  // Takes over `feed` and the stream reference `sinfo`. `start` may be null.
  FeedBuffer(VardelTopicFeed* feed, VardelStreamInfo* sinfo, ListenerTopicEntry* topic,
             const int64_t* start, ListenerImpl* listener);
  ~FeedBuffer();
  FeedBuffer(const FeedBuffer&) = delete;
  FeedBuffer& operator=(const FeedBuffer&) = delete;

  // Makes the scanner from startOff_; 0 or the scanner's error.
  int InitNewScanner();
  // Gives the scanner's memory back to the consumer's budget and frees it.
  void ReleaseScanner();
  int64_t getNextSeqNum() const;
  int64_t assignSeqNum() const;
  void Ref() { refCount_++; }
  // At one left on a paused, subscribed buffer, the scanner goes; at zero
  // the buffer.
  void Unref();

  VardelStreamInfo* sinfo_;
  Inode* inode_;
  Scanner* scanner_ = nullptr;
  VardelTopicFeed* feedInfo_;
  bool startOffsetValid_ = false;
  ListenerTopicEntry* parentTopic_;
  bool needsRefill_ = false;
  int64_t lastReadOff_ = -1;
  int64_t lastReadOffTS_ = 0;
  int64_t commitOff_ = -1;
  int64_t startOff_ = 0;
  int64_t lastEOFOff_ = -2;
  RpcBinding* const* bindings_ = nullptr;
  int numBindings_ = 0;
  bool subscribed_ = false;
  uint32_t refCount_ = 0;
  bool pollingEnabled_ = true;
  bool hasData_ = false;
  int listType_ = FeedsListTypeNone;
  int state_ = 0;
  FeedBuffer* fnext_ = nullptr;
  FeedBuffer* fprev_ = nullptr;
  FeedBuffer* hdnext_ = nullptr;
  FeedBuffer* hdprev_ = nullptr;
  FeedBuffer* fcOffsetNext_ = nullptr;
  FeedBuffer* fcOffsetPrev_ = nullptr;
  bool onStartOffsetList_ = false;
  FenClient* fenClnt_;
  bool snapshotFeed_ = false;
  int error_ = 0;
  ListenerImpl* listener_;
  uint64_t activatedAtSeq_ = 0;
};

}  // namespace tyrn::fs
