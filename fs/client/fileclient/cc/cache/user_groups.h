// Lookups in the local user and group databases (files, or whatever the
// system's name service reads). They block on the name service, so no
// caller holds a lock across them. Any thread may call them.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <vector>

namespace tyrn::fs {

// The buffer that each kind of lookup starts with: the largest one that a
// lookup of that kind needed so far, 1024 bytes at load. It only grows, so
// that a large database entry does not cost repeated growth.
size_t UserBufferSize();
size_t GroupBufferSize();
void RaiseUserBufferSize(size_t bytes);
void RaiseGroupBufferSize(size_t bytes);

// A lookup buffer grows by doubling while it stays within this many bytes;
// the largest buffer tried is therefore 2 MiB.
inline constexpr size_t kLookupBufferLimit = 0x3FFFFF;

// The groups of `uid` with its primary group first, followed by the groups
// that list the user as a member. 0 with the list; ENOENT when the uid is
// unknown; ERANGE when its entry passes the buffer limit; else the error of
// the lookup, traced.
int LookupGroupsOfUid(uid_t uid, std::vector<gid_t>* gids);
// The groups of user `name` whose primary group is `primary`, primary
// first. 0 with the list; else the error, traced.
int LookupGroupsOfUser(const char* name, gid_t primary, std::vector<gid_t>* gids);

// The name of a uid or gid in the databases: a new array that the caller
// releases with free(); never null. An id that the database does not know,
// or whose entry passes the buffer limit, gives its decimal text.
char* GetUserName(int uid);
char* GetGroupName(int gid);

// The uid of user `username`. 0 with the uid; EINVAL when there is no such
// user; ERANGE when its entry passes the buffer limit; else the error of the
// lookup. EINVAL and other errors are traced; `uid` is left alone on
// failure.
int GetUid(const char* username, int* uid);

// The gid of group `groupname`. 0 with the gid; EINVAL when there is no such
// group; ERANGE when its entry passes the buffer limit; else the error of the
// lookup. EINVAL and other errors are traced; `gid` is left alone on
// failure.
int GetGid(const char* groupname, gid_t* gid);
// GetGid without the trace, for callers to whom a missing group is normal.
int FindGid(const char* groupname, gid_t* gid);

}  // namespace tyrn::fs
