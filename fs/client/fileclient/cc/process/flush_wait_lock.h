// The process's flush-wait locks: 97 mutex and condition pairs shared by
// every inode of every client. An inode's pair guards all of its
// write-behind state (or, for a table, its put buffers); distinct inodes
// may share one. Lock order: a flush-wait lock before the idle list's spin
// lock, the write queue's mutex and the page pools' mutexes. Nobody waits
// for queue space or runs a write request while holding one.
//
// Also here: the 7 table locks of the table client.
#pragma once

#include <cstdint>

#include "fs/common/mutex.h"

namespace tyrn::fs {

class Inode;

struct FlushWaitLock {
  Mutex m;
  CondVar c;
};

inline constexpr int kNumFlushWaitLocks = 97;
inline constexpr int kNumTableLocks = 7;

// Arrays of kNumFlushWaitLocks and kNumTableLocks entries, never destroyed:
// a flusher may still wait on a condition while the process exits.
extern FlushWaitLock* const fwlTab;
extern Mutex* const tableLocks;

// The pair of `inode`: entry (cid * 16 + uniq + cinum) mod 97 of its
// primary fid, in unsigned 32-bit arithmetic (the sum wraps). The inode
// must not be null.
FlushWaitLock* GetFWLock(const Inode* inode);

}  // namespace tyrn::fs
