// The stream consumer: subscribes by topic list, pattern or explicit
// partitions, alone or in a group whose members the stream servers assign
// partitions to; fetches message rows per stream server; hands them out on
// poll; seeks, pauses and commits positions.
//
// Front ends (the C functions and the Java natives) create a consumer,
// call it from any thread and end it with Close. Close returns promptly:
// it wakes every waiting poll (which returns EINVAL) and every fetcher,
// and hands the rest of the teardown to a thread of the consumer's own,
// which joins the consumer's threads. The object is freed by the last
// holder of a reference: the front end's handle (given up by Close),
// result sets of poll, queued jobs and calls in progress each hold one.
//
// Lock order (docs/architecture.md): subscriptionMtx_, then listenerMtx_,
// then the base's openStreamMutex_; a scanner's fetch mutex is only ever
// tried under listenerMtx_. No server call is made with listenerMtx_ held;
// callbacks run with it released (rebalance callbacks keep
// subscriptionMtx_).
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "fs/client/fileclient/cc/table/scanner.h"
#include "fs/client/vardel/cc/listener/callbacks.h"
#include "fs/client/vardel/cc/listener/wait_list.h"
#include "fs/client/vardel/cc/vardelclient.h"
#include "fs/client/vardel/cc/vardeltopicfeed.h"
#include "fs/common/hash_table.h"
#include "fs/common/mutex.h"
#include "fs/rpc/rpc_canceller.h"

namespace tyrn::fs {

class AsyncReqBuffer;
class FeedBuffer;
class FetcherWorkItem;
class ListenerResultSet;
class ListenerTopicEntry;
class MessageFetcher;
class MetaServerHBWorkItem;
class RpcBinding;
class SubscrWorkQueue;
struct RegexSubscription;

// How a refresh selects topics.
enum DiscoveryType {
  DISCOVER_NONE = 0,
  DISCOVER_ALL = 1,
  DISCOVER_CHANGELIST = 2,
  DISCOVER_FOR_STREAM = 3,
};

enum SubscriptionWorkItemType {
  SUBSCRIBE_TOPICS = 0,
  UNSUBSCRIBE_TOPICS = 1,
  FULL_DISCOVERY = 2,
  PROCESS_UPDATE = 3,
};

// Key of a heartbeat item: one meta server of one cluster.
struct RpcBindingAndFenClient {
  FenClient* fenclient = nullptr;
  RpcBinding* binding = nullptr;
};
uint64_t RpcBindingAndFenClientHash(const RpcBindingAndFenClient* k);
bool RpcBindingAndFenClientEquals(const RpcBindingAndFenClient* a, const RpcBindingAndFenClient* b);

// Key of a fetcher: one stream server, by the identity of its binding
// array (the location cache keeps one array per server for its life).
struct RpcBindingsAndFenClient {
  FenClient* fenclient = nullptr;
  RpcBinding* const* bindings = nullptr;
  int numBindings = 0;
};
uint64_t RpcBindingsAndFenClientHash(const RpcBindingsAndFenClient* k);
bool RpcBindingsAndFenClientEquals(const RpcBindingsAndFenClient* a,
                                   const RpcBindingsAndFenClient* b);

// The next-key function of the consumer's scanners: the message key one
// sequence higher.
void VardelGetNextKey(const StringRef& lastKey, StringRef* nextKey);

class ListenerImpl : public VardelClient {
 public:
  // Cannot fail; a thread that cannot start is traced and left out.
  // `config` is copied (defaults when null).
  ListenerImpl(const VardelConfig* config, JNIEnv* env, jobject javaObj);
  ListenerImpl(const ListenerImpl&) = delete;
  ListenerImpl& operator=(const ListenerImpl&) = delete;

  // Ends the consumer and gives up the creator's reference. The caller
  // must not use the object afterwards. A second Close returns at once.
  void Close(JNIEnv* env) EXCLUDES(subscriptionMtx_, listenerMtx_);

  // Counted references (see the file comment).
  void Ref() { refs_.fetch_add(1, std::memory_order_relaxed); }
  void Unref();

  // ---- Subscription (subscription.cc) ----
  // All: 0, or EINVAL for a closed consumer or a kind of subscription that
  // the current one excludes (checked before anything changes).
  int SubscribeTopics(JNIEnv* env, const char* const* names, uint32_t count,
                      ListenerRebalanceCallback* callback, bool fromRegexSubscription)
      EXCLUDES(subscriptionMtx_, listenerMtx_);
  int SubscribeRegex(JNIEnv* env, const char* pattern, ListenerRebalanceCallback* callback)
      EXCLUDES(subscriptionMtx_, listenerMtx_);
  // Partitions normalised by the caller.
  int SubscribeFeeds(JNIEnv* env, VardelTopicFeed* const* feeds, uint32_t count)
      EXCLUDES(subscriptionMtx_, listenerMtx_);
  int Unsubscribe(JNIEnv* env) EXCLUDES(subscriptionMtx_, listenerMtx_);
  // New arrays (malloc) of new strings (malloc), which the caller frees;
  // `sizes` may be null.
  int GetSubscriptionList(JNIEnv* env, char*** names, int32_t** sizes, uint32_t* count)
      EXCLUDES(subscriptionMtx_, listenerMtx_);
  // A new array (malloc) of new partitions (delete each).
  int GetAssignmentList(JNIEnv* env, VardelTopicFeed*** feeds, uint32_t* count)
      EXCLUDES(subscriptionMtx_, listenerMtx_);

  // ---- Topic listing (topic_list.cc); no consumer lock is taken ----
  // `name`: null (the default stream), a stream, a full name whose topic is
  // an expression, or a relative name under the default stream. Arrays
  // allocated with malloc, owned by the caller; `sizes` may be null.
  int GetTopicsFromStream(JNIEnv* env, const char* name, char*** topics, int32_t** sizes,
                          int32_t** numPartitions, uint32_t* numTopics);
  // The partition count, a negated error, or -1 for a name that is not a
  // full topic name.
  int FeedCount(const char* name);

  // ---- Poll (poll.cc) ----
  // 0 (also with nothing collected), EINTR when Wakeup interrupted the
  // wait, EINVAL when the consumer is closed. Time-out 0 waits for ever
  // (except for the first poll after a subscription change).
  int Poll(ListenerResultSet* resultSet, uint64_t timeoutMs) EXCLUDES(listenerMtx_);
  void Wakeup() EXCLUDES(listenerMtx_);

  // ---- Positions (position.cc) ----
  int QueryCommitted(VardelTopicFeed* feed, int64_t* offset) EXCLUDES(listenerMtx_);
  int QueryPosition(VardelTopicFeed* feed, int64_t* offset) EXCLUDES(listenerMtx_);
  // Offset 0 is the beginning, INT64_MAX the end (replaced in `offsets`
  // by the end's offset). 0, ENOENT for an unassigned partition (nothing
  // changes), or the first error of an end lookup or of a re-positioning.
  int Seek(VardelTopicFeed* const* feeds, int64_t* offsets, uint32_t n) EXCLUDES(listenerMtx_);
  int Pause(VardelTopicFeed* const* feeds, uint32_t n) EXCLUDES(listenerMtx_);
  int Resume(VardelTopicFeed* const* feeds, uint32_t n) EXCLUDES(listenerMtx_);

  // ---- Commit (commit.cc) ----
  // Synchronous: the first failure (a write's error, 1 for a lost
  // partition), also given to the callback. Asynchronous: 0 when queued;
  // the callback gets the outcome. EINVAL for a closed consumer (the
  // callback is then deleted uncalled).
  int CommitAll(JNIEnv* env, bool sync, ListenerCommitCallback* callback) EXCLUDES(listenerMtx_);
  int CommitFeeds(JNIEnv* env, VardelTopicFeed* const* feeds, const int64_t* offsets, uint32_t n,
                  bool sync, ListenerCommitCallback* callback) EXCLUDES(listenerMtx_);

  // Consumers made and not yet freed in this process.
  static int Live() { return live_.load(std::memory_order_acquire); }

  jobject javaObj() const { return javaObj_; }
  const std::string& listenerId() const { return listenerId_; }

  // ---- For the consumer's own parts ----
  // (Everything below is used by the consumer's own files and tests.)
  Mutex* listenerMtx() RETURN_CAPABILITY(listenerMtx_) { return &listenerMtx_; }
  Mutex* subscriptionMtx() RETURN_CAPABILITY(subscriptionMtx_) { return &subscriptionMtx_; }
  bool closed() const REQUIRES(listenerMtx_) { return closed_; }

 private:
  friend class FeedBuffer;
  friend class MessageFetcher;
  friend class FetcherWorkItem;
  friend class ListenerResultSet;
  friend class ListenerResultSetFeed;
  friend class ListenerTopicEntry;
  friend class SubscrWorkQueue;
  friend class SubscrWorkItem;
  friend class MetaServerHBWorkItem;
  friend struct ListenerTestPeer;

 public:
  // Stream name to the topic entries a refresh selected for it; each
  // entry in a vector carries a reference.
  using TopicLists = std::vector<std::pair<std::string, std::vector<ListenerTopicEntry*>>>;

 private:
  // Only the last Unref deletes.
  ~ListenerImpl() override;

  using TopicNameToTopic =
      HashTable<const StringRef*, ListenerTopicEntry*, uint64_t (*)(const StringRef*),
                bool (*)(const StringRef*, const StringRef*)>;
  using TopicFeedToFeedBuffer =
      HashTable<const VardelTopicFeed*, FeedBuffer*, uint64_t (*)(const VardelTopicFeed*),
                bool (*)(const VardelTopicFeed*, const VardelTopicFeed*)>;
  using ServerIdToMsgFetcher =
      HashTable<const RpcBindingsAndFenClient*, MessageFetcher*,
                uint64_t (*)(const RpcBindingsAndFenClient*),
                bool (*)(const RpcBindingsAndFenClient*, const RpcBindingsAndFenClient*)>;
  using StreamToSubscrWorkQ =
      HashTable<const StringRef*, SubscrWorkQueue*, uint64_t (*)(const StringRef*),
                bool (*)(const StringRef*, const StringRef*)>;
  using ServerIdToHBWorkItem =
      HashTable<const RpcBindingAndFenClient*, MetaServerHBWorkItem*,
                uint64_t (*)(const RpcBindingAndFenClient*),
                bool (*)(const RpcBindingAndFenClient*, const RpcBindingAndFenClient*)>;
  struct FeedError {
    VardelTopicFeed* topicFeed;
    int error;
  };

  // ---- Life (listener.cc, listener_threads.cc) ----
  void StartThreads();
  // The teardown after Close, on the consumer's own thread.
  void Teardown();
  static void RefreshThread(ListenerImpl* self);
  static void HeartbeatThread(ListenerImpl* self);
  static void UnknownTopicThread(ListenerImpl* self);
  static void AutoCommitThread(ListenerImpl* self);
  void Heartbeat() EXCLUDES(listenerMtx_);
  // Sleeps on `cv` unless closed; takes listenerMtx_ itself.
  void ConditionalWaitMS(uint64_t ms, WaitList* cv) EXCLUDES(listenerMtx_);
  WaitResult ConditionalWaitMSLockHeld(uint64_t ms, WaitList* cv) REQUIRES(listenerMtx_);

  // ---- Subscription (subscription.cc) ----
  int SubscribeTopicsLockHeld(JNIEnv* env, const char* const* names, uint32_t count,
                              ListenerRebalanceCallback* callback, bool fromRegexSubscription)
      REQUIRES(subscriptionMtx_, listenerMtx_);
  int UnsubscribeInternal() REQUIRES(subscriptionMtx_, listenerMtx_);
  void ReplaceRebalanceCallback(JNIEnv* env, ListenerRebalanceCallback* callback)
      REQUIRES(listenerMtx_);
  int SubscribeLockHeld(JNIEnv* env, VardelTopicFeed* const* feeds, uint32_t count,
                        ListenerTopicEntry* parentTopic, ListenerRebalanceCallback* callback)
      REQUIRES(subscriptionMtx_, listenerMtx_);
  int UnsubscribeLockHeld(JNIEnv* env, VardelTopicFeed* const* feeds, uint32_t count,
                          ListenerRebalanceCallback* callback)
      REQUIRES(subscriptionMtx_, listenerMtx_);
  void AddToSubscriptionHashMap(ListenerTopicEntry* entry) REQUIRES(listenerMtx_);
  void RemoveFromSubscriptionHashMap(ListenerTopicEntry* entry) REQUIRES(listenerMtx_);
  ListenerTopicEntry* LookupTopic(const StringRef& name) REQUIRES(listenerMtx_);
  bool GroupManaged() const REQUIRES(listenerMtx_);
  // Revokes every partition of the entry and forgets its meta state.
  void RevokeTopic(JNIEnv* env, ListenerTopicEntry* entry) REQUIRES(subscriptionMtx_, listenerMtx_);
  // Adds the topic's partitions after its count grew; on failure revokes
  // them all again. 0 or the error.
  int AssignGrownTopic(JNIEnv* env, ListenerTopicEntry* entry)
      REQUIRES(subscriptionMtx_, listenerMtx_);

  // ---- Refresh (refresh.cc) ----
  void RefreshTopicSubscriptions(JNIEnv* env, DiscoveryType type, const StringRef* streamName)
      REQUIRES(subscriptionMtx_, listenerMtx_);
  void RefreshMetadataFromServer(JNIEnv* env, TopicLists* lists)
      REQUIRES(subscriptionMtx_, listenerMtx_);
  void FetchTopicsForRegexAndSubscribe(RegexSubscription* regex)
      REQUIRES(subscriptionMtx_, listenerMtx_);
  void EnqueueSubscriptionWorkItem(SubscriptionWorkItemType type, TopicLists* lists)
      REQUIRES(listenerMtx_);
  void AddToUnknownSubscriptionList(ListenerTopicEntry* entry) REQUIRES(listenerMtx_);
  void RemoveFromUnknownSubscriptionList(ListenerTopicEntry* entry) REQUIRES(listenerMtx_);
  void ScanUnknownTopics(JNIEnv* env) EXCLUDES(subscriptionMtx_, listenerMtx_);
  void UpdateStreamHeartbeatWI(SubscrWorkQueue* workQ) REQUIRES(subscriptionMtx_, listenerMtx_);
  void RemoveHeartbeatWI(MetaServerHBWorkItem* wi) REQUIRES(listenerMtx_);
  // Drops one reference on the entry; frees it at the last.
  void UnrefTopic(ListenerTopicEntry* entry) REQUIRES(listenerMtx_);

  // ---- Topic-meta scans (topic_list.cc) ----
  // Calls `row` for every topic-meta row of the stream (only those whose
  // key matches `keyRegex` when given) with the topic name and the row's
  // record (null when it did not decode), until `row` returns non-zero.
  // 0, the scanner's error, or what `row` returned. *initErr is the
  // scanner's start error, 0 once it started.
  using TopicRowFn = int (*)(void* ctx, const StringRef& topic, rowfmt::JsonRecord* rec);
  int ScanTopicMetaRows(VardelStreamInfo* stream, const StringRef* keyRegex, TopicRowFn row,
                        void* ctx, bool decode, int* initErr);

  // ---- Positions (position.cc) ----
  int FetchTopicUniq(VardelTopicFeed* feed, int* topicUniq, int64_t* updateSeq)
      EXCLUDES(listenerMtx_);
  int FindLastSeqNum(VardelTopicFeed* feed, int topicUniq, int64_t* seq) EXCLUDES(listenerMtx_);
  // *unreadable (when given) tells a cursor row without a readable offset
  // (EINVAL) from a server's EINVAL.
  int FetchCursor(VardelTopicFeed* feed, int topicUniq, int64_t* offset, bool* unreadable = nullptr)
      EXCLUDES(listenerMtx_);
  int GetStartOffset(FeedBuffer* feed, int64_t* offset) REQUIRES(listenerMtx_);
  int DisablePolling(VardelTopicFeed* const* feeds, uint32_t n) REQUIRES(listenerMtx_);
  int EnablePolling(VardelTopicFeed* const* feeds, uint32_t n) REQUIRES(listenerMtx_);
  void MarkFeedForUnsubscribe(VardelTopicFeed* const* feeds, uint32_t n) REQUIRES(listenerMtx_);
  int CreateNewFeedBuffer(VardelTopicFeed* feed, ListenerTopicEntry* entry, int64_t* start,
                          FeedBuffer** out) REQUIRES(listenerMtx_);
  FeedBuffer* LookupFeedBuffer(const VardelTopicFeed* feed) REQUIRES(listenerMtx_);

  // ---- Fetch scheduling (fetch_schedule.cc) ----
  void AddFeedBufferToSubscriptionMap(FeedBuffer* buffer, int64_t* start) REQUIRES(listenerMtx_);
  void RemoveFeedFromSubcriptionMap(const VardelTopicFeed* feed) REQUIRES(listenerMtx_);
  void RemoveFeedFromMessageFetcherMap(FeedBuffer* buffer) REQUIRES(listenerMtx_);
  MessageFetcher* LookupAndCreate(RpcBinding* const* bindings, int n, FenClient* client)
      REQUIRES(listenerMtx_);
  MessageFetcher* LookupFetcher(RpcBinding* const* bindings, int n, FenClient* client)
      REQUIRES(listenerMtx_);
  static void FetcherThread(ListenerImpl* self, MessageFetcher* fetcher);
  void FetchData(MessageFetcher* fetcher) EXCLUDES(listenerMtx_);
  bool CheckAndScheduleFetcherWI(FetcherWorkItem* wi) REQUIRES(listenerMtx_);
  bool ScheduleMessageFetcherHelper(MessageFetcher* fetcher) REQUIRES(listenerMtx_);
  static void FetcherMessageFetchCB(JNIEnv* env, void* wi, int status);
  void ReleaseBufferMemClaim(int64_t bytes) REQUIRES(listenerMtx_);
  void RetryFeedsAndMoveToCorrectFetcher(FetcherWorkItem* wi, FeedBuffer* list)
      EXCLUDES(listenerMtx_);
  void AddTopicFeedToFeedWithErrorList(VardelTopicFeed* feed, int error) REQUIRES(listenerMtx_);
  void ReportIfUnserved(const MessageFetcher* fetcher, const FeedBuffer* buffer)
      REQUIRES(listenerMtx_);

  // ---- Poll (poll.cc) ----
  void PollLockHeld(ListenerResultSet* rs) REQUIRES(listenerMtx_);
  void AddFeedToHasDataList(FeedBuffer* buffer) REQUIRES(listenerMtx_);
  void RemoveFeedFromHasDataList(FeedBuffer* buffer) REQUIRES(listenerMtx_);
  void AddToFreedBuffers(Scanner::BufferInfo* chain) REQUIRES(listenerMtx_);
  Scanner::BufferInfo* GetFreedBuffers() REQUIRES(listenerMtx_);

  // ---- Commit (commit.cc) ----
  // `unopened`, when given, holds copies of named partitions without a
  // buffer; an asynchronous commit takes them over to check on its thread.
  int Commit(JNIEnv* env, FeedBuffer** buffers, const int64_t* offsets, uint32_t n, bool sync,
             ListenerCommitCallback* callback, std::vector<VardelTopicFeed*>* unopened = nullptr)
      REQUIRES(listenerMtx_);
  // Why partitions that this consumer holds no buffer of cannot be
  // committed: the servers' refusal of their stream, or ENOENT for a topic
  // that is missing or deleted. 0 when every topic is there (such
  // partitions are not assigned, and skipped).
  int WhyUncommittable(const std::vector<VardelTopicFeed*>& feeds) EXCLUDES(listenerMtx_);
  int CommitToCursors(FeedBuffer** buffers, const int64_t* offsets, uint32_t n)
      REQUIRES(listenerMtx_);
  static void ProcessAsyncCommit(JNIEnv* env, void* request, int);
  void FinishCommitCallback(JNIEnv* env, ListenerCommitCallback* cb, int status,
                            std::vector<VardelTopicFeed*>* copies, std::vector<int64_t>* offsets);

  // ---- Groups (group_queue.cc, heartbeat.cc) ----
  void WorkItemDone() REQUIRES(listenerMtx_);

  static std::atomic<int> live_;
  std::atomic<int> refs_{1};
  jobject javaObj_;
  std::string listenerId_;
  pid_t pid_;

  Mutex subscriptionMtx_;
  Mutex listenerMtx_ ACQUIRED_AFTER(subscriptionMtx_);

  ListenerRebalanceCallback* rebalanceCallback_ GUARDED_BY(listenerMtx_) = nullptr;
  std::thread autoCommitter_;
  std::thread refreshMeta_;
  std::thread heartbeater_;
  std::thread unknownTopicRefresher_;
  int outstandingAsyncCommits_ GUARDED_BY(listenerMtx_) = 0;
  WaitList commitCV_;
  WaitList genericCV_;
  WaitList listenerFetchDataCv_;
  WaitList listenerGrpCV_;

  ServerIdToMsgFetcher msgFetcherMap_ GUARDED_BY(listenerMtx_);
  TopicFeedToFeedBuffer subscrToFeedBufferMap_ GUARDED_BY(listenerMtx_);
  TopicNameToTopic topicSubscriptions_ GUARDED_BY(listenerMtx_);
  RegexSubscription* regexTopicSubscription_ GUARDED_BY(listenerMtx_) = nullptr;
  StreamToSubscrWorkQ perStreamSubscrWorkQMap_ GUARDED_BY(listenerMtx_);
  int nSubscrWorkItems_ GUARDED_BY(listenerMtx_) = 0;
  bool hasTopicSubscr_ GUARDED_BY(listenerMtx_) = false;
  bool hasFeedSubscr_ GUARDED_BY(listenerMtx_) = false;
  bool hasRegexSubscr_ GUARDED_BY(listenerMtx_) = false;
  TopicNameToTopic unknownTopics_ GUARDED_BY(listenerMtx_);
  ServerIdToHBWorkItem perServerHBWorkItemMap_ GUARDED_BY(listenerMtx_);
  bool closed_ GUARDED_BY(listenerMtx_) = false;
  bool wakeup_ GUARDED_BY(listenerMtx_) = false;
  int64_t curBufferMemoryInUse_ GUARDED_BY(listenerMtx_) = 0;
  int32_t numAllocatedFeedbuffers_ GUARDED_BY(listenerMtx_) = 0;
  std::vector<FetcherWorkItem*> pendingFetcherWIs_ GUARDED_BY(listenerMtx_);
  Scanner::BufferInfo* freedBuffers_ GUARDED_BY(listenerMtx_) = nullptr;
  FeedBuffer* hasDataHead_ GUARDED_BY(listenerMtx_) = nullptr;
  FeedBuffer* hasDataTail_ GUARDED_BY(listenerMtx_) = nullptr;
  bool firstPollPending_ GUARDED_BY(listenerMtx_) = true;
  std::vector<FeedError> feedWithErrorList_ GUARDED_BY(listenerMtx_);
  // Ends the fetch calls in flight when the consumer closes: a server may
  // keep one unanswered for as long as the call's time-out.
  RpcCanceller fetchCanceller_;
  // Fetchers by creation, for the teardown.
  std::vector<std::pair<RpcBindingsAndFenClient*, MessageFetcher*>> fetchers_
      GUARDED_BY(listenerMtx_);
};

}  // namespace tyrn::fs
