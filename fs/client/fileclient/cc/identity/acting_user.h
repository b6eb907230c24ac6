// The acting user of a thread: the user on whose behalf the thread's
// requests go out, whatever client they go through. Front ends install it
// before a call (FenClient::SetThreadLocalUserInfo or apiCommonSetThreadUser);
// flushers that write a buffer for its writer install the writer with a
// ScopedActingUser and get their own user back at the end of the scope.
// FenClient::AddCredentials reads it for every request.
//
// Each thread has at most one record, in the process-wide thread store; only
// the thread itself reads or changes it, so nothing here locks.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tyrn::fs {

class ThreadLocalStore;

// No effective gid to add to the groups.
inline constexpr gid_t kNoEgid = static_cast<gid_t>(-1);

// A copyable identity: a uid, its groups (empty: not known yet, fetched
// from the client's uid cache on the thread's next request) and an
// effective gid added to them, or kNoEgid.
struct ActingUser {
  uid_t userID = 0;
  std::vector<gid_t> groupIDList;
  gid_t egid = kNoEgid;

  bool operator==(const ActingUser&) const = default;
};

// The record of one thread in the thread store. `num_groups` 0 means that
// the groups are fetched on the next request; the list keeps its memory for
// that fill.
struct currentUserInfo {
  uid_t userID = 0;
  int num_groups = 0;
  gid_t egid = kNoEgid;
  std::vector<gid_t> groupIDList;  // the first num_groups entries count
  // A record put back to "none" is kept for the thread's next install, so
  // that a scoped install on a thread without a user neither allocates nor
  // takes the store's process-wide lock; ThreadUserInfo() then says none.
  bool vacant = false;
};

// The process's store of thread records. Made on first use and never
// destroyed, so that threads ending during exit may still free theirs.
ThreadLocalStore& UserInfoStore();

// The calling thread's record, or null when it has none (or a vacant one).
currentUserInfo* ThreadUserInfo();

// Installs a user as the calling thread's acting user, making its record
// when it has none. Null when the record cannot be made (out of memory);
// the thread then acts as before.
currentUserInfo* InstallThreadUser(uid_t userID, std::span<const gid_t> groups, gid_t egid);

// InstallThreadUser for callers that hold a C array, traced.
void SetThreadUserInfo(uint32_t userID, const uint32_t* groupIDList, int num_groups, uint32_t egid);

// The whole acting user of the calling thread, or nothing.
std::optional<ActingUser> SaveThreadUser();
// Puts a saved user back whole; a saved "none" leaves the thread without a
// user (its record vacant), so the thread acts as its client's own user.
void RestoreThreadUser(const std::optional<ActingUser>& saved);

// Installs a user for the rest of a scope and puts the former acting user
// back, whole, at its end. Made and destroyed on one thread.
class ScopedActingUser {
 public:
  explicit ScopedActingUser(const ActingUser& user);
  // The same without an ActingUser to copy from.
  ScopedActingUser(uid_t userID, std::span<const gid_t> groups, gid_t egid);
  ~ScopedActingUser();
  ScopedActingUser(const ScopedActingUser&) = delete;
  ScopedActingUser& operator=(const ScopedActingUser&) = delete;

 private:
  std::optional<ActingUser> saved_;
};

// Whether `gid` is among the first `numGrps` entries of `gids`.
bool containsGid(uint32_t gid, const uint32_t* gids, int numGrps);

}  // namespace tyrn::fs
