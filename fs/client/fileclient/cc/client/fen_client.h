// The client of one cluster connection. It holds the cluster's names, its
// root container, the caches (container locations, inodes, chunk fids,
// paths, user groups), the identity it acts with, and its own threads (idle
// flusher, ticket monitor; the table layer's put-buffer flusher hangs in the
// extension slot). Every operation of the file, table and stream cores is a
// member; this header only declares them, grouped by the folder that defines
// them. Operations run on the calling thread and block until answered; one
// client is used by many threads at once and must not be destroyed while any
// still call it.
//
// Results are int codes: 0, a positive errno value or one of the library's
// own codes; operations that return a count return it or the negated code.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fs/client/fileclient/cc/cache/cache_hooks.h"
#include "fs/client/fileclient/cc/cache/cid_cache.h"
#include "fs/client/fileclient/cc/cache/fid_cache.h"
#include "fs/client/fileclient/cc/cache/uid_cache.h"
#include "fs/client/fileclient/cc/client/idle_flusher.h"
#include "fs/client/fileclient/cc/client/request_loop.h"
#include "fs/client/fileclient/cc/identity/acting_user.h"
#include "fs/client/fileclient/cc/identity/client_identity.h"
#include "fs/client/fileclient/cc/inode/extension.h"
#include "fs/client/fileclient/cc/inode/fidmap.h"
#include "fs/client/fileclient/cc/inode/inode_tab.h"
#include "fs/common/clock.h"
#include "fs/common/mutex.h"
#include "fs/common/string_ref.h"
#include "fs/proto/fileserver_io.pb.h"

// As jni.h declares them for C++, so that both headers may be included.
struct JNIEnv_;
typedef JNIEnv_ JNIEnv;
class _jstring;
typedef _jstring* jstring;

namespace google::protobuf {
class MessageLite;
template <typename Element>
class RepeatedPtrField;
}  // namespace google::protobuf

namespace tyrn::fs {

class ColumnFamilyAttr;
class ColumnFamilyScanResponse;
class CredentialsMsg;
class ImportBucketRequest;
class ImportBucketResponse;
class ImportSegmentRequest;
class ImportSegmentResponse;
class PutRequest;
class PutResponse;
class TableAces;
class TableActivity;
class TableAttr;
class TableReplicaDesc;
class TableReplicaListResponse;
class TableUpstreamDesc;
class TableUpstreamListResponse;
class TabletEntry;
class TabletLookupResponse;
class TabletStatResponse;
class GetTableSchemaResponse;
class HeartbeatRequest;
class HeartbeatResponse;
class IovArray;
class MessageFetchRequest;
class MessageFetchResponse;
class SubscriptionRequest;
class SubscriptionResponse;
class SubscriptionUpdateAck;
class TopicFeedStatInfo;
class TopicFeedStatResponse;
class GetRequest;
class GetResponse;
class ScanRequest;
class ScanResponse;
class Arena;
class AppendRequest;
class AppendResponse;
class CheckAndPutRequest;
class CheckAndPutResponse;
class IncrementRequest;
class IncrementResponse;
class UpdateAndGetRequest;
class UpdateAndGetResponse;
class GetXAttrResponse;
class InodeIteratorCookie;
class InodeListMsg;
class KvList;
class KvStoreKey;
class KvstoreLookupResponse;
class KvstoreScanResponse;
class OwnedBlocks;
class SnapshotList;
class TieredDataPurgeRequest;
class ListXAttrResponse;
class PathWalkComponentResult;
class PathWalkPlusRequest;
class PathWalkPlusResponse;
class RpcBinding;
class RpcCanceller;
struct MessageFetchCall;
class SetattrMsg;
class SetattrRequest;
class SetattrResponse;
class VcdAttr;
struct FenClientInitParams;

namespace qarn {
class ContainerLookupResponse;
}

class FenClient final : public CredentialsSource,
                        public InodeInvalidator,
                        public InodeClientOps,
                        public ChunkFidSource {
 public:
  // ---- Life cycle (client/) ----
  // Runs the process start on first use, makes a client and connects it. A
  // cluster client gives its location servers in `ips` (address << 32 |
  // port) and zero for the rest; a direct client gives `rootCid` and one
  // file server. Null with `*retErr` set when it cannot be made.
  static FenClient* GetClient(JNIEnv* env, const char* clusterName, uint64_t* ips, int numIps,
                              uint32_t rootCid, uint32_t fsIpAddr, uint32_t fsPort,
                              const char* fsHostname, jstring authority, bool dontCache,
                              FenClientInitParams* clientInitParams, int* retErr);
  static void PutClient(FenClient* clnt);

  explicit FenClient(const char* clusterName);
  FenClient(const FenClient&) = delete;
  FenClient& operator=(const FenClient&) = delete;
  // Sets closeInProgress, waits for the client's threads, then tears the
  // caches down.
  ~FenClient();

  int Init(uint64_t* ips, int numIps, uint32_t rootCid, uint32_t fsIpAddr, uint32_t fsPort,
           const char* fsHostname, jstring authority, bool dontCache, bool setSeperateAuditPath);
  // disconnected_, when the process honours disconnects (its stale-client
  // cleaner runs), else false.
  bool IsMarkedForDisconnect() const;
  // Starts the table layer's put-buffer flusher of a cluster client once:
  // every PUT_BUFFER_PERIODIC_FLUSH_INTERVAL seconds it flushes what is due
  // through the client's extension. Called when a table is opened.
  void StartPeriodicFlusher();
  // Starts the ticket monitor of a secure client once.
  void StartMonitorThread();
  // On a secure cluster without a server ticket, fetches and installs the
  // servers' key and ticket from the location servers `ips`.
  int PopulateServerTicketAndKey(uint64_t* ips, int numIps, const char* clusterName);
  // Before a read or write chooses between the newer and older procedures.
  void CheckIfNewRpcsEnabled();
  // Whether reads, writes, directory creation and attribute changes use the
  // newer procedure forms.
  bool useMCProc() const { return useMCProc_.load(std::memory_order_relaxed); }
  bool useSUProc() const { return useSUProc_.load(std::memory_order_relaxed); }
  // Sets the client trace modules' level from a level name.
  static void SetTracing(const char* trace);

  // ---- Requests to the container-location server (client/) ----
  int ZORTGwSendReqToQARN(uint16_t qarnProcId, const google::protobuf::MessageLite* req,
                          google::protobuf::MessageLite* resp, bool needsMaster);
  int getContainerInfo(uint32_t* cidList, uint32_t cidLen, qarn::ContainerLookupResponse* resp);
  // Seeds the entry of `cid` with known servers (address << 32 | port), the
  // first the master.
  void AddIpsToCache(int cid, uint64_t* ipPorts, int numIps);
  // The read-write container of `cid` (itself unless a snapshot container);
  // 0 with *errp set on failure.
  uint32_t GetRWContainerId(uint32_t cid, int* errp);
  // One page of a volume's containers: up to *numCntrs (the capacity of
  // `cntrs`) from *startContainerId on.
  int GetContainerList(int volId, int* cntrs, int* numCntrs, int* startContainerId,
                       bool* hasMoreContainers);
  // Reports a tiering task's state to the master location server.
  int SendGWJobStatusToQARN(int64_t gatewayId, int volId, int op, int taskState, int taskStatus);

  // ---- Request loop and reply policy (client/) ----
  // Sends one exchange through the common loop; 0 when the reply is good.
  int SendRpc(RpcExchange* x);
  int HandleRpcReply(int err, int status, int progId, int procId, RpcBinding* binding, int serverId,
                     const FidMsg* fid, bool isUpdate, int* numTries);
  // The try limit: 10 with hard mount, else 3.
  int TryLimit() const;

  // ---- Identity (identity/) ----
  // Fills a request's credentials: for `userName` when given, else for the
  // calling thread's acting user, else for the client's default user; sets
  // the owner in `sattr` when given. 0, or EINVAL when the user or its
  // groups cannot be resolved.
  int AddCredentials(CredentialsMsg* creds, const char* userName, SetattrMsg* sattr) override;
  // The process's ids and groups, effective gid first, become the default
  // user. 0, or -1 when the groups cannot be read.
  int InitCreds();
  // The user of the cluster's ticket becomes the default user. 0, or the
  // error of the ticket lookup; kErrInvalidTicket for a ticket without user
  // credentials. On error the default user stays as it was.
  int UpdateCredentials();
  // The uid and groups (primary first) of `username`, or of the default user
  // for null: 0 with a new array that the caller releases with delete[];
  // -1 when the user cannot be resolved.
  int AddCredsForUsername(const char* username, uint32_t* uid, uint32_t** gids, int* numGrps);
  bool IsPartOfGroup(uint32_t uid, uint32_t gid);
  void enablePrivilegedProcessAccess(bool enable);
  // The acting user of the calling thread (identity/acting_user.h). A saved
  // user is the whole record, put back whole.
  static void SetThreadLocalUserInfo(uint32_t userID, const uint32_t* groupIDList, int num_groups,
                                     uint32_t egid);
  void SetThreadLocalDefaultUserInfo();
  static std::optional<ActingUser> SaveThreadLocalUserInfo(uint32_t uid);
  static void RestoreThreadLocalUserInfo(const std::optional<ActingUser>& saved);
  uint32_t GetThreadLocalUserId();
  // Decided for each client by its constructor, once securityEnabled_ is
  // set: a secure cluster's callers may act for other users; on another
  // cluster the proxy directory decides.
  void DecideImpersonation();
  void CheckImpersonation(const char* userName);
  bool UserValidForOperation(uint32_t userID, const char* userName);
  bool impersonationEnabled() const { return ImpersonationEnabled.load(); }
  uid_t defaultUid() EXCLUDES(identityMtx_);
  // The identity members above run on this view of the client's fields.
  ClientIdentity identity();
  // Guards the default user against a ticket refresh.
  SharedMutex identityMtx_;
  std::atomic<bool> ImpersonationEnabled{false};
  std::atomic<int64_t> lastImpersonationCheck{0};  // seconds on the process clock

  // ---- Attributes (attr/) ----
  // Attributes of `fid`: from the inode table while usable (stored at most
  // 2 s ago, or open and not asked by FUSE), else from its server, which
  // then refreshes the table. `userName` names the user whose credentials
  // go with the request (null: the acting user). A uniquifier of 0 in
  // `fid` is completed from the reply.
  int GetAttr(FidMsg* fid, FenClntFileAttr* fattr, const char* userName);
  // From the inode table only: 0 when it held the fid usably, else 1.
  int GetAttrFromCache(const FidMsg& fid, FenClntFileAttr* fattr, const char* userName);
  // One getattr exchange; leaves the inode table alone. EIO for a reply
  // without attributes.
  int DoGetAttr(FidMsg* fid, FenClntFileAttr* fattr, const char* userName);
  // Applies the changes that `fattr->mask` names (BitMask) with the values
  // of `fattr`; `perm` checks permissions as for the owner on truncation;
  // `retAttr` receives the attributes after the change; `flush` writes
  // buffered data first (truncation always does). Callers never pass -1 in
  // a mode, uid or gid that they set.
  int SetAttr(const FidMsg& fid, FenClntFileAttr* fattr, bool perm, FenClntFileAttr* retAttr,
              bool flush);
  // Sends a filled set-attributes request with the acting user's
  // credentials, in the newer form while the servers take it; `mask` is for
  // traces only.
  int DoSetAttr(SetattrRequest* req, SetattrResponse* resp, int mask);
  // The size the server reports, never a cached one; 0 on failure.
  int GetFileSize(FidMsg* fid, uint64_t* fileSize, const char* username);
  // 0 and the cached size of an open file, else -1.
  int GetFileSizeFromCache(FidMsg* fid, uint64_t* filesize);
  // After a truncation made by other means: writes the buffers, sets the
  // cached size and forgets the file's chunk fids. Always 0.
  int LocalTruncate(FidMsg* fid, const char* path, uint64_t filesize);
  // "ace", or one of the prefixes user, raw, system, security, trusted, a
  // dot and at least one byte more within `nameLen`.
  static bool IsXAttrNameValid(const char* name, int nameLen);
  // Extended attributes: `name` holds `nameLen` bytes and is NUL-terminated.
  // EINVAL for a name that IsXAttrNameValid refuses, before anything is
  // sent. `resp` may be null: the call then tells only whether it can read.
  int GetXAttr(const FidMsg& fid, const char* name, int nameLen, GetXAttrResponse* resp);
  int SetXAttr(const FidMsg& fid, const char* name, int nameLen, const char* value, int valueLen,
               const FidMsg* hintFid);
  int RemoveXAttr(const FidMsg& fid, const char* name, int nameLen);
  int ListXAttr(const FidMsg& fid, ListXAttrResponse* resp);
  // The AccessBits of `accessBitsIn` that the acting user holds; on error
  // `*accessBitsOut` is left alone.
  int GetUserPermission(const FidMsg& fid, int accessBitsIn, int* accessBitsOut);
  // 0 when the server grants exactly `accessBits`, EACCES when it grants
  // anything else, or the error of the query.
  int hasAccess(const FidMsg& fid, int accessBits);
  // Fetches a table inode's table attributes and stores them in it; false,
  // and the inode still without them, on failure. The inode's accessors
  // call it while it has none.
  bool setTableAttr(Inode* inode);
  // Reads the schema and attributes of the table `tFid` (with its upstreams
  // when asked) into `schemaResp`: the table core's one sender of its
  // schema request. 0, the error, or a negated error of the location cache.
  int GetTableAttr(const FidMsg* tFid, bool wantUpstreams, GetTableSchemaResponse* schemaResp);
  // The table attributes of `tFid` copied into `*attr`: 0, the error of
  // GetTableAttr, or EIO for a reply without them (`*attr` then untouched).
  int FetchTableAttr(const FidMsg& tFid, TableAttr* attr);
  // ---- Namespace (namespace/) ----
  // ---- Chunk fids and reading (data/) ----
  // The fids of up to `nChunks` (at most 64, the capacity of `fids`) chunks
  // from `chunkIndex` on, from the file's server: slots 0..k-1 and bits
  // 0..k-1 of `*bitmap` for the k fids listed; fids past `nChunks` are not
  // taken. 0 or the error; slots and bits untouched on error.
  int FetchFidsForChunks(Inode* inode, uint64_t chunkIndex, int nChunks, FidMsg* fids,
                         uint64_t* bitmap) override;
  // The fid of chunk `chunkIndex`, from the master of the file's container,
  // which makes one when the chunk has none. A success without a fid, or
  // with one of container 0, is EIO.
  int AllocateFid(Inode* inode, uint64_t chunkIndex, FidMsg* newFid) override;
  // The fid of the chunk holding `start` into `*p`, with the host names
  // (copies the caller frees) and ports of its container's servers and the
  // master's (the location cache's own string). 0 with nothing appended
  // past the file's chunks or for a chunk without storage; a positive error
  // of the chunk map or a negated one of the location cache.
  int GetFidMap(Inode* inode, uint64_t start, std::vector<char*>* hostnames,
                std::vector<uint16_t>* ports, const char** master, uint16_t* master_port,
                FidMsg* p);
  // Reads `reqLength` bytes from `startOff` into `iov`, one vector per 8 KiB
  // block of the range (the first up to its block's end). With `inode`
  // null, reads `file` in directory `dirFid` (or `dirFid` itself when
  // `file` is null) with chunk size `dirChunkSize`, and hands the file's new
  // referenced inode to `retInode` (released when null). With `vcdList`
  // (room for `vcdCapacity` records), an offload read: blocks come as
  // stored and the reply's records go to vcdList, their number to
  // `*numVcdsIds`. `eofp` and `localBytesReadp` must be given. The bytes
  // read (at most reqLength; never a server's status), or a negated error.
  int ReadRPC(Inode* inode, uint64_t startOff, uint32_t reqLength, uint64_t intendReadTillOffset,
              int iovlen, iovec* iov, bool* eofp, SecondaryFid* sfid, uint64_t* localBytesReadp,
              FidMsg* dirFid, const char* file, uint64_t dirChunkSize, Inode** retInode,
              VcdAttr* vcdList, int* numVcdsIds, int vcdCapacity = 0);

  // ---- Reading (read/) ----
  // ---- Writing (write/) ----
  // Buffers `length` bytes of the `numIov` vectors (cut at every file
  // offset that is a multiple of 8192) for `startOff` of the open inode: the
  // bytes taken, 0 for a length of 0 or less, or the negated error. With
  // `useInCompressType` the next three arguments decide the compression,
  // else the file's attributes; `flushInline` writes before returning.
  int WriteBuffered(Inode* inode, uint64_t startOff, int length, int numIov, iovec* iov,
                    bool useInCompressType, bool canCompress, uint8_t compressorType,
                    bool markCompressFailed, bool flushInline);
  // Compresses one block of at most 8192 bytes into at most three vectors,
  // from `outPos` into the first: 0 with the length and checksum, -22 for an
  // unknown type, -7 when it would not save an eighth or does not fit.
  static int Compress(uint32_t compressorType, const uint8_t* inBuf, int inBufSz, iovec* outVec,
                      int outVecCnt, int outPos, uint16_t* retLen, uint32_t* crc);
  // Whether every block's checksum matches the data of the `niov` vectors;
  // mismatches are traced. A diagnostic for programs that link the library.
  static bool VerifyCRCWriteReq(WriteFileRequest* wreq, int niov, iovec* iov);
  // Starts writing the inode's buffers; 0 or the sticky write error.
  int FlushBuffersNoWait(Inode* inode);
  // Writes every buffer of the fid's inode, when cached, and waits.
  int FlushBuffers(FidMsg* fid);
  // The same up to `filesize`; cached pages from `filesize` on are stale.
  int FlushAndInvalidateReadPages(FidMsg* fid, uint64_t filesize);
  // With `flush`, writes and waits for the inode's buffers and put buffers;
  // then drops the caller's open reference. The first flush error or 0.
  int Close(Inode* inode, bool flush);
  // Tells the servers of the range's chunks what access to expect (length
  // 0: to the end of the file). 0, or the error of the credentials.
  int AdviseFile(Inode* inode, AdviseFileType type, uint64_t startOff, uint64_t length);
  // Sends one write-behind buffer's request to the master of its chunk's
  // container and applies the reply's attributes. 0, a positive error, or
  // the negated error of the location cache. `*releaseShmPages` turns false
  // when the server may still read the shared pages.
  int DoWriteRPC(Inode* inode, WriteFileRequest* wreq, bool allpagesFromShm, int niov, iovec* iov,
                 uint64_t offsetInPrimary, bool* releaseShmPages);
  // ---- Volumes, snapshots, tiering, key-value files (admin/) ----
  // A regular file in no directory of container `cid`, which its server
  // deletes two hours after its creation: mode 0666, LZ4, chunk size 0,
  // owned by the first uid and gid of `creds` (sent as they are). `parent`
  // (may be null) is recorded as its parent. EINVAL for another file type,
  // an undefined subtype, or credentials without a uid or a group.
  int CreateDanglingWithTimeout(uint32_t cid, const FidMsg* parent, FileType ft, FileSubType fst,
                                const CredentialsMsg* creds, FidMsg* retfid);
  // Creates snapshot `sName` of volume `volId`, whose writable root
  // container is `rootCid`. A retry that finds the snapshot made by an
  // earlier try of this call succeeds; one that finds it incomplete removes
  // it and starts again. EEXIST for a snapshot of another making. `vName`
  // serves the traces only.
  int createSnapshot(const char* vName, int volId, int rootCid, const char* sName,
                     bool mirrorSnapshot, const char* username);
  int createSnapshot(const char* vName, int volId, int rootCid, const char* sName,
                     bool mirrorSnapshot, const CredentialsMsg* userCreds);
  // Mounts `volName` as entry `dirEntryName` of `parentFid`, whose whole
  // path is `mountPath`, with permission bits `mode`. No cache is touched.
  int MountVolume(FidMsg* parentFid, const char* dirEntryName, const char* mountPath,
                  const char* volName, const char* username, int mode);
  // The size in bytes of the container that holds `f`; 0 on a failure of
  // the request (left alone when the credentials fail).
  int GetNameContainerSize(FidMsg* f, uint64_t* size);
  // Sends a purge request built by the caller (one entry at least) to the
  // master of `rwCid`. Up to `maxStaleCids` of the stale containers that
  // the reply names go to `staleCids`, their number to `*numStaleCids`,
  // whatever the result; a purge that succeeds with stale containers is
  // ESTALE.
  int SendTieredDataPurgeReq(uint32_t rwCid, const TieredDataPurgeRequest* req, uint32_t* staleCids,
                             int maxStaleCids, int* numStaleCids);
  // One page of the owned blocks of `offloadFid` from `offset`, appended to
  // `oBlks`; `*hasMore` (and `*hasVcds` when given) from the reply. The
  // outputs are untouched on failure.
  int GetOwnedBlockOffsets(const FidMsg& offloadFid,
                           google::protobuf::RepeatedPtrField<OwnedBlocks>* oBlks, uint64_t offset,
                           bool forOffload, bool includeAllBlocks, bool* hasMore, bool* hasVcds);
  // Whether the chunk has no owned block left, by the first page of an
  // offload scan from offset 0. `hasVcd` may be null.
  int completelyOffloaded(const FidMsg& fid, bool* offloaded, bool* hasVcd);
  // Whether the regular file at `name` still has data on the local tier,
  // printed on standard output: 0 it has, 1 it has not, 2 unknown, 3 not a
  // regular file, 4 not on a tiered volume, 5 empty.
  int TierStatus(const char* name, bool verbose);
  // The tiering native's entry: op 0 offload and 1 recall are printed on
  // standard error, 2 runs TierStatus; 0 for the others.
  int TierOp(const char* name, int op, bool verbose);
  // Key-value files. `fattr` gives the new file's mode and key type (0 or
  // one of the four key types, else EINVAL); its fid is not handed back.
  int CreateKvStore(const FidMsg* parent, const char* file, const FenClntFileAttr* fattr);
  int LookupKV(const FidMsg* fid, const KvStoreKey* key, KvstoreLookupResponse* lookupResp);
  // One batch from `stKey` up to `enKey` (null: no bound), its status 28
  // kept in the reply, which counts as a good batch. EIO for a reply that
  // has more without a cookie that moves on.
  int ScanKVBatch(const FidMsg* fid, const KvStoreKey* stKey, const KvStoreKey* enKey,
                  KvstoreScanResponse* scanResp);
  // Gathers the pairs of the range into `kvlist` (cleared first), at most
  // `maxKeys` of them (0: all), batch after batch from the container's
  // master. EIO for a batch that has more without a cookie that moves on;
  // on failure the pairs of the batches before it stay.
  int ScanKV(const FidMsg* kvfid, const char* name, const KvStoreKey* startKey,
             const KvStoreKey* endKey, int maxKeys, KvList* kvlist);
  // Appends the snapshots of container `cid` to `snapshotList`, page after
  // page, and then the container itself as snapshot 1.
  int GetSnapshotList(int cid, SnapshotList* snapshotList);
  // One page of the inodes of `cid` (or of its snapshot container `snapCid`)
  // from `cookie`, which is overwritten with the reply's; `*eof` ends the
  // listing. Nothing changes on failure. EIO for a page that promises more
  // without moving the cookie.
  int GetInodes(int cid, int snapCid, InodeIteratorCookie* cookie, bool* eof,
                InodeListMsg* inodeMsg);
  // ---- Tables (table/), defined in their folder ----
  // Program 35 requests go through SendRpc with stopOnRejected and the
  // negated cache error; each takes the acting user's credentials and ends
  // with their error, unsent, when those fail.
  //
  // Opening (table_schema.cc): the table's inode with a reference for the
  // caller, or null with *ret set; *trailpath as LookupFid leaves it.
  Inode* OpenTable(const char* file, char** trailpath, int* ret);
  // Lookups (dbclient.cc). The tablet of `table` holding `key` into `te`
  // (with its partition start keys when `isIncrBL`); EIO for a reply whose
  // first tablet is missing, has no fid, or does not hold the key. The
  // entry's table_ is the caller's to set: the cache that keeps it.
  int LookupTabletRPC(Inode* table, StringRef key, TabletEntry* te, bool isIncrBL);
  int LookupPartitionRPC(Inode* table, TabletEntry* te);
  // Up to `numFids` tablets of `table` from `key` on, into the caller's
  // response.
  int GetTabletsRPC(Inode* table, StringRef key, int numFids, TabletLookupResponse* lookupResp);
  // Puts (dbclient_put.cc): one put call of `niov` vectors of row bytes to
  // the master of `tablet`'s container; on a client with data security on
  // and a wire-secure table the rows travel sealed, once per call. 0 or an
  // error; EIO when the rows cannot be sealed (nothing sent).
  int DBPutRPC(Inode* table, const FidMsg& tablet, PutRequest* req, PutResponse* resp, int niov,
               iovec* iov);
  // The binding of the master of the container of `fid`: 0, the cache's
  // error, or EAGAIN (binding untouched) when the master is down.
  int GetMasterServerId(const FidMsg& fid, RpcBinding** outBinding);
  // Row reads (dbclient_read.cc): one get or scan request to `tablet`,
  // master-first, every try sent. The caller fills the request's other
  // fields and its credentials. Reply data whose lengths disagree with the
  // reply's rows, or that does not decrypt to them, fail the call with
  // EPROTO, unretried.
  //
  // A get's data lands in `allocator`; `iov` is empty on entry and covers
  // the plain data on success, empty otherwise.
  int DBGetRPC(Inode* table, const FidMsg* tablet, GetRequest* getReq, GetResponse* getResp,
               iovec* iov, Arena* allocator);
  // A scan's data lands in `*buffer` (new char[], capacity `*bufferSize`;
  // null and 0 the first time), replaced when too small; `*bytesCopied` is
  // its length on success, 0 otherwise. On success `*outBindings` (when
  // given) is the cache's binding list of the tablet's container, else null.
  int DBScanRPC(Inode* table, const FidMsg* tablet, ScanRequest* scanReq, ScanResponse* scanResp,
                RpcBinding* const** outBindings, int32_t* numBindings, char** buffer,
                size_t* bufferSize, size_t* bytesCopied);
  // Single-row mutations (dbclient_mutate.cc): one check-and-put, append or
  // increment to the tablet's container, master first, every try sent.
  // 34 and 116 end the call at once (the caller looks the tablet up again),
  // as does 38. The request's tablet and credentials are filled here. 0 or
  // the error; EPROTO for an increment reply without one cell per amount.
  int DBCheckAndPutRPC(Inode* inode, const FidMsg& tablet, CheckAndPutRequest* cnpReq,
                       CheckAndPutResponse* cnpResp);
  int DBAppendRPC(Inode* inode, const FidMsg& tablet, AppendRequest* req, AppendResponse* resp);
  int DBIncrementRPC(Inode* inode, const FidMsg& tablet, IncrementRequest* req,
                     IncrementResponse* resp);
  // Update-and-get (dbclient_update.cc): the request with `niov` vectors of
  // row data to the master of `tablet`'s container, every try sent; on a
  // client with data security on and a wire-secure table the data travel
  // sealed, once per call. Procedure 8 (DBUpdateAndGetRPC) or 9
  // (DBJsonUpdateAndGetRPC). 0, the reply policy's error, 38, EIO when the
  // data cannot be sealed (nothing sent), or the negated cache error.
  int DBUpdateAndGetRPC(Inode* inode, const FidMsg& tablet, UpdateAndGetRequest* uagReq,
                        UpdateAndGetResponse* uagResp, int niov, const iovec* iov);
  int DBJsonUpdateAndGetRPC(Inode* inode, const FidMsg& tablet, UpdateAndGetRequest* uagReq,
                            UpdateAndGetResponse* uagResp, int niov, const iovec* iov);
  // Administration (dbclient_admin.cc).
  int ListColumnFamily(const FidMsg& tFid, bool wantAces, ColumnFamilyScanResponse* scanResp);
  int TabletStat(const FidMsg& tFid, TabletStatResponse* statResp);
  int MergeTableRegion(const FidMsg& tFid);
  int PackTableRegion(const FidMsg& tFid, int comtype);
  int SplitTableRegion(const FidMsg& tFid, bool ignoreRegionTooSmallError);
  int SchemaRefresh(const FidMsg& tablet, uint64_t vn);
  int ModifyTableAttr(const FidMsg& tFid, const TableAttr* attr, const TableAces* aces,
                      bool genUuid, uint64_t* vnp);
  int DeleteColumnFamily(const FidMsg& tFid, const char* cfname);
  int ModifyColumnFamily(const FidMsg& tFid, const char* cfname, const ColumnFamilyAttr& schFamily);
  int CreateColumnFamily(const FidMsg& tFid, const char* cfname, const ColumnFamilyAttr& schFamily);
  int SendSegmentImportRequest(const FidMsg& fid, const ImportSegmentRequest& req,
                               ImportSegmentResponse* resp);
  int SendBucketImportRequest(const FidMsg& fid, const ImportBucketRequest& req,
                              ImportBucketResponse* resp);
  // After a family change: the table's inode (made when none is cached)
  // loads its schema again and is closed with a flush.
  void RefreshLocalSchema(const FidMsg& tFid);
  // Creation (dbclient_create.cc); `fid` is written only on success.
  int CreateTableRPC(const char* name, const FidMsg* pfid, const char* user, int mode,
                     const TableAttr* attr, const TableAces* aces, FidMsg* fid, int auditValue);
  int CreatePreSplitTableRPC(const char* name, const FidMsg* pfid, const char* user, int mode,
                             const TableAttr* attr, const TableAces* aces,
                             const StringRef* splitKeys, int nsplits, FidMsg* fid, int auditValue);
  // Replication (dbclient_replica.cc).
  int GetTableReplicationStats(const FidMsg& tFid, TableActivity* retReport);
  int GetTableReplicationStatsOnCid(const FidMsg& tFid, uint32_t cid, TableActivity* treport);
  void RefreshSchemaOnAllTablets(Inode* inode, uint64_t vn);
  int ListTableReplicas(const FidMsg& tFid, bool wantStats, bool refreshNow,
                        TableReplicaListResponse* listResp);
  int AddTableReplica(const FidMsg& tFid, const TableReplicaDesc& desc, uint64_t* retVN);
  int EditTableReplica(const FidMsg& tFid, const char* cname, const char* rpath, bool allowAllCfs,
                       const TableReplicaDesc& desc, uint64_t* retVN);
  int RemoveTableReplica(const FidMsg& tFid, const TableReplicaDesc& desc);
  int AddTableUpstream(const FidMsg& tFid, const TableUpstreamDesc& desc, uint64_t* retVN);
  int RemoveTableUpstream(const FidMsg& tFid, const TableUpstreamDesc& desc);
  int ListTableUpstreams(const FidMsg& tFid, TableUpstreamListResponse* listResp);
  // New arrays (delete[]) of gateway addresses per host; `source` may be
  // null.
  int GetGatewayIps(const char* dstClusterName, const char* file, bool skipCache, uint32_t** hosts,
                    uint32_t* numHosts, uint64_t** ips, uint32_t* numIps, uint32_t* source);

  // ---- Streams (vardel), defined in their folder ----
  // Program 37 (vardelrpc.cc). The heartbeat and the message fetch go once
  // to the caller's binding (null: -2, unsent). The tablet calls go through
  // SendRpc master-first, ending at once on ESTALE and ERANGE, with the
  // negated cache error when no server holds the container.
  int VardelHeartbeat(RpcBinding* binding, HeartbeatRequest* req, HeartbeatResponse* resp);
  // The reply's row data land in `iovArray` (empty on entry), one buffer
  // per scan response with data; sealed data are opened with the reply's
  // key. EPROTO for row sizes that overflow or disagree with the data;
  // ECANCELED once `canceller` (when given) ended the call.
  int VardelMessageFetchRPC(RpcBinding* binding, MessageFetchRequest* req,
                            MessageFetchResponse* resp, IovArray* iovArray,
                            RpcCanceller* canceller = nullptr);
  // The same fetch without a thread waiting for it: done(doneArg, 0) runs
  // once it ended, on the RPC engine's thread (or on this one when it never
  // started), and must only hand the work on; FinishMessageFetch, on any
  // thread after that, returns what VardelMessageFetchRPC would have.
  // `call`, the request and the reply live until then.
  void StartMessageFetch(RpcBinding* binding, MessageFetchRequest* req, MessageFetchResponse* resp,
                         IovArray* iovArray, RpcCanceller* canceller, MessageFetchCall* call,
                         void (*done)(void*, int), void* doneArg);
  static int FinishMessageFetch(MessageFetchCall* call);
  int VardelStatFeedsOnTablet(const FidMsg& tablet, TopicFeedStatResponse* resp);
  // Sums the statistics of every tablet holding [start, end) into *result,
  // following moved tablets; EIO for a next key that does not move on.
  int VardelTopicFeedStat(Inode* table, const StringRef& start, const StringRef& end,
                          TopicFeedStatInfo* result);
  // To the tablet holding `key`; ERANGE and ESTALE reach the caller with
  // the tablet marked stale.
  int VardelSubscription(Inode* table, const StringRef& key, SubscriptionRequest* req,
                         SubscriptionResponse* resp);
  int VardelSubscriptionAck(Inode* table, const StringRef& key, SubscriptionUpdateAck* req);
  // Whether the stream table lives in a snapshot or mirror volume; sends
  // nothing.
  bool VerifySnapshotInode(Inode* table);

  // ---- Walks and listings (namespace/) ----
  // Paths are at most kMaxPathLen bytes; one that grows past it (a link's
  // target with the rest of the path) gives ENAMETOOLONG. A trail path is a
  // malloc'd text that the caller frees.
  static constexpr size_t kMaxPathLen = 4096;
  // Resolves the path [start, end] (end inclusive; null for all of it) from
  // the path cache or by walking it from `startFid` (null: the cluster's
  // root). resolveLast follows a symbolic link in the last place.
  int LookupFid(const char* start, const char* end, char** trailPath, FidMsg* fid, bool resolveLast,
                const FidMsg* startFid, FenClntFileAttr* fattr, const char* userName = nullptr,
                bool* attrsFromCache = nullptr);
  int PathWalk(const char* start, const char* end, char** trailPath, FidMsg* fid, bool resolveLast,
               const FidMsg* startFid, FenClntFileAttr* fattr, const char* userName,
               bool* attrsFromCache, PathWalkPlusRequest* req, PathWalkPlusResponse* resp);
  // Walks `path` (a kMaxPathLen buffer, rewritten when a link is followed)
  // at the file servers, across containers, symbolic and volume links.
  int DoPathWalk(char* path, char** trailPath, FidMsg* fid, bool resolveLast,
                 PathWalkPlusRequest* req, PathWalkPlusResponse* resp, const FidMsg* startFid,
                 FenClntFileAttr* fattr, const char* userName);
  int ProcessSymLinkInResponse(PathWalkPlusRequest* req, const PathWalkComponentResult& link,
                               char* path, char** trailPath, uint32_t numSent, uint32_t numRcvd);
  int ProcessVolLinkInResponse(PathWalkPlusRequest* req, const PathWalkPlusResponse& resp,
                               const PathWalkComponentResult& pwResult, const FidMsg* pfid);
  // The target of the link `fid` into buf, cut to size - 1 bytes; EIO for a
  // reply without one.
  int Readlink(const FidMsg* fid, char* buf, int size);
  // The directory part of `path` (up to its last '/'), with attributes.
  int GetParentFid(const char* path, FidMsg* fid, FenClntFileAttr* fattr);
  int GetVolumeRootFidAndAttr(const char* volName, VolLinkAttributeType vtype, FidMsg* f,
                              FenClntFileAttr* fattr, const FidMsg* pfid);
  void DeletePathFromCache(const char* path);
  // Appends one new record per entry (the caller deletes them).
  int Readdir(const FidMsg* dirFid, const char* dirname, std::vector<FenClntFileAttr*>* fattrs,
              bool showVols, bool showHidden, bool dontCacheFids, bool isFuseCall,
              uint64_t* inCookie, uint32_t bufsize, bool needsChildAttrs);
  int Readdir(const FidMsg* dirFid, const char* dirname, std::vector<FenClntFileAttr*>* fattrs,
              bool showVols, bool showHidden, bool dontCacheFids, bool needsChildAttrs);
  // A referenced inode with fresh attributes, or null with *ret set.
  Inode* Open(const FidMsg* fid, int* ret, bool failIfNotRegular);
  // A referenced inode of the regular file `name` (further components
  // allowed) under `parent`, whose container's servers may be given.
  Inode* OpenFid(const FidMsg* parent, const char* name, uint64_t* ipPorts, int numIps, int* error);
  // A referenced inode built from what the caller knows, without a request.
  Inode* OpenFidWithParams(const FidMsg* fid, uint64_t* ipPorts, int numIps, uint64_t chunkSize,
                           uint64_t fileSize, int* ret);
  void GetRootFid(FidMsg* fid);
  int GetRootInfo(FidMsg* f);
  // The fid's whole path in the cluster (malloc'd), or null.
  char* GetMountPath(const FidMsg* parentFid, const char* username);

  // ---- Removing, renaming and linking names (namespace/) ----
  // Each sends one update to the master of the parent directory's
  // container. None touches the path cache: callers that cache a removed
  // name drop it themselves. Unlink uses neither the inode table nor the
  // path cache, so the table may call it for a deferred unlink.
  int Unlink(const FidMsg* parent, const char* name);
  // Makes `name` in `parent` a symbolic link to `target`, owned by the
  // acting user; its fid and attributes go to `fid` and `fattr` when given.
  int createSymlink(const FidMsg* parent, const char* target, const char* name, FidMsg* fid,
                    FenClntFileAttr* fattr);
  // A link named `linkName` in `parent` to the volume `volName`: writable,
  // else a mirror link; a hidden one is listed only when asked.
  int createVolLink(const char* volName, const FidMsg* parent, const char* linkName, bool writable,
                    bool hidden);
  int deleteVolLink(const FidMsg* parent, const char* linkName);
  // Unmounts the volume `volName` mounted at `entryName` of `parent`, with
  // the credentials of `userName` (null: the acting user); on success the
  // volume's entries leave the volume cache.
  int UnmountVolume(const FidMsg* parent, const char* entryName, const char* volName,
                    const char* userName);
  // Renames `src` of srcParentFid to `dst` of dstParentFid, replacing what
  // `dst` names as POSIX does. Both directories' cached attributes are
  // refreshed from the reply or forgotten; on a FUSE client an open inode
  // of the moved object takes its new parent and name.
  int Rename(const FidMsg* srcParentFid, const FidMsg* dstParentFid, const char* src,
             const char* dst);
  // Makes `linkName` of dstDirFid a new name of the file srcFid; `attrs`
  // (may be null) receives the file's attributes when the reply has them.
  // ENOSYS when the server has no hard links.
  int Link(const FidMsg* srcFid, const FidMsg* dstDirFid, const char* linkName,
           FenClntFileAttr* attrs);
  // Hides `name` of `parentFid` under ".fuse" + name, or, when that name is
  // taken, under it with a unique suffix: never over an existing name. The
  // name chosen goes to `hiddenName` when given. On failure nothing was
  // renamed, and a caller that marked the file for delete clears the mark
  // (InodeTab::UnmarkDelete).
  int MakeHidden(const FidMsg* parentFid, const char* name, std::string* hiddenName = nullptr);
  // Removes the empty directory `name` of `parent`; changes no cache.
  int Rmdir(const FidMsg* parent, const char* name);
  // Remove the directory `name` of `parentFid` (followed when it is a link)
  // with everything below it, depth first; without a name they empty the
  // directory `parentFid` and leave it. A volume link among the entries is
  // removed, never the volume it leads to. They stop at the first failure
  // and give it; what was removed stays removed. RmdirsBatched reads one
  // page at a time, Rmdirs the whole listing of each directory.
  int RmdirsBatched(const FidMsg* parentFid, const char* name);
  int Rmdirs(const FidMsg* parentFid, const char* name);

  // ---- What the inode table calls (client/) ----
  // `client` is the one recorded in the inode; this client when none.
  int Unlink(FenClient* client, const FidMsg& parent, const char* name) override;
  bool SetTableAttr(FenClient* client, Inode* inode) override;

  // ---- Opening paths and creating names (namespace/) ----
  // A referenced inode of `path` with fresh attributes, found through the
  // path cache as far as it goes; null with *error set (136 with a new
  // *trail when a link leads out of the cluster). failIfNotRegular refuses
  // anything but a regular file or a symbolic link with EINVAL.
  Inode* Open(const char* path, int* error, bool failIfNotRegular, char** trail);
  // Makes the directory `name` in `parentFid`: 0, or EEXIST with the fid of
  // an existing directory (or of the directory that an existing symbolic or
  // volume link leads to) in *childFid; EEXIST with *childFid untouched for
  // any other object. `mask` (CompressBit, ChunkSizeBit) says which of
  // `compress` and `chunkSize` to send. `childAttr` and `nameSizeInBytes`
  // (the container's size) may be null.
  int Mkdir(const FidMsg* parentFid, const char* name, int mask, int mode, FidMsg* childFid,
            bool compress, uint64_t chunkSize, char** trailpath, uint64_t* nameSizeInBytes,
            FenClntFileAttr* childAttr);
  // Makes sure the directory `parentName` exists (its missing components
  // too, with mode | 0300, when `createIntermediate`), then makes
  // `childName` in it when given. *returnFid gets the last directory's fid.
  // 0 also when they existed; EEXIST when a component is no directory;
  // EINVAL for a path of kMaxPathLen bytes or more.
  int TraverseAndCreateDirs(const char* parentName, const char* childName, char** trailpath,
                            int mask, int mode, FidMsg* returnFid, bool compress,
                            uint64_t chunkSize, bool createIntermediate, uint64_t* nameSizeInBytes);
  // Makes the regular file `file` in `parent` with `fattr`'s mode (and
  // chunk size under ChunkSizeBit). The inode is referenced for the caller,
  // who releases it in every case: *perror 0, or EEXIST with the existing
  // object's inode; null with *perror set on failure. `parent_path` (the
  // new file's whole path; may be null) is cached. `respFattr` receives the
  // inode's attributes.
  Inode* Create(const FidMsg* parent, const char* file, const FenClntFileAttr* fattr,
                const char* parent_path, int* perror, FenClntFileAttr* respFattr,
                uint64_t* nameSizeInBytes);
  // Makes a device, pipe or socket (`fattr`'s filesubType, major, minor,
  // mode). Always null: *perror is 0 or the error; `respFattr` (may be
  // null) then holds the new object's attributes and fid.
  Inode* CreateDevice(const FidMsg* parent, const char* file, const FenClntFileAttr* fattr,
                      const char* parent_path, int* perror, FenClntFileAttr* respFattr);
  // Forgets the fid's inode even while it is open.
  void InvalidateInodeForced(const FidMsg& fid);

  // ---- Cache hooks ----
  void InvalidateInode(const FidMsg& fid, bool force) override;

  // ---- What the caches and front ends read ----
  CidCache& cidCache() { return cidCache_; }
  InodeTab& itab() { return itab_; }
  Fidmap& fidmap() { return fidmap_; }
  FidCache* fidCache() { return fidCache_.get(); }
  UidCache& uidCache() { return uidCache_; }
  uint32_t rootCid() const { return rootCid_; }
  const std::string& rootVolumeName() const { return rootVolumeName_; }
  bool setSeperateAuditPath() const { return setSeperateAuditPath_; }
  bool dontCache() const { return dontCache_; }
  IdleFlusherList* idleFlusherList() const { return idleFlusherList_.get(); }
  const std::string& clusterName() const { return clusterName_; }
  // ---- What the Java status natives read (jni/) ----
  // "/tyrn/<cluster>/", and the authority Java opened the client with.
  const std::string& clusterPathSlash() const { return clusterPathSlash_; }
  jstring authority() const { return authority_; }
  // The cluster's name in traces: "(no-name)" when it has none.
  const char* TraceName() const;
  bool closeInProgress() const { return closeInProgress_.load(std::memory_order_acquire); }
  // The sleep of a client thread: ends early, with false, once the client
  // closes.
  bool SleepUnlessClosing(Sleeper* sleeper, int64_t micros);
  bool monitorThreadStarted() const { return monitorThreadStarted_.load(); }
  bool periodicFlusherStarted() const { return periodicFlusherStarted_.load(); }
  bool ticketRefreshInProgress() const { return ticketRefreshInProgress_->load(); }
  bool securityEnabled() const { return securityEnabled_; }
  bool dataSecurityOn() const { return dataSecurityOn_; }
  bool isFuseClient() const { return isFuseClient_; }
  void setFuseClient(bool f) { isFuseClient_ = f; }
  // The table layer's slot, read without a lock (the periodic flusher reads
  // it); installed once and kept until the client is destroyed.
  ClientExtension* extension() const { return ext_.get(); }
  // Installs `ext` unless the slot is filled; the slot's extension.
  ClientExtension* InstallExtension(std::unique_ptr<ClientExtension> ext);

  // Kept by the Java front end: the cluster's coordination-service connect
  // string as last fetched, and when (seconds since the epoch). Fetches run
  // outside the lock, so two callers may both fetch; each store is whole.
  struct ZkStringCache {
    static constexpr int64_t kLifetimeSecs = 1800;
    Mutex mtx;
    std::string zkConnectString_ GUARDED_BY(mtx);
    int64_t zkFetchTime_ GUARDED_BY(mtx) = 0;
    bool zkStringInit_ GUARDED_BY(mtx) = false;
  };
  ZkStringCache zkCache;

  // Kept by the C front end, under the process start mutex.
  bool disconnected_ = false;
  uint64_t disconnectedTime_ = 0;
  uint32_t numConnected_ = 0;
  FenClient* next_ = nullptr;

 private:
  // The halves of a message fetch around the call itself (vardelrpc.cc):
  // false, with call->err set, when nothing is to be sent.
  bool EnterMessageFetch(RpcBinding* binding, MessageFetchResponse* resp, IovArray* iovArray,
                         MessageFetchCall* call);
  static int EndMessageFetch(MessageFetchCall* call, int err);
  static void ClientMonitorThread(FenClient* client);
  static void PeriodicFlusherThread(FenClient* client);
  void InitTicketRefresh();
  static void RefreshTicketCB(void* arg, int err);

  std::string userName_;
  // Decided for each client: calls acting for other users are checked
  // against the proxy directory on a cluster that is not secure.
  std::atomic<bool> PerformImpersonationCheck{false};
  jstring authority_ = nullptr;
  std::string clusterName_;
  bool hasClusterName_ = false;
  std::string clusterPath_;       // "/tyrn/" + name
  std::string clusterPathSlash_;  // the same with a slash
  std::string rootVolumeName_;    // cluster clients only
  // Refreshed by any calling thread; each store is whole.
  std::atomic<uint32_t> rootCid_{0};
  std::atomic<uint32_t> rootCidLastRefreshed_{0};
  bool setSeperateAuditPath_ = false;
  bool dontCache_ = false;

  CidCache cidCache_;
  InodeTab itab_;
  Fidmap fidmap_;
  std::unique_ptr<FidCache> fidCache_;
  UidCache uidCache_;

  // Read and written by all calling threads without a lock: a stale value
  // costs one more try in the other procedure form.
  std::atomic<int> numOldRWProc_{0};
  std::atomic<bool> useMCProc_{true};
  std::atomic<bool> useSUProc_{true};

  bool securityEnabled_ = false;
  bool dataSecurityOn_ = false;
  // The code of a ticket file that is there but not trusted: Init then
  // fails with it before anything is sent.
  int untrustedTicketFile_ = 0;
  // Threads are started under clientInitMutex and joined by the destructor;
  // each sleeps on its own sleeper, which the destructor interrupts.
  std::thread periodicFlusher_;
  std::atomic<bool> periodicFlusherStarted_{false};
  Sleeper flusherSleeper_;
  std::thread monitorThread_;
  std::atomic<bool> monitorThreadStarted_{false};
  Sleeper monitorSleeper_;
  // Shared with a refresh posted to the RPC thread, whose completion may
  // come after the client is gone.
  std::shared_ptr<std::atomic<bool>> ticketRefreshInProgress_ =
      std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> closeInProgress_{false};
  bool isFuseClient_ = false;

  // The client's default identity.
  uid_t clientUid = 0;
  uid_t eclientUid = 0;
  gid_t clientGid = 0;
  gid_t clientEgid = 0;
  std::vector<gid_t> clientGids;
  // Set by a Java native's thread while requests read it.
  std::atomic<bool> isPrivilegedProcess{false};

  // Made by the write folder's maker; none until it is registered.
  std::unique_ptr<IdleFlusherList> idleFlusherList_;
  ExtensionSlot<ClientExtension> ext_;
};

}  // namespace tyrn::fs
