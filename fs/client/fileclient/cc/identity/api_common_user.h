// The caller identity that the Java and the HBase-style front ends hand to
// the engine, and the entry points that install a caller as the thread's
// acting user or report the ids its requests would carry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/identity/acting_user.h"

namespace tyrn::fs {

class FenClient;

// A caller: marked impersonated when it acts as another user than the
// process. The engine reads it within one call; implementations live with
// their front end.
class ApiCommonUserInfo {
 public:
  virtual ~ApiCommonUserInfo() = default;
  virtual bool isImpersonatedUser() = 0;
  virtual uint32_t getUserID() = 0;
  virtual void setUserID(uint32_t uid) = 0;
  // May be null. An adapter may learn the count only once the list is
  // fetched, so callers ask for the list first.
  virtual uint32_t* getGroupIDList() = 0;
  virtual uint32_t getNumGroupIDs() = 0;
  // Stores a copy of `list`: 0, or -1 when it cannot.
  virtual int setGroupIDList(const uint32_t* list, uint32_t count) = 0;
  // May be null.
  virtual const char* getUserName() = 0;
};

// A caller held in plain memory, as the HBase-style connection keeps it.
class TyrnCUserInfo final : public ApiCommonUserInfo {
 public:
  TyrnCUserInfo() = default;
  TyrnCUserInfo(std::string name, uint32_t uid, std::vector<uint32_t> gids, bool impersonated)
      : userName(std::move(name)),
        uid(uid),
        gids(std::move(gids)),
        impersonatedUser(impersonated) {}

  bool isImpersonatedUser() override { return impersonatedUser; }
  uint32_t getUserID() override { return uid; }
  void setUserID(uint32_t id) override { uid = id; }
  uint32_t* getGroupIDList() override { return gids.empty() ? nullptr : gids.data(); }
  uint32_t getNumGroupIDs() override { return static_cast<uint32_t>(gids.size()); }
  int setGroupIDList(const uint32_t* list, uint32_t count) override {
    gids.assign(list, list + count);
    return 0;
  }
  const char* getUserName() override { return userName.empty() ? nullptr : userName.c_str(); }

  std::string userName;
  uint32_t uid = 0;
  std::vector<uint32_t> gids;
  bool impersonatedUser = false;
};

// Installs the caller as the thread's acting user: an impersonated caller
// when the client allows it, else the client's own user. 0, or -13 when the
// client's proxy check refuses the caller (the acting user is then
// unchanged).
int apiCommonSetThreadUser(FenClient* client, ApiCommonUserInfo* userInfo);

// apiCommonSetThreadUser for the life of a scope: the former acting user is
// put back, whole, at its end. err() is the install's result; on failure
// the former user stays. Made and destroyed on one thread.
class ScopedApiCommonUser {
 public:
  ScopedApiCommonUser(FenClient* client, ApiCommonUserInfo* userInfo);
  ~ScopedApiCommonUser();
  ScopedApiCommonUser(const ScopedApiCommonUser&) = delete;
  ScopedApiCommonUser& operator=(const ScopedApiCommonUser&) = delete;
  int err() const { return err_; }

 private:
  std::optional<ActingUser> saved_;
  int err_;
};
// Fills the caller with the uid and groups its requests would carry. 0; -1
// when it has no name; the error of FenClient::AddCredentials; or that of
// setGroupIDList.
int apiCommonGetUserInfo(FenClient* client, ApiCommonUserInfo* userInfo);
// Names of ids, cached for 30 s: new arrays that the caller releases with
// free(); an unknown id gives its decimal text.
char* apiCommonGetUserName(int uid);
char* apiCommonGetGroupName(int gid);
// Kept for callers of an older interface: do nothing.
int apiCommonInitSpoofedUser(const char* spoofedUserName, int spoofedUid,
                             const char* spoofedGroupName, int spoofedGid);
void apiCommonCleanupSpoofedUser();

}  // namespace tyrn::fs
