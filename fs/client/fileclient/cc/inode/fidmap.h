// The client's cache of chunk fids: for each file, groups of 64 consecutive
// chunks whose fids were learnt from the file's primary server, kept for 60
// seconds. The readers and writers of chunks fill it; a truncation forgets
// every chunk fid of the file, so that the next access asks the server
// again. Thread-safe; one per client.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <vector>

#include "fs/common/mutex.h"
#include "fs/proto/common.pb.h"

namespace tyrn::fs {

class Fidmap {
 public:
  static constexpr int FidTabSz = 16411;
  static constexpr int MaxFids = 64;

  Fidmap();
  Fidmap(const Fidmap&) = delete;
  Fidmap& operator=(const Fidmap&) = delete;
  ~Fidmap();

  // Forgets every cached chunk fid of the file whose primary fid is `fid`;
  // entries of other files are untouched.
  void ClearAllEntriesForFid(const FidMsg& fid) EXCLUDES(mtx_);

 private:
  struct FidEntry {
    time_t entryCTime = 0;
    uint64_t feId = 0;  // chunk index / 64
    FidMsg pfid;
    uint64_t valid = 0;  // bit i: fids[i] is known
    FidMsg fids[MaxFids];
    FidEntry* hashNext = nullptr;
  };

  Mutex mtx_;
  std::vector<std::unique_ptr<FidEntry>> entries_ GUARDED_BY(mtx_);
  FidEntry* map_[FidTabSz] GUARDED_BY(mtx_) = {};
};

}  // namespace tyrn::fs
