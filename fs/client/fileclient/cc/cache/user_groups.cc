#include "fs/client/fileclient/cc/cache/user_groups.h"

#include <grp.h>
#include <pwd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>

#include "fs/common/check.h"
#include "fs/common/error_text.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_CLIENT_CC);

namespace tyrn::fs {

namespace {

constexpr size_t kLoadBufferSize = 1024;
// Group memberships may change between the query of their count and their
// reading; a few rounds settle it.
constexpr int kGroupListRounds = 4;

std::atomic<size_t> g_UserBufferSize{kLoadBufferSize};
std::atomic<size_t> g_GroupBufferSize{kLoadBufferSize};

void Raise(std::atomic<size_t>* remembered, size_t bytes) {
  size_t current = remembered->load(std::memory_order_relaxed);
  while (bytes > current &&
         !remembered->compare_exchange_weak(current, bytes, std::memory_order_relaxed)) {
  }
}

// Runs `lookup(buffer, length)`, a reentrant database call, doubling the
// buffer after each ERANGE while it stays within the limit. Returns the
// call's last result; `buf` keeps the record's strings.
template <class Lookup>
int WithGrowingBuffer(std::atomic<size_t>* remembered, std::vector<char>* buf, Lookup lookup) {
  size_t size = remembered->load(std::memory_order_relaxed);
  int rc;
  for (;;) {
    buf->resize(size);
    rc = lookup(buf->data(), size);
    if (rc != ERANGE || size * 2 > kLookupBufferLimit) break;
    size *= 2;
  }
  Raise(remembered, buf->size());
  return rc;
}

}  // namespace

int LookupGroupsOfUser(const char* name, gid_t primary, std::vector<gid_t>* gids) {
  int count = 1;
  gids->assign(1, 0);
  errno = 0;
  int found = getgrouplist(name, primary, gids->data(), &count);
  for (int round = 1; found < 0 && count > 0 && round < kGroupListRounds; round++) {
    gids->resize(count);
    found = getgrouplist(name, primary, gids->data(), &count);
  }
  if (found <= 0) {
    int err = errno != 0 ? errno : ENOENT;
    TRACE(Client, Err, "Failed to get group information for user %s, Error: %s", name,
          STRERROR(err));
    gids->clear();
    return err;
  }
  gids->resize(found);
  auto at = std::find(gids->begin(), gids->end(), primary);
  if (at == gids->end()) {
    gids->insert(gids->begin(), primary);
  } else {
    std::iter_swap(gids->begin(), at);
  }
  return 0;
}

namespace {

// The name of `id` that a reentrant by-id database call finds, or the id's
// decimal text: `lookup(entry, buffer, length, found)`.
template <class Entry, class Lookup>
char* NameById(std::atomic<size_t>* remembered, int id, char* Entry::*name, Lookup lookup) {
  Entry entry;
  Entry* found = nullptr;
  std::vector<char> buf;
  int rc = WithGrowingBuffer(remembered, &buf,
                             [&](char* b, size_t n) { return lookup(&entry, b, n, &found); });
  if (rc == 0 && found != nullptr) {
    char* copy = strdup(entry.*name);
    if (copy != nullptr) return copy;
  }
  char text[16];
  snprintf(text, sizeof(text), "%d", id);
  char* copy = strdup(text);
  // Callers rely on a name; an allocation this small failing is fatal.
  TYRN_CHECK(copy != nullptr);
  return copy;
}

// The id of the entry that a reentrant by-name database call finds: 0 with
// the id; EINVAL when there is none; else the call's error.
template <class Entry, class Id, class Lookup>
int IdByName(std::atomic<size_t>* remembered, Id Entry::*field, Id* id, Lookup lookup) {
  Entry entry;
  Entry* found = nullptr;
  std::vector<char> buf;
  int rc = WithGrowingBuffer(remembered, &buf,
                             [&](char* b, size_t n) { return lookup(&entry, b, n, &found); });
  if (rc != 0) return rc;
  if (found == nullptr) return EINVAL;
  *id = entry.*field;
  return 0;
}

}  // namespace

size_t UserBufferSize() { return g_UserBufferSize.load(std::memory_order_relaxed); }
size_t GroupBufferSize() { return g_GroupBufferSize.load(std::memory_order_relaxed); }
void RaiseUserBufferSize(size_t bytes) { Raise(&g_UserBufferSize, bytes); }
void RaiseGroupBufferSize(size_t bytes) { Raise(&g_GroupBufferSize, bytes); }

int LookupGroupsOfUid(uid_t uid, std::vector<gid_t>* gids) {
  gids->clear();
  passwd pw;
  passwd* found = nullptr;
  std::vector<char> buf;
  int rc = WithGrowingBuffer(&g_UserBufferSize, &buf,
                             [&](char* b, size_t n) { return getpwuid_r(uid, &pw, b, n, &found); });
  if (rc == ERANGE) return rc;
  if (rc != 0) {
    TRACE(Client, Err, "%s(%d): could not get userinfo for uid %u", STRERROR(rc), rc, uid);
    return rc;
  }
  if (found == nullptr) return ENOENT;
  return LookupGroupsOfUser(pw.pw_name, pw.pw_gid, gids);
}

char* GetUserName(int uid) {
  return NameById(&g_UserBufferSize, uid, &passwd::pw_name,
                  [uid](passwd* e, char* b, size_t n, passwd** found) {
                    return getpwuid_r(static_cast<uid_t>(uid), e, b, n, found);
                  });
}

char* GetGroupName(int gid) {
  return NameById(&g_GroupBufferSize, gid, &group::gr_name,
                  [gid](group* e, char* b, size_t n, group** found) {
                    return getgrgid_r(static_cast<gid_t>(gid), e, b, n, found);
                  });
}

int GetUid(const char* username, int* uid) {
  uid_t found = 0;
  int rc = IdByName(&g_UserBufferSize, &passwd::pw_uid, &found,
                    [username](passwd* e, char* b, size_t n, passwd** f) {
                      return getpwnam_r(username, e, b, n, f);
                    });
  if (rc == 0) {
    *uid = static_cast<int>(found);
  } else if (rc != ERANGE) {
    TRACE(Client, Err, "GetUid failed, could not get userinfo for user %s, error: %s(%lld)",
          username, STRERROR(rc), static_cast<long long>(rc));
  }
  return rc;
}

int FindGid(const char* groupname, gid_t* gid) {
  return IdByName(&g_GroupBufferSize, &group::gr_gid, gid,
                  [groupname](group* e, char* b, size_t n, group** f) {
                    return getgrnam_r(groupname, e, b, n, f);
                  });
}

int GetGid(const char* groupname, gid_t* gid) {
  int rc = FindGid(groupname, gid);
  if (rc != 0 && rc != ERANGE) {
    TRACE(Client, Err, "GetGid failed, could not get groupinfo for group %s, error: %s(%lld)",
          groupname, STRERROR(rc), static_cast<long long>(rc));
  }
  return rc;
}

}  // namespace tyrn::fs
