// The impersonation policy of each client.
#include "fs/client/fileclient/cc/identity/impersonation.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "fs/client/fileclient/cc/cache/user_groups.h"
#include "fs/client/fileclient/cc/identity/acting_user.h"
#include "fs/client/fileclient/cc/identity/client_identity.h"
#include "fs/common/clock.h"
#include "fs/common/env_setting.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_CLIENT_CC);

namespace tyrn::fs {

namespace {

constexpr mode_t kProxyDirMode = 0755;

// Octal permission bits laid out so that "%04x" prints their digits.
unsigned OctalDigitsAsHex(mode_t mode) {
  return ((mode & 0700) << 2) | ((mode & 070) << 1) | (mode & 07);
}

// Runs the proxy check with the name of `uid`.
void CheckAs(ClientIdentity* client, uid_t uid) {
  char* name = GetUserName(static_cast<int>(uid));
  client->CheckImpersonation(name);
  free(name);
}

}  // namespace

std::string ProxyDirectory() {
  const char* home = EnvSetting("TYRN_HOME");
  std::string dir = home != nullptr ? home : "/opt/tyrn/";
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir + "conf/proxy";
}

bool ProxyDirectoryAllows(const std::string& dir, const char* userName) {
  const char* path = dir.c_str();
  struct stat st;
  if (lstat(path, &st) != 0) {
    TRACE(Client, Debug, "CheckImpersonation: Unable to stat the directory %s, errno %d", path,
          errno);
    return false;
  }
  if (st.st_uid != 0) {
    TRACE(Client, Err, "CheckImpersonation: The directory %s is not owned by root", path);
    return false;
  }
  if (S_ISLNK(st.st_mode)) {
    TRACE(Client, Err, "CheckImpersonation: The directory %s is invalid, it is a symbolic link",
          path);
    return false;
  }
  if ((st.st_mode & 0777) != kProxyDirMode) {
    TRACE(Client, Err,
          "CheckImpersonation: The permissions for directory %s are not valid; permissions are "
          "%04x but should be %04x",
          path, OctalDigitsAsHex(st.st_mode), OctalDigitsAsHex(kProxyDirMode));
    return false;
  }
  if (access(path, R_OK | X_OK) != 0) {
    TRACE(Client, Debug, "CheckImpersonation: Access to %s is not allowed for this user, rc = %lld",
          path, static_cast<long long>(errno));
    return false;
  }
  TRACE(Client, Debug, "CheckImpersonation: Access to %s is allowed for this user", path);
  if (userName == nullptr) return false;
  std::string entry = dir + "/" + userName;
  if (lstat(entry.c_str(), &st) != 0) {
    TRACE(Client, Debug, "CheckImpersonation: Unable to stat the file %s. errno %d", entry.c_str(),
          errno);
    return false;
  }
  if (S_ISLNK(st.st_mode)) {
    TRACE(Client, Err, "CheckImpersonation: The file %s is invalid, it is a symbolic link",
          entry.c_str());
    return false;
  }
  return true;
}

void ClientIdentity::DecideImpersonation() {
  if (f_.securityEnabled) {
    f_.ImpersonationEnabled = true;
    f_.PerformImpersonationCheck = false;
    return;
  }
  f_.PerformImpersonationCheck = true;
  CheckAs(this, getuid());
}

void ClientIdentity::CheckImpersonation(const char* userName) {
  const char* value = EnvSetting(kImpersonationEnv);
  if (value == nullptr) {
    TRACE(Client, Debug,
          "CheckImpersonation: Impersonation is disabled; all attempts at impersonation will use "
          "the process user");
    f_.PerformImpersonationCheck = false;
    f_.ImpersonationEnabled = false;
    return;
  }
  TRACE(Client, Debug, "CheckImpersonation: environment variable %s=%s", kImpersonationEnv, value);
  f_.lastImpersonationCheck = Clock::Get()->NowSeconds();
  bool allowed = ProxyDirectoryAllows(ProxyDirectory(), userName);
  f_.ImpersonationEnabled = allowed;
  if (!allowed) TRACE(Client, Debug, "Impersonation not allowed for this process");
}

bool ClientIdentity::UserValidForOperation(uint32_t userID, const char* userName) {
  if (!f_.PerformImpersonationCheck) {
    TRACE(Client, Debug, "UserValidForOperation: Impersonation check not required");
    return true;
  }
  uid_t self = defaultUid();
  if (userID == self) {
    TRACE(Client, Debug,
          "UserValidForOperation: userID passed, %u, is the same as default userID %u; "
          "impersonation not in effect",
          self, self);
    return true;
  }
  if (userName == nullptr) {
    TRACE(Client, Err,
          "User %d is attempting to impersonate user %u but no user name was found for user ID %u",
          static_cast<int>(self), userID, userID);
    return false;
  }
  if (Clock::Get()->NowSeconds() - f_.lastImpersonationCheck.load() >
      kImpersonationRecheckSeconds) {
    CheckAs(this, self);
  }
  if (f_.ImpersonationEnabled) return true;
  TRACE(Client, Err,
        "User %d is attempting to impersonate user %d but impersonation is not enabled for %u.  "
        "Check your configuration to ensure that impersonation is enabled for %u",
        static_cast<int>(self), static_cast<int>(userID), self, self);
  return false;
}

}  // namespace tyrn::fs
