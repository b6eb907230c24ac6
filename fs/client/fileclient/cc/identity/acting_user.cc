#include "fs/client/fileclient/cc/identity/acting_user.h"

#include <algorithm>
#include <new>

#include "fs/common/thread_local_store.h"

namespace tyrn::fs {

namespace {

// The store's per-thread destructor: the record was built in place.
void threadStoreDestr(void* thrdMem) { static_cast<currentUserInfo*>(thrdMem)->~currentUserInfo(); }

}  // namespace

ThreadLocalStore& UserInfoStore() {
  static auto* thrdStore = new ThreadLocalStore(threadStoreDestr);
  return *thrdStore;
}

namespace {

// The thread's record, vacant or not.
currentUserInfo* ThreadRecord() {
  return static_cast<currentUserInfo*>(UserInfoStore().getLocalStore());
}

}  // namespace

currentUserInfo* ThreadUserInfo() {
  currentUserInfo* rec = ThreadRecord();
  return rec != nullptr && !rec->vacant ? rec : nullptr;
}

currentUserInfo* InstallThreadUser(uid_t userID, std::span<const gid_t> groups, gid_t egid) {
  currentUserInfo* rec = ThreadRecord();
  if (rec == nullptr) {
    void* mem = UserInfoStore().createLocalStore(sizeof(currentUserInfo));
    if (mem == nullptr) return nullptr;
    rec = new (mem) currentUserInfo;
  }
  rec->vacant = false;
  rec->egid = egid;
  rec->userID = userID;
  if (!groups.empty()) rec->groupIDList.assign(groups.begin(), groups.end());
  rec->num_groups = static_cast<int>(groups.size());
  return rec;
}

std::optional<ActingUser> SaveThreadUser() {
  const currentUserInfo* rec = ThreadUserInfo();
  if (rec == nullptr) return std::nullopt;
  ActingUser saved{rec->userID, {}, rec->egid};
  saved.groupIDList.assign(rec->groupIDList.begin(), rec->groupIDList.begin() + rec->num_groups);
  return saved;
}

void RestoreThreadUser(const std::optional<ActingUser>& saved) {
  if (!saved.has_value()) {
    if (currentUserInfo* rec = ThreadRecord()) rec->vacant = true;
    return;
  }
  // A user saved without groups gets them from the uid cache again.
  InstallThreadUser(saved->userID, saved->groupIDList, saved->egid);
}

ScopedActingUser::ScopedActingUser(const ActingUser& user) : saved_(SaveThreadUser()) {
  InstallThreadUser(user.userID, user.groupIDList, user.egid);
}

ScopedActingUser::ScopedActingUser(uid_t userID, std::span<const gid_t> groups, gid_t egid)
    : saved_(SaveThreadUser()) {
  InstallThreadUser(userID, groups, egid);
}

ScopedActingUser::~ScopedActingUser() { RestoreThreadUser(saved_); }

bool containsGid(uint32_t gid, const uint32_t* gids, int numGrps) {
  if (numGrps <= 0) return false;
  return std::find(gids, gids + numGrps, gid) != gids + numGrps;
}

}  // namespace tyrn::fs
