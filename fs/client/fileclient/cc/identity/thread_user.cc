// The acting user of a thread as a client sees it.
#include "fs/client/fileclient/cc/identity/acting_user.h"
#include "fs/client/fileclient/cc/identity/client_identity.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_CLIENT_CC);

namespace tyrn::fs {

void SetThreadUserInfo(uint32_t userID, const uint32_t* groupIDList, int num_groups,
                       uint32_t egid) {
  std::span<const gid_t> groups;
  if (groupIDList != nullptr && num_groups > 0) {
    groups = {groupIDList, static_cast<size_t>(num_groups)};
  }
  currentUserInfo* rec = InstallThreadUser(userID, groups, egid);
  TRACE(Client, Debug, "SetThreadLocalUserInfo: set user ID to %lld in thread memory at %p",
        static_cast<long long>(userID), static_cast<void*>(rec));
}

void ClientIdentity::SetThreadLocalDefaultUserInfo() {
  ReaderLock lock(&f_.identityMtx);
  TRACE(Client, Debug, "SetThreadLocalDefaultUserInfo: setting default user ID of %lld",
        static_cast<long long>(f_.clientUid));
  InstallThreadUser(f_.clientUid, f_.clientGids, kNoEgid);
}

uint32_t ClientIdentity::GetThreadLocalUserId() {
  const currentUserInfo* rec = ThreadUserInfo();
  return rec != nullptr ? rec->userID : defaultUid();
}

}  // namespace tyrn::fs
