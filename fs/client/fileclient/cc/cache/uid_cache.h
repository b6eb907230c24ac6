// The client's uid-to-groups cache: the group list of each uid that acts
// through the client, so that a request does not cost a database lookup.
//
// A list is served for 30 minutes after it was read from the databases, then
// read again. A uid whose groups cannot be found is not remembered. Every
// method may be called from any thread; the cache locks itself and does not
// hold its lock across a database lookup.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <vector>

#include "fs/common/hash_table.h"
#include "fs/common/mutex.h"

namespace tyrn::fs {

class UidCache {
 public:
  static constexpr uint32_t kNumBuckets = 4097;
  static constexpr int64_t kLifetimeMicros = 1'800'000'000;

  // Reads the groups of a uid, primary first; 0 or an error (as
  // LookupGroupsOfUid, the default).
  using GroupLookup = int (*)(uid_t uid, std::vector<gid_t>* gids);

  explicit UidCache(GroupLookup lookup = nullptr);
  ~UidCache();
  UidCache(const UidCache&) = delete;
  UidCache& operator=(const UidCache&) = delete;

  // Replaces `*gids` with the groups of `uid`, primary first, and returns
  // their count; 0, with `*gids` empty, when they cannot be found. The
  // vector keeps room for one more entry, so that a caller can add an
  // effective gid without a reallocation.
  int getGroups(uid_t uid, std::vector<gid_t>* gids) EXCLUDES(mtx_);

 private:
  struct UidEntry {
    std::vector<gid_t> gids;
    int64_t fetchedMicros;
  };
  using Table = HashTable<uint32_t, UidEntry*, size_t (*)(uint32_t), bool (*)(uint32_t, uint32_t)>;

  const GroupLookup lookup_;
  Mutex mtx_;
  Table table_ GUARDED_BY(mtx_);
};

}  // namespace tyrn::fs
