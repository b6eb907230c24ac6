#include "fs/client/fileclient/cc/identity/api_common_user.h"

#include <cstdlib>

#include "fs/client/fileclient/cc/cache/user_groups.h"
#include "fs/client/fileclient/cc/identity/acting_user.h"
#include "fs/client/fileclient/cc/identity/client_identity.h"
#include "fs/client/fileclient/cc/identity/id_name_cache.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/security.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_API_COMMON_CC);

namespace tyrn::fs {

namespace {

constexpr int kNotAuthorized = -13;

// The cached name of an id, else the database's, which is then cached.
char* CachedName(int id, bool user) {
  if (!IdTableExists(user)) CreateIdTable(user);
  char* name = IdLookup(id, user);
  if (name != nullptr) return name;
  name = user ? GetUserName(id) : GetGroupName(id);
  IdInsert(id, name, user);
  if (user) {
    TRACE(ApiCommon, Debug, "GetUserName: Inserting to uid-table %s, %lld", name,
          static_cast<long long>(id));
  } else {
    TRACE(ApiCommon, Debug, "GetGroupName: Inserting to gid-table %s, %lld", name,
          static_cast<long long>(id));
  }
  return name;
}

// The name of a user about to be checked: from the cache once it exists.
char* NameForCheck(uint32_t uid) {
  int id = static_cast<int>(uid);
  if (!IdTableExists(true)) return GetUserName(id);
  char* name = IdLookup(id, true);
  if (name != nullptr) return name;
  name = GetUserName(id);
  IdInsert(id, name, true);
  return name;
}

}  // namespace

int ClientIdentity::SetThreadUser(ApiCommonUserInfo* userInfo) {
  TRACE(ApiCommon, Debug,
        "ApiCommonSetThreadUser: Obtaining the object info for UserInfo object %p",
        static_cast<void*>(userInfo));
  if (userInfo != nullptr && userInfo->isImpersonatedUser()) {
    uint32_t uid = userInfo->getUserID();
    if (!f_.ImpersonationEnabled) {
      TRACE(ApiCommon, Debug,
            "ApiCommonSetThreadUser: Setting to default user because impersonation is not "
            "enabled");
    } else {
      if (f_.PerformImpersonationCheck) {
        char* name = NameForCheck(uid);
        bool valid = UserValidForOperation(uid, name);
        free(name);
        if (!valid) {
          TRACE(ApiCommon, Err,
                "ApiCommonSetThreadUser: User %u is not authorized to perform this operation, "
                "check the impersonation configuration",
                uid);
          return kNotAuthorized;
        }
      } else if (f_.securityEnabled) {
        TRACE(ApiCommon, Debug, "ApiCommonSetThreadUser: userID set to %u", uid);
      }
      const uint32_t* list = userInfo->getGroupIDList();
      uint32_t count = userInfo->getNumGroupIDs();
      SetThreadUserInfo(uid, list, static_cast<int>(count), kNoEgid);
      return 0;
    }
  }
  SetThreadLocalDefaultUserInfo();
  return 0;
}

int ClientIdentity::GetUserInfo(ApiCommonUserInfo* userInfo) {
  TRACE(ApiCommon, Debug, "GetUserInfo: Getting info for object %p\n",
        static_cast<void*>(userInfo));
  const char* name = userInfo->getUserName();
  if (name == nullptr) {
    TRACE(ApiCommon, Err,
          "ApiCommonGetUserInfo: Unable to get the value of userName field of TyrnUserInfo object");
    return -1;
  }
  TRACE(ApiCommon, Debug, "GetUserInfo: Getting user info for user %s", name);
  CredentialsMsg creds;
  int err = AddCredentials(&creds, userInfo->isImpersonatedUser() ? name : nullptr, nullptr);
  if (err != 0) return err;
  int rc = 0;
  if (creds.gids_size() > 0) {
    rc = userInfo->setGroupIDList(creds.gids().data(), static_cast<uint32_t>(creds.gids_size()));
  }
  userInfo->setUserID(creds.uid());
  return rc;
}

char* apiCommonGetUserName(int uid) { return CachedName(uid, true); }
char* apiCommonGetGroupName(int gid) { return CachedName(gid, false); }

int apiCommonInitSpoofedUser(const char*, int, const char*, int) { return 0; }
void apiCommonCleanupSpoofedUser() {}

}  // namespace tyrn::fs
