// The default user of a client and the credentials of its requests.
#include <grp.h>
#include <pthread.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <vector>

#include "fs/client/fileclient/cc/cache/cid_cache.h"
#include "fs/client/fileclient/cc/cache/uid_cache.h"
#include "fs/client/fileclient/cc/cache/user_groups.h"
#include "fs/client/fileclient/cc/identity/acting_user.h"
#include "fs/client/fileclient/cc/identity/client_identity.h"
#include "fs/client/fileclient/cc/identity/identity_settings.h"
#include "fs/common/error_text.h"
#include "fs/common/security/security.h"
#include "fs/common/trace/trace.h"
#include "fs/proto/common.pb.h"
#include "fs/proto/security.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_CLIENT_CC);

namespace tyrn::fs {

namespace {

std::atomic<bool> g_resolveUserAtServer{false};

// The local database's answer for a named user.
int ResolveLocalUser(const char* username, uint32_t* uid, std::vector<gid_t>* gids) {
  TRACE(Client, Debug, "AddCredsForUserName: entered with user name %s", username);
  passwd pw;
  passwd* found = nullptr;
  std::vector<char> buf(UserBufferSize());
  int rc = getpwnam_r(username, &pw, buf.data(), buf.size(), &found);
  if (rc != 0 || found == nullptr) {
    TRACE(Client, Err, "GetUid failed, could not get userinfo for user %s, error %lld", username,
          static_cast<long long>(rc));
    return -1;
  }
  TRACE(Client, Debug, "AddCredsForUserName: Setting user %s ID as %lld in credentials", username,
        static_cast<long long>(pw.pw_uid));
  if (LookupGroupsOfUser(username, pw.pw_gid, gids) != 0) return -1;
  *uid = pw.pw_uid;
  return 0;
}

}  // namespace

void SetResolveUserAtServer(bool on) { g_resolveUserAtServer.store(on); }
bool ResolveUserAtServer() { return g_resolveUserAtServer.load(); }

void PutEgidFirst(gid_t egid, std::vector<gid_t>* gids) {
  bool found = false;
  for (size_t i = 0; i < gids->size(); i++) {
    TRACE(Client, Debug, "Added gid %lld", static_cast<long long>((*gids)[i]));
    if ((*gids)[i] != egid) continue;
    TRACE(Client, Debug, "effective gid %lld found in the group list",
          static_cast<long long>(egid));
    if (i > 0) {
      (*gids)[i] = (*gids)[0];
      (*gids)[0] = egid;
      TRACE(Client, Debug, "effective gid moved to top from index %d", static_cast<int>(i));
    }
    found = true;
  }
  if (found) return;
  TRACE(Client, Debug, "effective gid not found - adding");
  if (gids->empty()) {
    gids->push_back(egid);
  } else {
    gids->push_back((*gids)[0]);
    (*gids)[0] = egid;
  }
}

int ClientIdentity::InitCreds() {
  int rc = 0;
  std::vector<gid_t> groups;
  int count = getgroups(0, nullptr);
  if (count >= 0) {
    TRACE(Client, Debug, "InitCreds: number of groups = %lld", static_cast<long long>(count));
    // One more entry: room for the effective gid.
    groups.resize(static_cast<size_t>(count) + 1);
    count = getgroups(count, groups.data());
  }
  if (count < 0) {
    int err = errno;
    TRACE(Client, Err, "Failed to get group information %s(%lld)", STRERROR(err),
          static_cast<long long>(err));
    rc = -1;
    count = 0;
  }
  groups.resize(static_cast<size_t>(count));
  gid_t egid = getegid();
  PutEgidFirst(egid, &groups);

  WriterLock lock(&f_.identityMtx);
  f_.clientUid = getuid();
  f_.clientGid = getgid();
  f_.eclientUid = geteuid();
  f_.clientEgid = egid;
  f_.clientGids = std::move(groups);
  TRACE(Client, Debug, "InitCreds: default user ID = %llu",
        static_cast<unsigned long long>(f_.clientUid));
  return rc;
}

int ClientIdentity::UpdateCredentials() {
  TicketAndKey ticket;
  int err = Security::GetSecurityInstance()->GetTicketAndKeyForCluster(
      ServerKey, f_.clusterName.c_str(), &ticket);
  if (err != 0) {
    TRACE(Client, Err, "Failed to get ticket Info error %d", err);
    return err;
  }
  // A ticket must name its user: one without would make every request of
  // the client go out as uid 0.
  if (!ticket.has_usercreds() || !ticket.usercreds().has_uid()) {
    TRACE(Client, Err, "Ticket of cluster %s carries no user credentials", f_.clusterName.c_str());
    return kErrInvalidTicket;
  }
  const CredentialsMsg& creds = ticket.usercreds();
  WriterLock lock(&f_.identityMtx);
  if (creds.gids_size() > 0) {
    f_.clientGid = f_.clientEgid = creds.gids(0);
    f_.clientGids.assign(creds.gids().begin(), creds.gids().end());
  } else {
    TRACE(Client, Err, "Failed to get groups info.");
  }
  f_.clientUid = f_.eclientUid = creds.uid();
  TRACE(Client, Debug, "Default uid set to secure uid = %llu",
        static_cast<unsigned long long>(f_.clientUid));
  return 0;
}

uid_t ClientIdentity::defaultUid() {
  ReaderLock lock(&f_.identityMtx);
  return f_.clientUid;
}

int ClientIdentity::AddCredentials(CredentialsMsg* c, const char* userNameIn, SetattrMsg* sattr) {
  c->Clear();
  if (f_.setSeperateAuditPath) c->set_loginseperateauditpath(true);
  c->set_isprivilegedprocess(f_.isPrivilegedProcess);

  if (userNameIn != nullptr) {
    uint32_t uid = 0;
    uint32_t* gids = nullptr;
    int numGrps = 0;
    if (AddCredsForUsername(userNameIn, &uid, &gids, &numGrps) != 0) return EINVAL;
    c->set_uid(uid);
    for (int i = 0; i < numGrps; i++) c->add_gids(gids[i]);
    if (sattr != nullptr) {
      sattr->set_uid(uid);
      if (numGrps > 0) sattr->set_gid(gids[0]);
    }
    delete[] gids;
    return 0;
  }

  currentUserInfo* rec = ThreadUserInfo();
  {
    ReaderLock lock(&f_.identityMtx);
    if (rec == nullptr || rec->userID == f_.clientUid) {
      c->set_uid(f_.clientUid);
      for (gid_t g : f_.clientGids) c->add_gids(g);
      if (sattr != nullptr) {
        sattr->set_uid(f_.clientUid);
        // The real gid, not the effective one that heads the list.
        sattr->set_gid(f_.clientGid);
      }
      return 0;
    }
  }

  // The thread's own user; its groups may cost a database lookup, made
  // without the identity lock.
  TRACE(Client, Debug,
        "AddCredentials: Setting user ID as %lld in credentials from thread storage at %p in "
        "thread %lld",
        static_cast<long long>(rec->userID), static_cast<void*>(rec),
        static_cast<long long>(pthread_self()));
  c->set_uid(rec->userID);
  if (rec->num_groups == 0) {
    int count = f_.uidCache.getGroups(rec->userID, &rec->groupIDList);
    if (count == 0) {
      // A uid without a database entry (containers, mounts shared across
      // machines) still acts with the gid its request came with.
      if (rec->egid == kNoEgid) {
        TRACE(Client, Err, "Could not retrieve group information for uid %lld",
              static_cast<long long>(rec->userID));
        return EINVAL;
      }
      TRACE(Client, Debug,
            "Could not retrieve group information for uid %lld, acting with gid %lld only",
            static_cast<long long>(rec->userID), static_cast<long long>(rec->egid));
    }
    if (rec->egid != kNoEgid && !containsGid(rec->egid, rec->groupIDList.data(), count)) {
      rec->groupIDList.resize(static_cast<size_t>(count));
      rec->groupIDList.push_back(rec->egid);
      count++;
    }
    rec->num_groups = count;
  }
  for (int i = 0; i < rec->num_groups; i++) c->add_gids(rec->groupIDList[i]);
  if (sattr != nullptr) {
    sattr->set_uid(rec->userID);
    if (rec->egid != kNoEgid) {
      sattr->set_gid(rec->egid);
    } else if (rec->num_groups > 0) {
      sattr->set_gid(rec->groupIDList[0]);
    }
  }
  return 0;
}

int ClientIdentity::AddCredsForUsername(const char* username, uint32_t* uid, uint32_t** gids,
                                        int* numGrps) {
  if (username == nullptr) {
    ReaderLock lock(&f_.identityMtx);
    auto* copy = new uint32_t[f_.clientGids.size()];
    std::copy(f_.clientGids.begin(), f_.clientGids.end(), copy);
    *uid = f_.clientUid;
    *gids = copy;
    *numGrps = static_cast<int>(f_.clientGids.size());
    return 0;
  }
  if (ResolveUserAtServer()) {
    return f_.cidCache.GetUserInfoFromQARN(username, uid, gids, numGrps) == 0 ? 0 : -1;
  }
  std::vector<gid_t> groups;
  if (ResolveLocalUser(username, uid, &groups) != 0) return -1;
  auto* copy = new uint32_t[groups.size()];
  std::copy(groups.begin(), groups.end(), copy);
  *gids = copy;
  *numGrps = static_cast<int>(groups.size());
  return 0;
}

bool ClientIdentity::IsPartOfGroup(uint32_t uid, uint32_t gid) {
  std::vector<gid_t> groups;
  int count = f_.uidCache.getGroups(uid, &groups);
  return containsGid(gid, groups.data(), count);
}

}  // namespace tyrn::fs
