// The handles behind the C file-system API, and the entry points that the
// mount operations share with it.
//
// A file-system handle stands for one registry client (never deleted
// through the handle) and the identity its calls act as; nothing of it is
// written after the connect except by hdfsDisconnect. Every API function
// that takes a handle starts with a HandleCall, which installs the handle's
// user on the calling thread for that call only.
#pragma once

#include <cstdint>
#include <optional>

#include "fs/client/fileclient/cc/identity/acting_user.h"
#include "fs/client/fileclient/cc/support/stream_type.h"
#include "fs/common/held_memory.h"
#include "tyrn/hdfs.h"

namespace tyrn::fs {
class FenClient;
class InodePlus;
}  // namespace tyrn::fs

enum hdfsHandleType { C_CLIENT = 0, FUSE = 1 };

using tyrn::fs::hdfsStreamType;
using tyrn::fs::INPUT_STREAM;
using tyrn::fs::OUTPUT_STREAM;
using tyrn::fs::READ_WRITE_STREAM;
using tyrn::fs::UNINITIALIZED;

// The memory of both handles is held back a while when they go, so that a
// handle kept past its disconnect or close names no handle made after it.
struct hdfs_internal : tyrn::fs::HeldMemory {
  tyrn::fs::FenClient* clnt = nullptr;
  uint32_t uid = 0;
  uint32_t* gids = nullptr;  // new[]
  int32_t numGrps = 0;       // 0 until the identity is filled
  bool isValid = true;
  hdfsHandleType handleType = C_CLIENT;
};

// An open file. `clnt` is the client of the cluster that holds the file,
// which may not be the handle's when the path led into another cluster:
// every call on the file goes through it, and the file holds a reference
// of it that closing gives back. Null for a handle that another front end
// made: its calls then go through the file-system handle's client.
struct hdfsFile_internal : tyrn::fs::HeldMemory {
  tyrn::fs::InodePlus* file = nullptr;  // owned; null once closed
  hdfsStreamType type = UNINITIALIZED;
  int32_t flags = 0;  // neither set nor read here
  tyrn::fs::FenClient* clnt = nullptr;
};

struct hdfsBuilderConfOpt {
  hdfsBuilderConfOpt* next;
  const char* key;
  const char* val;
};

struct hdfsBuilder {
  int32_t forceNewInstance;
  const char* nn;
  uint16_t port;
  const char* kerbTicketCachePath;  // never set
  const char* userName;             // never set
  hdfsBuilderConfOpt* opts;         // newest first
};

namespace tyrn::fs {

// A handle on a client of (host, port) acting as `user` (only while the
// client may act for others), or null.
hdfs_internal* GetFileSystem(const char* host, uint16_t port, const char* user, bool newInstance);
// A handle on `clnt`, or null when the user's identity cannot be found.
hdfs_internal* GetFSFromClient(FenClient* clnt, const char* user);
// The handle's client; null with EINVAL for a null handle or one without
// client. Installs no user: the mount operations install each request's
// caller themselves.
FenClient* GetFenClntFromFS(hdfs_internal* fs);

// One call of the C file API on a handle: its client, with the handle's
// user installed on the calling thread until the call returns, when the
// thread's former user comes back, so that nothing the thread does later
// (a stream, another handle) acts as that user. A mount handle installs
// nothing. Made and destroyed on one thread.
class HandleCall {
 public:
  explicit HandleCall(hdfs_internal* fs);
  HandleCall(const HandleCall&) = delete;
  HandleCall& operator=(const HandleCall&) = delete;

  // Null, with EINVAL, as GetFenClntFromFS.
  FenClient* client() const { return clnt_; }

 private:
  FenClient* clnt_;
  std::optional<ScopedActingUser> user_;
};
// The validating form: 0 with *clnt, or -1 with EINVAL or ESTALE. Installs
// no user.
int GetFenClntFromFs(hdfs_internal* fs, FenClient** clnt);
void SetFSHandleType(hdfs_internal* fs, hdfsHandleType value);

}  // namespace tyrn::fs

// The path functions that the mount operations call beside the C ones.
int hdfsExistsCommon(hdfsFS fs, const char* path, bool skipCache);
int hdfsCreateDirectoryInternal(hdfsFS fs, const char* path, int* nameSizeInBytes, int mode);
int hdfsChown2(hdfsFS fs, const char* path, int uid, int gid);
int hdfsUtimeMillis(hdfsFS fs, const char* path, uint64_t mtime, uint64_t atime);
// Makes newPath another name of the file oldPath: 0, or -1 with errno.
int hdfsCreateHardlink(hdfsFS fs, const char* oldPath, const char* newPath);
// The body of the open functions: `bufferSize` and `mode` are not used
// (new files get mode 0777 less the umask).
hdfsFile hdfsOpenFileInternal(hdfsFS fs, const char* path, int flags, int bufferSize,
                              int16_t replication, int64_t blocksize, int* nameSizeInBytes,
                              int mode);
