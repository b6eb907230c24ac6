#include "fs/common/stats_shm.h"

#include <grp.h>
#include <pwd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "fs/common/trace/trace.h"

namespace tyrn::fs {

TYRN_TRACE_FILE(FileId::FS_COMMON_STATS_CC);

namespace {

constexpr int kShmMode = 0666;
void* const kAttachFailed = reinterpret_cast<void*>(-1);

constexpr size_t kDefaultLookupBuffer = 16384;

// Looks `name` up with a reentrant getpwnam_r or getgrnam_r and stores the
// record's `field` in `out`; false, with errno set, when there is none.
template <class Record, class Id>
bool LookUp(int (*lookup)(const char*, Record*, char*, size_t, Record**), int sizeHint,
            const char* name, Id Record::*field, Id* out) {
  long hint = sysconf(sizeHint);
  std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : kDefaultLookupBuffer);
  Record record;
  Record* found = nullptr;
  int rc;
  while ((rc = lookup(name, &record, buf.data(), buf.size(), &found)) == ERANGE) {
    buf.resize(buf.size() * 2);
  }
  if (found == nullptr) {
    // An unknown name is no error of the lookup itself.
    errno = rc != 0 ? rc : ENOENT;
    return false;
  }
  *out = record.*field;
  return true;
}

// Traces a failure and returns the errno value of the call that failed.
template <class... Args>
int Fail(const char* format, Args... args) {
  int err = errno;
  TRACE(FSCommon, Err, format, args...);
  return err;
}

}  // namespace

void* Stats::CreateShm(int key, int size) {
  int shmid;
  while ((shmid = shmget(key, size, IPC_CREAT | kShmMode)) < 0) {
    // A segment of the key that does not fit the request: find it whatever
    // its size and permissions, and remove it.
    int stale = shmget(key, 0, IPC_CREAT);
    if (stale < 0) {
      TRACE(FSCommon, Err, "***shmget failed, key %d, errno %d", key, errno);
      return nullptr;
    }
    if (shmctl(stale, IPC_RMID, nullptr) != 0) {
      TRACE(FSCommon, Err, "Failed shm-rmid for shmid %d, error %d", stale, errno);
      return nullptr;
    }
  }
  void* addr = shmat(shmid, nullptr, 0);
  if (addr == kAttachFailed) {
    TRACE(FSCommon, Err, "shmat: could not attach, errno %d", errno);
    return nullptr;
  }
  return addr;
}

void* Stats::AttachShm(int shmid) {
  void* addr = shmat(shmid, nullptr, 0);
  return addr == kAttachFailed ? nullptr : addr;
}

void* Stats::AttachShm(int key, int size) {
  int shmid = shmget(key, size, 0);
  if (shmid < 0) {
    TRACE(FSCommon, Err, "***shmget failed, key %d, errno %d", key, errno);
    return nullptr;
  }
  return AttachShm(shmid);
}

void* Stats::CreateAnonymousShm(int size, int* shmid) {
  int id = shmget(IPC_PRIVATE, size, IPC_CREAT | kShmMode);
  if (id < 0) {
    TRACE(FSCommon, Err, "***shmget failed, errno %d", errno);
    return nullptr;
  }
  *shmid = id;
  void* addr = shmat(id, nullptr, 0);
  if (addr == kAttachFailed) {
    TRACE(FSCommon, Err, "shmat: could not attach to shared memory id %d, errno %d", id, errno);
    shmctl(id, IPC_RMID, nullptr);
    return nullptr;
  }
  // Removed now, the segment lives only as long as it stays attached.
  if (shmctl(id, IPC_RMID, nullptr) != 0) {
    TRACE(FSCommon, Err, "Failed shm-rmid for shmid %d, error %d", id, errno);
    shmdt(addr);
    return nullptr;
  }
  return addr;
}

int Stats::ShmChangePerms(int key, unsigned long size, unsigned int mode, const char* username,
                          const char* groupname) {
  int shmid = shmget(key, size, IPC_CREAT | kShmMode);
  if (shmid < 0) {
    return Fail("Could not get the shared memory with key %d", key);
  }
  shmid_ds ds;
  if (shmctl(shmid, IPC_STAT, &ds) != 0) {
    return Fail("Could not perform IPC_STAT on shared memory with id %d", shmid);
  }
  if (username != nullptr &&
      !LookUp(getpwnam_r, _SC_GETPW_R_SIZE_MAX, username, &passwd::pw_uid, &ds.shm_perm.uid)) {
    return Fail("Could not get the %s user details", username);
  }
  if (groupname != nullptr &&
      !LookUp(getgrnam_r, _SC_GETGR_R_SIZE_MAX, groupname, &group::gr_gid, &ds.shm_perm.gid)) {
    return Fail("Could not get %s group details", groupname);
  }
  if (mode != 0) ds.shm_perm.mode = static_cast<unsigned short>(mode);
  if (shmctl(shmid, IPC_SET, &ds) != 0) {
    return Fail("Could not set appropriate permissions to shared memory with id %d", shmid);
  }
  return 0;
}

}  // namespace tyrn::fs
