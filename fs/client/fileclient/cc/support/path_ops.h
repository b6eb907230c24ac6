// The path operations of the C front ends: each carries out one namespace
// request on a path of the client's cluster, resolving it with the file
// client's walk. Two recoveries are shared: a walk that leads into another
// cluster goes on there (other_cluster.h), and a request that finds the
// looked-up object gone (ENOENT, ESTALE) drops the path from the path cache
// and starts again, once.
//
// Each takes the client first and returns 0 or the error code (errno
// values and the library's own, always positive). They run on the caller's
// thread with the caller's acting user installed, and hold no lock of their
// own.
#pragma once

#include <cstdint>

#include "fs/client/fileclient/cc/inode/inode_tab.h"
#include "fs/client/fileclient/cc/support/file_info.h"
#include "fs/proto/common.pb.h"

namespace tyrn::fs {

class FenClient;
struct FenClntFileAttr;

// The fid and attributes of a path; the size is the client's newer one of
// an open file. `needSlashTyrn` is not used.
int lookupattr(FenClient* fenClnt, const char* name, bool needSlashTyrn, FenClntFileAttr* fattr,
               FidMsg* fid);
// Whether the path exists: 0 or the error.
int lookupattr(FenClient* fenClnt, const char* name, bool needSlashTyrn);
// One file-information record, or null with errno: the lookup's error
// (ENOENT, EACCES, ...) or ENOMEM.
hdfsFileInfo* getattr(FenClient* fenClnt, const char* name, bool needSlashTyrn);
// Changes what `mask` (BitMask) names; a symbolic link at the end is
// followed unless `mode` is -1. `fileSize` counts only with TruncateBit.
int setattr(FenClient* fenClnt, const char* name, int mask, int uid, int gid, uint64_t mtime,
            uint64_t atime, int mode, int replication, bool canCompress, uint64_t chunkSize,
            uint64_t fileSize);
// Makes the absolute directory path `name` with its missing parents.
int mkdirs(FenClient* fenClnt, const char* name, int mask, int mode, bool compress,
           uint64_t chunkSize, uint64_t* nameSizeInBytes);
// Makes the file `name` (and its missing parent directories) and gives its
// open inode; an existing regular file is truncated with `overwrite`.
// `devAttr` makes a device node instead (no inode, *perr 0). Null with
// *perr on failure; no inode stays open then. With an inode, *client (when
// asked) is as for open.
InodeRef create(FenClient* fenClnt, const char* name, int mask, int mode, bool overwrite,
                int replication, uint64_t blockSize, int* perr, uint64_t* nameSizeInBytes,
                const FenClntFileAttr* devAttr, FenClient** client);
// The open inode of an existing regular file (or link to one); *client is
// the client of the cluster that holds it, with a reference of its own
// that the caller gives back (ReleaseClient) when the inode is done. Null
// with *perr on failure.
InodeRef open(FenClient* fenClnt, const char* name, int* perr, FenClient** client);
// Renames `srcp` to `dstp`: into an existing directory under the source's
// name, or over an existing file. Renaming an entry onto itself changes
// nothing; paths in two clusters give EXDEV.
int rename(FenClient* fenClnt, const char* srcp, const char* dstp);
// Removes a file, link or table; an empty directory, or with `recursive`
// any directory.
int remove(FenClient* fenClnt, const char* name, bool recursive);
// Empties and removes a directory page by page; errno set on failure.
int removeRecursive(FenClient* fenClnt, const char* path);
// The target of a symbolic link (a fid text for a table), malloc'd; null
// with errno.
char* readlink(FenClient* fenClnt, const char* path);
// Makes `linkname` a symbolic link to `target`; errno set on failure.
int createSymlink(FenClient* fenClnt, const char* target, const char* linkname, bool createParent,
                  int mask, int mode);
// Makes `dstp` (or an entry of the directory `dstp`) a new name of the
// file `srcp`; errno set on failure.
int createHardlink(FenClient* fenClnt, const char* srcp, const char* dstp);

}  // namespace tyrn::fs
