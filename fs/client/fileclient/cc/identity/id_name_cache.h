// The process's caches from uid to user name and gid to group name, so that
// listings showing owners do not ask the databases for every entry. A name
// is served for 30 s after it was read, then read again. Any thread may
// call; one mutex guards both tables, never across a database lookup.
#pragma once

#include <cstdint>

namespace tyrn::fs {

inline constexpr int64_t kIdEntryLifetimeSeconds = 30;

// A new copy of the cached name of `id`, or null; an expired entry is
// dropped. `user` picks the user table, else the group table.
char* IdLookup(int id, bool user);
// Caches a copy of `name` unless a fresh entry for `id` exists.
void IdInsert(int id, const char* name, bool user);
// Whether the table exists: the first apiCommonGetUserName or
// apiCommonGetGroupName makes it.
bool IdTableExists(bool user);
void CreateIdTable(bool user);

}  // namespace tyrn::fs
