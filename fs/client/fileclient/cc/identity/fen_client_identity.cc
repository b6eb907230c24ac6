// FenClient's identity members: its own fields seen as a ClientIdentity.
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/identity/acting_user.h"
#include "fs/client/fileclient/cc/identity/api_common_user.h"
#include "fs/client/fileclient/cc/identity/client_identity.h"

namespace tyrn::fs {

ClientIdentity FenClient::identity() {
  return ClientIdentity({identityMtx_, clientUid, eclientUid, clientGid, clientEgid, clientGids,
                         isPrivilegedProcess, setSeperateAuditPath_, securityEnabled_,
                         PerformImpersonationCheck, ImpersonationEnabled, lastImpersonationCheck,
                         uidCache_, cidCache_, clusterName_});
}

int FenClient::AddCredentials(CredentialsMsg* creds, const char* userName, SetattrMsg* sattr) {
  return identity().AddCredentials(creds, userName, sattr);
}
int FenClient::InitCreds() { return identity().InitCreds(); }
int FenClient::UpdateCredentials() { return identity().UpdateCredentials(); }
int FenClient::AddCredsForUsername(const char* username, uint32_t* uid, uint32_t** gids,
                                   int* numGrps) {
  return identity().AddCredsForUsername(username, uid, gids, numGrps);
}
bool FenClient::IsPartOfGroup(uint32_t uid, uint32_t gid) {
  return identity().IsPartOfGroup(uid, gid);
}
void FenClient::enablePrivilegedProcessAccess(bool enable) { isPrivilegedProcess = enable; }
uid_t FenClient::defaultUid() { return identity().defaultUid(); }

void FenClient::SetThreadLocalUserInfo(uint32_t userID, const uint32_t* groupIDList, int num_groups,
                                       uint32_t egid) {
  SetThreadUserInfo(userID, groupIDList, num_groups, egid);
}

std::optional<ActingUser> FenClient::SaveThreadLocalUserInfo(uint32_t /*uid*/) {
  // The whole record, whoever is about to be installed: restoring only the
  // uid of a user that comes back would lose its groups and effective gid.
  return SaveThreadUser();
}

void FenClient::RestoreThreadLocalUserInfo(const std::optional<ActingUser>& saved) {
  RestoreThreadUser(saved);
}

void FenClient::SetThreadLocalDefaultUserInfo() { identity().SetThreadLocalDefaultUserInfo(); }
uint32_t FenClient::GetThreadLocalUserId() { return identity().GetThreadLocalUserId(); }
void FenClient::DecideImpersonation() { identity().DecideImpersonation(); }
void FenClient::CheckImpersonation(const char* userName) {
  identity().CheckImpersonation(userName);
}
bool FenClient::UserValidForOperation(uint32_t userID, const char* userName) {
  return identity().UserValidForOperation(userID, userName);
}

int apiCommonSetThreadUser(FenClient* client, ApiCommonUserInfo* userInfo) {
  return client->identity().SetThreadUser(userInfo);
}
ScopedApiCommonUser::ScopedApiCommonUser(FenClient* client, ApiCommonUserInfo* userInfo)
    : saved_(SaveThreadUser()), err_(apiCommonSetThreadUser(client, userInfo)) {}

ScopedApiCommonUser::~ScopedApiCommonUser() { RestoreThreadUser(saved_); }

int apiCommonGetUserInfo(FenClient* client, ApiCommonUserInfo* userInfo) {
  return client->identity().GetUserInfo(userInfo);
}

}  // namespace tyrn::fs
