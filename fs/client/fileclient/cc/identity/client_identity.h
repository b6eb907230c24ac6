// The identity operations of one client, over that client's own fields: its
// default user (from the process, or from the cluster's ticket), the
// credentials of its requests, and its impersonation policy. FenClient's
// identity members run on a ClientIdentity made over its fields; a test can
// make one over fields of its own, without a client.
//
// The default user is written under `identityMtx` (writer) and read under it
// (reader), so that a ticket refresh never shows a reader a half-written
// group list. Each thread's acting user is its own and needs no lock.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "fs/common/mutex.h"

namespace tyrn::fs {

class ApiCommonUserInfo;
class CidCache;
class CredentialsMsg;
class SetattrMsg;
class UidCache;

class ClientIdentity {
 public:
  struct Fields {
    SharedMutex& identityMtx;
    uid_t& clientUid;
    uid_t& eclientUid;
    gid_t& clientGid;
    gid_t& clientEgid;
    std::vector<gid_t>& clientGids;
    std::atomic<bool>& isPrivilegedProcess;
    const bool& setSeperateAuditPath;
    const bool& securityEnabled;
    std::atomic<bool>& PerformImpersonationCheck;
    std::atomic<bool>& ImpersonationEnabled;
    std::atomic<int64_t>& lastImpersonationCheck;
    UidCache& uidCache;
    CidCache& cidCache;
    const std::string& clusterName;
  };

  explicit ClientIdentity(const Fields& f) : f_(f) {}

  // As the FenClient members of the same names (client/fen_client.h).
  int InitCreds();
  int UpdateCredentials();
  int AddCredentials(CredentialsMsg* c, const char* userNameIn, SetattrMsg* sattr);
  int AddCredsForUsername(const char* username, uint32_t* uid, uint32_t** gids, int* numGrps);
  bool IsPartOfGroup(uint32_t uid, uint32_t gid);
  uid_t defaultUid();
  void SetThreadLocalDefaultUserInfo();
  uint32_t GetThreadLocalUserId();
  void DecideImpersonation();
  void CheckImpersonation(const char* userName);
  bool UserValidForOperation(uint32_t userID, const char* userName);
  // apiCommonSetThreadUser and apiCommonGetUserInfo.
  int SetThreadUser(ApiCommonUserInfo* userInfo);
  int GetUserInfo(ApiCommonUserInfo* userInfo);

 private:
  Fields f_;
};

}  // namespace tyrn::fs
