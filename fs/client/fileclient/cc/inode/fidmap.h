// The client's cache of chunk fids: for each file, groups of 64 consecutive
// chunks whose fids were learnt from the file's primary server, kept for 60
// seconds. The readers and writers of chunks fill it; a truncation forgets
// every chunk fid of the file, so that the next access asks the server
// again. Thread-safe; one per client.
//
// Offsets below 64 KiB, and every offset of a file without chunk size, lie
// in the primary fid and never touch the map. Threads that need the same
// group while it is being filled wait for that fill instead of sending
// their own request. Entries are recycled, never freed while the map lives.
#pragma once

#include <cstdint>
#include <ctime>

#include "fs/common/mutex.h"
#include "fs/proto/common.pb.h"

namespace tyrn::fs {

class Inode;

// Who fills the map: the client's requests for chunk fids (procedure 6) and
// for a new chunk's fid (procedure 19). Called without the map's lock.
class ChunkFidSource {
 public:
  // Fills fids[0..k-1] with the fids of the k chunks from `chunkIndex` on
  // that the server lists (k <= nChunks <= 64) and sets bits 0..k-1 of
  // `*bitmap`. 0 or the error.
  virtual int FetchFidsForChunks(Inode* inode, uint64_t chunkIndex, int nChunks, FidMsg* fids,
                                 uint64_t* bitmap) = 0;
  // The fid of chunk `chunkIndex`, made by the master when it has none; a
  // success always gives a fid with a nonzero container.
  virtual int AllocateFid(Inode* inode, uint64_t chunkIndex, FidMsg* newFid) = 0;

 protected:
  ~ChunkFidSource() = default;
};

// A caller's hint: the last chunk fid the map gave it. Owned by one stream
// and read and written without the map's lock.
struct SecondaryFid {
  uint64_t chunkIdx = ~uint64_t{0};
  uint32_t cid = 0;
  uint32_t cinum = 0;
  uint32_t uniq = 0;
};

class Fidmap {
 public:
  static constexpr int FidTabSz = 16411;
  static constexpr int FidLruSz = 16384;
  static constexpr int64_t FidEntryTimeout = 60;  // seconds
  static constexpr int MaxFids = 64;
  static constexpr int LogMaxFids = 6;
  static constexpr uint64_t kPrimaryBytes = 65536;

  Fidmap();
  Fidmap(const Fidmap&) = delete;
  Fidmap& operator=(const Fidmap&) = delete;
  ~Fidmap();

  // The fid that holds `offset` of the inode's file. `isUpdate` asks for a
  // chunk that can be written (allocated when missing or without storage);
  // otherwise a chunk the server does not list sets `*eof` (when given)
  // and leaves `*fid` alone. A chunk fid of container 0 is a chunk without
  // storage (a hole). `sfid`, when given, answers a repeat of its chunk
  // without the lock and is set to the chunk found when it names real
  // storage. 0, or the error of the fetch or allocation.
  int GetFidForOffset(ChunkFidSource* client, Inode* inode, uint64_t offset, bool isUpdate,
                      FidMsg* fid, SecondaryFid* sfid, bool* eof) EXCLUDES(mtx_);
  // Forgets the cached fid of the chunk that holds `offset`.
  void ClearEntryForOffset(Inode* inode, uint64_t offset) EXCLUDES(mtx_);
  // Forgets every cached chunk fid of the file whose primary fid is `fid`;
  // entries of other files are untouched.
  void ClearAllEntriesForFid(const FidMsg& fid) EXCLUDES(mtx_);

  // For tests: entries allocated so far.
  int entriesAllocated() EXCLUDES(mtx_);

 private:
  struct FidWaiter {
    FidWaiter* next = nullptr;
    CondVar cv;
    bool woken = false;
  };
  struct FidEntry {
    time_t entryCTime = 0;
    uint64_t feId = 0;  // chunk index / 64
    FidMsg pfid;
    uint64_t valid = 0;  // bit i: fids[i] is known
    unsigned filling : 1 = 0;
    unsigned inlru : 1 = 0;
    unsigned inhash : 1 = 0;
    FidMsg fids[MaxFids];
    FidEntry* lruNext = nullptr;
    FidEntry* lruPrev = nullptr;
    FidEntry* hashNext = nullptr;
    FidWaiter* waiters = nullptr;
  };

  static uint32_t Bucket(const FidMsg& pfid, uint64_t group);
  FidEntry* Find(const FidMsg& pfid, uint64_t group) REQUIRES(mtx_);
  FidEntry* TakeEntry() REQUIRES(mtx_);
  void Unhash(FidEntry* e) REQUIRES(mtx_);
  void LruUnlink(FidEntry* e) REQUIRES(mtx_);
  void LruPushTail(FidEntry* e) REQUIRES(mtx_);
  void LruPushHead(FidEntry* e) REQUIRES(mtx_);

  Mutex mtx_;
  int lruLen_ GUARDED_BY(mtx_) = 0;
  FidEntry* lruHead_ GUARDED_BY(mtx_) = nullptr;
  FidEntry* lruTail_ GUARDED_BY(mtx_) = nullptr;
  FidEntry* map_[FidTabSz] GUARDED_BY(mtx_) = {};
};

}  // namespace tyrn::fs
