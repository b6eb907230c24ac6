// The consumer's fetcher of one stream server: its partitions on lists by
// activity (active, inactive, waiting for a start offset, in a request in
// flight) and 16 work items with prebuilt requests. The main item's call,
// on the fetcher's own thread, is the notification call that the server
// may hold while nothing is to be had; 15 helpers fetch in parallel while
// there is data. A helper's call holds no thread while it is in flight:
// its reply is applied by a job on the write queue.
//
// Everything is guarded by the consumer's listenerMtx_ except the calls
// themselves and the appending of rows to the scanners of a request's
// partitions, which only that request's thread touches.
#pragma once

#include <cstdint>
#include <memory>
#include <thread>

#include "fs/client/fileclient/cc/process/async_req_buffer.h"
#include "fs/client/vardel/cc/listener/listener.h"
#include "fs/client/vardel/cc/listener/wait_list.h"
#include "fs/client/vardel/cc/message_fetch_call.h"
#include "fs/common/hash_table.h"
#include "fs/common/iov_array.h"
#include "fs/proto/stream_server.pb.h"

namespace tyrn::fs {

class FeedBuffer;
class FenClient;
class Inode;
class ListenerImpl;
class MessageFetcher;
class RpcBinding;
class VardelTopicFeed;
struct ScannedRow;

class FetcherWorkItem {
 public:
  FetcherWorkItem() = default;
  FetcherWorkItem(const FetcherWorkItem&) = delete;
  FetcherWorkItem& operator=(const FetcherWorkItem&) = delete;

  // Gives back what the reservation did not turn into buffered rows.
  void ReleaseMem();

  FenClient* fenClnt_ = nullptr;
  MessageFetcher* fetcher_ = nullptr;
  MessageFetchRequest* req_ = nullptr;
  MessageFetchResponse* resp_ = nullptr;
  FeedBuffer* feedList_ = nullptr;
  IovArray iovArray_;
  int numFeeds_ = 0;
  // The server binding this request goes to, chosen when it is built.
  RpcBinding* binding_ = nullptr;
  uint64_t prevNotificationThreadSeq_ = 0;
  int64_t memRsvd_ = 0;
  int64_t claimUsed_ = 0;
  bool helper_ = true;
  bool onIdleList_ = false;
  bool pending_ = false;  // on the consumer's list of items waiting for memory
  WaitList memClaimCV_;
  // A helper's call in flight, and the job that applies its reply.
  MessageFetchCall call_;
  CallbackFuncWithEnv* applied_ = nullptr;
  FetcherWorkItem* inext_ = nullptr;
  FetcherWorkItem* iprev_ = nullptr;
};

class MessageFetcher {
 public:
  static constexpr int kMaxParallelRpcs = 16;
  static constexpr int kMaxMsgFetchSlots = 64;
  static constexpr int64_t kMemoryNeededPerRPC = 65536;
  static constexpr uint32_t kReplyBufSize = 262144;
  static constexpr uint32_t kScanBufSize = 65536;

  MessageFetcher();
  ~MessageFetcher();
  MessageFetcher(const MessageFetcher&) = delete;
  MessageFetcher& operator=(const MessageFetcher&) = delete;

  void Init(RpcBinding* const* bindings, int n, FenClient* client, ListenerImpl* listener);

  // Caller holds the consumer's listenerMtx_ for all of these.
  void AddFeed(FeedBuffer* feed);
  void ActivateFeed(FeedBuffer* feed);
  void DeactivateFeed(FeedBuffer* feed);
  void AddToActiveFeeds(FeedBuffer* feed);
  void ActivateAndAddToActiveFeeds(FeedBuffer* feed);
  void AddInactiveFeed(FeedBuffer* feed);
  void RemoveFeedFromActiveList(FeedBuffer* feed);
  void RemoveFeedFromInactiveList(FeedBuffer* feed);
  void AddToStartOffsetList(FeedBuffer* feed);
  void RemoveFromStartOffsetList(FeedBuffer* feed);
  void MarkFeedInFilling(FeedBuffer* feed);
  void RemoveFeedFromInFilling(FeedBuffer* feed);
  void RemoveFeedFromAllLists(FeedBuffer* feed);
  void RemoveFeedFromMap(FeedBuffer* feed);
  void MoveFeedToFetcher(FeedBuffer* feed, MessageFetcher* dst);
  void MoveAllInactiveFeedsToActive();
  void EnablePolling(FeedBuffer* feed);
  void DisablePolling(FeedBuffer* feed);
  void AddFetcherWIToIdleList(FetcherWorkItem* wi);
  void RemoveFetcherWIFromIdleList(FetcherWorkItem* wi);
  FetcherWorkItem* FirstIdle() const { return idleWIHead_; }
  bool PopulateFetcherWorkItem(FetcherWorkItem* wi);

  // Takes listenerMtx_ itself.
  void FetchStartOffsets();
  // Caller holds listenerMtx_. Whether the start-offset list gained feeds
  // since the last pass of FetchStartOffsets ended: they are not looked at
  // yet, so the fetcher thread must not go idle.
  bool StartOffsetsAdded() const { return startOffsetAdds_ != startOffsetAddsSeen_; }
  // Caller holds listenerMtx_. The last pass left feeds whose lookup failed
  // in passing, to be tried again soon.
  bool StartOffsetsToRetry() const { return startOffsetRetry_; }
  // The main item's call, on the fetcher's thread, and its reply applied.
  // Called without listenerMtx_; returns without it.
  void FetchMessagesForWI(FetcherWorkItem* wi);
  // Starts a helper's call; the write-queue job `applied` applies its
  // reply with ApplyReply once it ended. Caller holds listenerMtx_.
  void StartHelperFetch(FetcherWorkItem* wi, CallbackFuncWithEnv* applied);
  // Applies the result of a call that ended with `err`. Called without
  // listenerMtx_; returns without it.
  void ApplyReply(FetcherWorkItem* wi, int err);

  // The row decoder of the consumer's scanners: 0 or EINVAL.
  static int DecodeScannedRow(Inode* streamTable, Arena* arena, ScannedRow* row);

  RpcBinding* const* bindings_ = nullptr;
  int numBindings_ = 0;
  ListenerImpl* listener_ = nullptr;
  std::thread fetcherThread_;
  bool threadStarted_ = false;
  FenClient* fenClnt_ = nullptr;
  std::unique_ptr<MessageFetchRequest[]> req_;
  std::unique_ptr<MessageFetchResponse[]> resp_;
  std::unique_ptr<FetcherWorkItem[]> fetcherWI_;
  FetcherWorkItem* mainWI_ = nullptr;
  bool notificationThreadStarted_ = false;
  FetcherWorkItem* idleWIHead_ = nullptr;
  FetcherWorkItem* idleWITail_ = nullptr;
  int nIdleWI_ = 0;
  FeedBuffer* activeHead_ = nullptr;
  FeedBuffer* activeTail_ = nullptr;
  FeedBuffer* inactiveHead_ = nullptr;
  FeedBuffer* inactiveTail_ = nullptr;
  FeedBuffer* fetchStartOffHead_ = nullptr;
  FeedBuffer* fetchStartOffTail_ = nullptr;
  uint64_t notificationThreadSeqProcessed_ = 0;
  bool notificationThreadInError_ = false;
  HashTable<const VardelTopicFeed*, FeedBuffer*, uint64_t (*)(const VardelTopicFeed*),
            bool (*)(const VardelTopicFeed*, const VardelTopicFeed*)>
      feedMap_;
  WaitList activefeedCV_;
  WaitList helperwiCV_;
  uint32_t bindingIdx_ = 0;
  // Feeds put on the start-offset list so far, and that count when the last
  // pass ended.
  uint64_t startOffsetAdds_ = 0;
  uint64_t startOffsetAddsSeen_ = 0;
  bool startOffsetRetry_ = false;
  // The main item's reply is being applied: its thread fetches what turns
  // active next, without a helper.
  bool mainApplying_ = false;

 private:
  // Applies a reply; true when some partition got rows. Releases
  // listenerMtx_ to append rows.
  bool UpdateFetcherWithResponse(FetcherWorkItem* wi, FeedBuffer** retryList)
      REQUIRES(listener_->listenerMtx());
  void ApplyNotifications(FetcherWorkItem* wi);
  // Queues the partition's end record once its rows are all read.
  void MarkEndOfPartition(FeedBuffer* feed);
  FeedBuffer* LookupFeedHashMap(const MessageFetchResponse::FeedInfo& info);
  static bool CanAddFeedToWorkItem(int nemptyscans, int expectedSize, int* slots);
};

}  // namespace tyrn::fs
