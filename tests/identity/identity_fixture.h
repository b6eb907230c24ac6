// The identity of one client without the client: its fields, a uid cache
// whose database is a fixed table, and the operations over them.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/cache/cid_cache.h"
#include "fs/client/fileclient/cc/cache/uid_cache.h"
#include "fs/client/fileclient/cc/identity/acting_user.h"
#include "fs/client/fileclient/cc/identity/client_identity.h"

namespace tyrn::fs {

// Users that the fixture's uid cache knows: uid, then its groups.
inline int TestGroups(uid_t uid, std::vector<gid_t>* gids) {
  switch (uid) {
    case 1001:
      *gids = {1001, 1002};
      return 0;
    case 2001:
      *gids = {2001, 2002, 2003};
      return 0;
    case 3001:
      *gids = {3001};
      return 0;
    default:
      return ENOENT;
  }
}

struct TestIdentity {
  explicit TestIdentity(const char* cluster = "plain", bool secure = false)
      : securityEnabled(secure), clusterName(cluster), cidCache(cluster) {}

  ClientIdentity ops() {
    return ClientIdentity({identityMtx, clientUid, eclientUid, clientGid, clientEgid, clientGids,
                           isPrivilegedProcess, setSeperateAuditPath, securityEnabled,
                           PerformImpersonationCheck, ImpersonationEnabled, lastImpersonationCheck,
                           uidCache, cidCache, clusterName});
  }

  SharedMutex identityMtx;
  uid_t clientUid = 500;
  uid_t eclientUid = 500;
  gid_t clientGid = 500;
  gid_t clientEgid = 501;
  std::vector<gid_t> clientGids{501, 500};
  std::atomic<bool> isPrivilegedProcess{false};
  bool setSeperateAuditPath = false;
  bool securityEnabled;
  std::atomic<bool> PerformImpersonationCheck{false};
  std::atomic<bool> ImpersonationEnabled{false};
  std::atomic<int64_t> lastImpersonationCheck{0};
  std::string clusterName;
  UidCache uidCache{TestGroups};
  CidCache cidCache;
};

// Leaves the calling thread without an acting user at the end of a test.
struct NoActingUserAfter {
  ~NoActingUserAfter() { RestoreThreadUser(std::nullopt); }
};

}  // namespace tyrn::fs
