// The registry of cluster clients handed to C callers. Each clusters-file
// entry caches one shared client; every client handed out is on the process
// list (in the order of first hand-out) with a count of the handles that
// hold it. Counts, marks and the list change only under clientInitMutex.
//
// While the stale-client cleaner runs, a client whose count fell to 0 is
// marked: its entry no longer hands it out, it loses its hard mount after
// 30 idle minutes and is destroyed after 60. The cleaner and
// RemoveAndPurgeClient clear the entry's cache under the same lock as they
// take a client off the list, and an entry hands out its client under that
// lock, so no caller can get a client that is being destroyed.
//
// Lock order: fenClientCreateMutex, then clientInitMutex.
#pragma once

#include <cstdint>

namespace tyrn::fs {

class FenClient;
struct FCClusterConfEntry;

// The client of an entry with one more reference: the cached one unless it
// is marked, else a new one that the entry then caches. `newInstance` makes
// a client of its own that the entry does not cache. Null (with *retErr
// from the client's start when given) when none can be made.
FenClient* GetClient(FCClusterConfEntry* cce, bool newInstance, int* retErr);
// Puts a client on the process list once: 0, or -1 for null.
int AddClient(FenClient* client);
// Takes a client off the list and destroys it: 0, or -1 for null.
int RemoveAndPurgeClient(FenClient* client);
// Takes one more reference of a client already handed out.
void RetainClient(FenClient* client);
// Gives back one reference; the last one marks the client disconnected as
// of now.
void ReleaseClient(FenClient* client);
// The client of a named cluster: *retErr 22 for no name or an unexplained
// failure, 2 for an unknown cluster, else the start's error.
FenClient* GetFenClient(const char* clusterName, int* retErr);

// The cleaner thread's body; never returns.
void CleanupStaleClients(void* arg);
// One pass of the cleaner at `nowMillis` (epoch milliseconds); returns the
// number of clients destroyed.
int CleanStaleClientsPass(uint64_t nowMillis);

inline constexpr uint64_t kHardMountIdleMillis = 30 * 60 * 1000;
inline constexpr uint64_t kDestroyIdleMillis = 60 * 60 * 1000;

}  // namespace tyrn::fs
