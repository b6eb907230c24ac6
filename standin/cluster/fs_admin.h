// What the stand-in's file servers keep beside the namespace for the
// volume and administration procedures: the pairs of key-value files, the
// time-outs of nameless files, the snapshots made by name, and the tiering
// state of files (owned blocks, tiered containers, stale containers of a
// purge). One object serves every file server of a cluster, kept by its
// namespace; its page sizes are test controls. Thread-safe; its lock comes
// after the namespace's and calls nothing.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "fs/common/mutex.h"
#include "fs/proto/common.pb.h"
#include "fs/proto/fileserver_io.pb.h"
#include "fs/proto/fileserver_kvstore.pb.h"

namespace tyrn::fs::standin {

class FileAdmin {
 public:
  struct Snapshot {
    uint32_t id = 0;
    std::optional<uint64_t> verifier;
    bool inProgress = false;
  };

  // ---- Key-value files (fs_kvstore.cc) ----
  // Keys are ordered by type, then by value (numbers) or bytes (VarKey). A
  // key whose value field does not match its type is EINVAL.
  int KvPut(const FidMsg& file, const KvStoreKey& key, const std::string& value) EXCLUDES(mu_);
  int KvLookup(const FidMsg& file, const KvStoreKey& key, std::string* value) EXCLUDES(mu_);
  // One batch from `start` (inclusive; none: the first key) below `end`
  // (none: the last): at most the pair limit, and cut with status 28 once
  // the values pass the byte limit. The cookie is the next batch's start.
  int KvScan(const FidMsg& file, const KvStoreKey* start, const KvStoreKey* end, bool keysOnly,
             KvstoreScanResponse* out) EXCLUDES(mu_);
  void SetKvBatch(size_t pairs, size_t bytes) EXCLUDES(mu_);

  // ---- Nameless files (fs_nameless.cc) ----
  void AddNameless(const FidMsg& fid, int64_t deleteAtMicros) EXCLUDES(mu_);
  // The nameless files whose time has come, no longer kept here.
  std::vector<FidMsg> TakeExpired(int64_t nowMicros) EXCLUDES(mu_);
  std::optional<int64_t> DeleteAt(const FidMsg& fid) EXCLUDES(mu_);
  // A nameless file that went before its time is no longer waited for.
  void ForgetNameless(const FidMsg& fid) EXCLUDES(mu_);

  // ---- Snapshots by name (fs_snapshots.cc) ----
  std::optional<Snapshot> SnapshotNamed(uint32_t volumeId, const std::string& name) EXCLUDES(mu_);
  void SetSnapshot(uint32_t volumeId, const std::string& name, Snapshot s) EXCLUDES(mu_);
  void DropSnapshot(uint32_t volumeId, const std::string& name) EXCLUDES(mu_);
  // Every snapshot id made by name, oldest first.
  std::vector<uint32_t> SnapshotIds() EXCLUDES(mu_);
  // Entries per page of a snapshot list and of an inode listing.
  void SetListPages(size_t snapshots, size_t inodes) EXCLUDES(mu_);
  size_t SnapshotPage() EXCLUDES(mu_);
  size_t InodePage() EXCLUDES(mu_);

  // ---- Tiering (fs_tiering.cc) ----
  // The blocks of a chunk that still live on the local tier, by offset.
  void SetOwnedBlocks(const FidMsg& fid, std::vector<OwnedBlocks> blocks) EXCLUDES(mu_);
  std::vector<OwnedBlocks> OwnedBlocksOf(const FidMsg& fid) EXCLUDES(mu_);
  // Whether owned blocks were ever set for the fid.
  bool KnowsBlocksOf(const FidMsg& fid) EXCLUDES(mu_);
  // Blocks at `offset` or later, at most the scan page; whether more follow.
  bool ScanBlocks(const FidMsg& fid, uint64_t offset, std::vector<OwnedBlocks>* out) EXCLUDES(mu_);
  // Drops the owned blocks at `offsets` (all when empty).
  void Purge(const FidMsg& fid, const std::vector<uint64_t>& offsets) EXCLUDES(mu_);
  void SetScanPage(size_t blocks) EXCLUDES(mu_);
  // Containers of a tiered volume answer scans with hasvcds.
  void SetTiered(uint32_t cid, bool tiered) EXCLUDES(mu_);
  bool Tiered(uint32_t cid) EXCLUDES(mu_);
  // What a purge sent to `rwCid` reports as stale.
  void SetStaleContainers(uint32_t rwCid, std::vector<uint32_t> cids) EXCLUDES(mu_);
  std::vector<uint32_t> StaleContainers(uint32_t rwCid) EXCLUDES(mu_);

 private:
  using FileKey = std::pair<uint32_t, uint32_t>;  // cid, inode number
  static FileKey KeyOf(const FidMsg& f) { return {f.cid(), f.cinum()}; }
  struct Pair {
    KvStoreKey key;
    std::string value;
  };

  Mutex mu_;
  std::map<FileKey, std::map<std::string, Pair>> kv_ GUARDED_BY(mu_);
  size_t kvPairs_ GUARDED_BY(mu_) = 64;
  size_t kvBytes_ GUARDED_BY(mu_) = 1 << 20;
  std::map<FileKey, int64_t> nameless_ GUARDED_BY(mu_);
  std::map<std::pair<uint32_t, std::string>, Snapshot> snapshots_ GUARDED_BY(mu_);
  std::vector<uint32_t> snapshotIds_ GUARDED_BY(mu_);
  size_t snapshotPage_ GUARDED_BY(mu_) = 100;
  size_t inodePage_ GUARDED_BY(mu_) = 100;
  std::map<FileKey, std::map<uint64_t, OwnedBlocks>> owned_ GUARDED_BY(mu_);
  size_t scanPage_ GUARDED_BY(mu_) = 100;
  std::map<uint32_t, bool> tiered_ GUARDED_BY(mu_);
  std::map<uint32_t, std::vector<uint32_t>> stale_ GUARDED_BY(mu_);
};

}  // namespace tyrn::fs::standin
