// System V shared-memory segments for statistics blocks: the client's
// private statistics block and the FUSE statistics segment that monitoring
// tools open by key. Every function prints its failure to standard output
// and keeps no state.
#pragma once

#include <sys/types.h>

namespace tyrn::fs {

class Stats {
 public:
  // Creates, or opens, the segment of `key` (mode 0666) and attaches it. A
  // segment of the key that cannot be opened with `size` (one left by an
  // earlier process) is removed and the segment made anew. Null on failure.
  static void* CreateShm(int key, int size);
  // Attaches the existing segment `shmid`; null on failure.
  static void* AttachShm(int shmid);
  // Attaches the existing segment of `key`; null when there is none or it
  // cannot be attached.
  static void* AttachShm(int key, int size);
  // Creates and attaches a private segment that disappears once the last
  // process detaches it (at the latest when the process ends), and reports
  // its id in `shmid`. Null on failure.
  static void* CreateAnonymousShm(int size, int* shmid);
  // Opens or creates the segment of `key`, then gives it the owner
  // `username` and the group `groupname` (each when not null) and the mode
  // `mode` (when not 0). Returns 0 or an error number.
  static int ShmChangePerms(int key, unsigned long size, unsigned int mode, const char* username,
                            const char* groupname);
};

}  // namespace tyrn::fs
