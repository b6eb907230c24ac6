// The common base of the streams objects (producer, consumer, topic
// administration): the object's configuration and key formatter, one
// cluster client per cluster that stream names point to, a cache of opened
// streams by name and by table fid, a stream's attributes, its meta server
// (the server of the stream table's first tablet), the group calls sent
// through it, and the topic meta rows (vardeltopicmeta.cc).
//
// Process-wide state (the default cluster's client and prefix, a layout
// record and a key formatter for code without an object at hand) is built
// by the first streams object and released when the last one closes.
//
// Locks: vardelInitMutex before an object's openStreamMutex_. The
// consumer calls in here holding its own locks; openStreamMutex_ comes
// after them, and nothing else is locked while it is held. No table is
// opened under it: two threads may open one stream at once, and the
// second to finish closes its inode.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "fs/client/vardel/cc/vardel_magic.h"
#include "fs/client/vardel/cc/vardelconfig.h"
#include "fs/common/hash_table.h"
#include "fs/common/held_memory.h"
#include "fs/common/mutex.h"
#include "fs/common/string_ref.h"
#include "fs/common/vardel/key_format.h"
#include "fs/proto/common.pb.h"
#include "fs/proto/table_filters.pb.h"

// As jni.h declares them for C++, so that both headers may be included.
struct JNIEnv_;
typedef JNIEnv_ JNIEnv;
class _jobject;
typedef _jobject* jobject;

namespace tyrn::fs {

class Arena;
class FenClient;
class Inode;
class RpcBinding;
class SubscriptionRequest;
class SubscriptionResponse;
class SubscriptionUpdateAck;
class VardelInternalDefaults;
class VardelTopicMetaEntry;

namespace rowfmt {
class JsonRecord;
}

// One opened stream table, counted. The cache holds one reference to each
// cached stream and every successful OpenStream one more; the last release
// closes the inode with a flush.
class VardelStreamInfo {
 public:
  VardelStreamInfo(const StringRef& normalizedName, Inode* inode, FenClient* client);
  ~VardelStreamInfo();
  VardelStreamInfo(const VardelStreamInfo&) = delete;
  VardelStreamInfo& operator=(const VardelStreamInfo&) = delete;

  void Ref() { refCount_.fetch_add(1, std::memory_order_relaxed); }
  // Drops `n` references; destroys the stream at the last.
  void Unref(uint32_t n = 1);

  StringRef streamName_;  // owned copy
  Inode* inode_;
  FenClient* fenclient_;
  // The key of the fid table's entry when this stream entered it; owned.
  FidMsg* fidKey_ = nullptr;

 private:
  std::atomic<uint32_t> refCount_{1};
};

// Process-wide layout record and formatter; made by the first streams
// object and kept for the life of the process.
const VardelInternalDefaults* VardelDefaults();
const VardelKeyFormat* VardelProcessKeyFormat();

// Runs, under vardelInitMutex, when the last streams object closes, with
// that object's JNI environment (null in a C program). The Java producer
// natives drop their cached class there.
using VardelLastCloseHook = void (*)(JNIEnv* env);
void SetVardelLastCloseHook(VardelLastCloseHook hook);

class VardelClient : public VardelMagic, public HeldMemory {
 public:
  // `config` is copied (defaults without one). Counts the object and, for
  // the first in the process, starts the table client and connects the
  // default cluster, in one hold of the process lock.
  VardelClient(const VardelConfig* config, int magic, JNIEnv* env);
  ~VardelClient() override;
  VardelClient(const VardelClient&) = delete;
  VardelClient& operator=(const VardelClient&) = delete;

  // Releases the cached streams and counts the object out; the last one
  // releases the process-wide prefix and default client. Called once by
  // the derived object's close, before it is destroyed.
  void CloseClient(JNIEnv* env);

  static FenClient* GetDefaultFenClient(JNIEnv* env);
  // The default-cluster prefix ("/tyrn/<name>", unterminated); size 0
  // before the first streams object.
  static void GetDefaultClusterPrefixInfo(const char** prefix, unsigned* size);
  // Where the path inside the cluster starts: the first '/' at or after
  // position 6 of a "/tyrn/..." name, else 0.
  static unsigned GetIndexOfStreamPath(const StringRef& name);
  // The name without the default cluster's prefix: a view into `name`.
  static void GetNormalizedStreamName(const StringRef& name, StringRef* out);

  // The client of the cluster that the stream (or topic full) name points
  // to, connected on first use; null when it can't be had.
  FenClient* StreamClusterClient(const char* streamName);
  // Installs the Java caller's identity on the stream's cluster client for
  // this thread: EINVAL when the cluster can't be had, else the result of
  // SetThreadUser. The identity stays installed; a native that must give
  // the thread back as it found it uses StreamClusterClient and a scoped
  // guard instead. Defined with the Java natives.
  int SetThreadUserInfo(JNIEnv* env, jobject userInfo, const char* streamName);

  // 0 with a reference in *out, or EINVAL. A cached stream serves whatever
  // canCache says; without canCache an uncached stream is private. When the
  // stream's table cannot be opened, `tableErr` (if given) gets the file
  // client's code for it (such as a server's EACCES or ENOENT).
  int OpenStream(const StringRef& streamName, bool canCache, VardelStreamInfo** out,
                 int* tableErr = nullptr);
  // Drops one reference; after ESTALE (either sign) the stream also leaves
  // the cache, so that the next open starts afresh.
  void CloseStream(VardelStreamInfo* stream, int err);
  // True with *name set when a cached stream has the table `fid`: fetch
  // replies name streams by fid.
  bool LookupFid(const FidMsg& fid, std::string* name);
  bool LookupFidUnlocked(const FidMsg& fid, std::string* name) REQUIRES(openStreamMutex_);
  // Opens the stream (handed out even on failure; the caller closes it)
  // and reads its attributes; each out may be null.
  int GetStreamInodeAndDefaults(const StringRef& name, bool canCache, VardelStreamInfo** stream,
                                int* familyId, bool* autoCreate, int* defaultPartitions);
  int GetMetaServerTablet(const StringRef& name, FidMsg* fid);
  int FindMetaServerBinding(const StringRef& name, RpcBinding** binding);
  int VardelSubscriptionRequest(const StringRef& name, SubscriptionRequest* req,
                                SubscriptionResponse* resp);
  int VardelSubscriptionAck(const StringRef& name, SubscriptionUpdateAck* ack);

  // ---- Topic meta rows (vardeltopicmeta.cc) ----
  // The row of `entry` under `topicKey`, in the arena.
  static rowfmt::JsonRecord* TopicMetaEntryToJsonRec(const StringRef& topicKey,
                                                     const VardelTopicMetaEntry* entry,
                                                     Arena* arena);
  // Fills *out from a row; false when it has no "topicMeta" map. With
  // populateMaxSeqNum each partition's highest sequence number comes from
  // its statistics (0 when they fail); `topicName` must then be given.
  bool JsonRecToTopicMeta(VardelStreamInfo* stream, const StringRef* topicName,
                          rowfmt::JsonRecord* rec, Arena* arena, VardelTopicMetaEntry* out,
                          bool populateMaxSeqNum);

  // Reads the meta rows of `n` topic keys at once. errs[i]: 0 with out[i]
  // filled, ENOENT for no row, EIO for a row without a "topicMeta" map, or
  // the key's own error. Returns 0, or the error that failed the whole read
  // (then every errs[i] holds it). `names` (may be null) must be given
  // with populateMaxSeqNum.
  int LookupTopicMetaEntries(VardelStreamInfo* stream, const StringRef* keys,
                             const StringRef* names, int n, bool populateMaxSeqNum,
                             VardelTopicMetaEntry* out, int* errs);
  // The one key's outcome: 0, ENOENT, EIO or the read's error.
  int LookupTopicMetaEntry(VardelStreamInfo* stream, const StringRef& key, const StringRef* name,
                           bool populateMaxSeqNum, VardelTopicMetaEntry* out);

  // Writes `newEntry` under `topicKey` if the stored row is still
  // `oldEntry` (same updateSeq), or, without one, if there is no row yet.
  // 0 with *putExecuted telling whether the condition held, or the error;
  // EINVAL for a partition id that a message key cannot hold.
  int CheckAndPutTopicEntry(VardelStreamInfo* stream, const StringRef& topicKey,
                            int topicMetaFamilyId, const VardelTopicMetaEntry* oldEntry,
                            const VardelTopicMetaEntry* newEntry, bool* putExecuted);
  // Creates the topic (or a new incarnation of a deleted one) with
  // numPartitions partitions, 0 for the stream's default, retrying as long
  // as other writers change the row first. 0 with the new entry in *out
  // (may be null); EEXIST with the stored entry; EPERM when isAutoCreate and
  // the stream does not create topics by first use; EINVAL for a bad name or
  // a partition count outside 1..4096; else the error of a step.
  int CreateTopicInternal(const StringRef& streamName, const StringRef& topicName,
                          int numPartitions, bool isAutoCreate, VardelTopicMetaEntry* out);

  static void BuildFilterForDocExistence(FilterMsg* filter, bool ifExists, int familyId);
  static void BuildFilterUnion(FilterMsg* out, const FilterMsg& a, const FilterMsg& b);
  static void BuildFilterForLongValueMatch(FilterMsg* filter, CompareOpProto op, int familyId,
                                           const StringRef& fieldPath, int64_t value, Arena* arena);

  const VardelKeyFormat* keyFormat() const { return keyFormat_.get(); }
  // For callers of LookupFidUnlocked.
  Mutex* openStreamMutex() RETURN_CAPABILITY(openStreamMutex_) { return &openStreamMutex_; }
  const VardelConfig& config() const { return config_; }

 protected:
  // For a derived object's constructor, before it starts threads or any
  // other thread reads the configuration.
  VardelConfig* mutableConfig() { return &config_; }

 private:
  FenClient* LookupOrAddClusterLocked(const char* path) REQUIRES(openStreamMutex_);
  // The process-wide start-up, once; the caller holds vardelInitMutex.
  void SetClientOptions(JNIEnv* env, int rpcTimeout, bool hardMount);
  // The fid and client of the stream's first tablet (the meta server's).
  int FirstTablet(const StringRef& name, bool forBinding, FidMsg* fid, FenClient** client);
  // The partition's highest sequence number from its statistics, or 0.
  int64_t PartitionMaxSeq(VardelStreamInfo* stream, const StringRef& topic, int feedId,
                          int topicUniq);

  using NameTable = HashTable<const StringRef*, VardelStreamInfo*, uint64_t (*)(const StringRef*),
                              bool (*)(const StringRef*, const StringRef*)>;
  using FidTable = HashTable<const FidMsg*, const StringRef*, uint64_t (*)(const FidMsg*),
                             bool (*)(const FidMsg*, const FidMsg*)>;
  using ClusterTable = HashTable<const StringRef*, FenClient*, uint64_t (*)(const StringRef*),
                                 bool (*)(const StringRef*, const StringRef*)>;

  std::unique_ptr<VardelInternalDefaults> defaults_;
  std::unique_ptr<VardelKeyFormat> keyFormat_;
  VardelConfig config_;
  Mutex openStreamMutex_;
  std::unique_ptr<NameTable> openStreams_ GUARDED_BY(openStreamMutex_);
  std::unique_ptr<FidTable> openFids_ GUARDED_BY(openStreamMutex_);
  std::unique_ptr<ClusterTable> openFenClients_ GUARDED_BY(openStreamMutex_);
  bool closed_ = false;
};

}  // namespace tyrn::fs
