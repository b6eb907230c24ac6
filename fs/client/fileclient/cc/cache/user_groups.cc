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

// The name that a reentrant by-id lookup found in `buf`, or the id's text.
template <class Entry>
char* NameOrNumber(int rc, const Entry* found, const char* name, int id) {
  if (rc == 0 && found != nullptr && name != nullptr) {
    char* copy = strdup(name);
    if (copy != nullptr) return copy;
  }
  char text[16];
  snprintf(text, sizeof(text), "%d", id);
  char* copy = strdup(text);
  // Callers may rely on a name; an allocation this small failing is fatal.
  TYRN_CHECK(copy != nullptr);
  return copy;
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
  passwd pw;
  passwd* found = nullptr;
  std::vector<char> buf;
  int rc = WithGrowingBuffer(&g_UserBufferSize, &buf, [&](char* b, size_t n) {
    return getpwuid_r(static_cast<uid_t>(uid), &pw, b, n, &found);
  });
  return NameOrNumber(rc, found, found != nullptr ? pw.pw_name : nullptr, uid);
}

char* GetGroupName(int gid) {
  group gr;
  group* found = nullptr;
  std::vector<char> buf;
  int rc = WithGrowingBuffer(&g_GroupBufferSize, &buf, [&](char* b, size_t n) {
    return getgrgid_r(static_cast<gid_t>(gid), &gr, b, n, &found);
  });
  return NameOrNumber(rc, found, found != nullptr ? gr.gr_name : nullptr, gid);
}

int GetUid(const char* username, int* uid) {
  passwd pw;
  passwd* found = nullptr;
  std::vector<char> buf;
  int rc = WithGrowingBuffer(&g_UserBufferSize, &buf, [&](char* b, size_t n) {
    return getpwnam_r(username, &pw, b, n, &found);
  });
  if (rc == 0 && found == nullptr) rc = EINVAL;
  if (rc == 0) {
    *uid = static_cast<int>(pw.pw_uid);
  } else if (rc != ERANGE) {
    TRACE(Client, Err, "GetUid failed, could not get userinfo for user %s, error: %s(%lld)",
          username, STRERROR(rc), static_cast<long long>(rc));
  }
  return rc;
}

int FindGid(const char* groupname, gid_t* gid) {
  group gr;
  group* found = nullptr;
  std::vector<char> buf;
  int rc = WithGrowingBuffer(&g_GroupBufferSize, &buf, [&](char* b, size_t n) {
    return getgrnam_r(groupname, &gr, b, n, &found);
  });
  if (rc != 0) return rc;
  if (found == nullptr) return EINVAL;
  *gid = gr.gr_gid;
  return 0;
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
