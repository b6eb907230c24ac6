/*
 * The C file-system API of the Tyrn client: connections to a cluster, the
 * functions on open files and the functions that act on its paths.
 *
 * Every function reports failure C-style: -1, 0 or NULL (as given for each)
 * with errno set. A handle (hdfsFS) may be used from several threads at
 * once; each call acts as the user that the handle was made for. Paths are
 * absolute ("/a/b"), relative to the process's one working directory, or
 * tyrnfs URIs ("tyrnfs://host:port/a/b", of which only the path counts).
 * A path longer than 4095 bytes, once made absolute, fails with
 * ENAMETOOLONG. Refused arguments are also written to the library's trace.
 *
 * Handles are checked before they are used: a file-system handle that is
 * disconnected, a file that is closed, a handle of the other kind or a
 * pointer that was never a handle is refused without being read, with -1
 * or NULL and EINVAL (ESTALE from hdfsDisconnect). The address of a handle
 * disconnected or closed is held back: the handles made next do not take
 * it, and it may name a new handle again only once about a thousand more
 * have gone.
 */
#ifndef TYRN_HDFS_H_
#define TYRN_HDFS_H_

#include <errno.h>
#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t tSize;   /* a size of one read or write, in bytes */
typedef int64_t tOffset; /* an offset or a file size, in bytes */
typedef time_t tTime;    /* seconds since the epoch */
typedef uint16_t tPort;  /* a port of the cluster's location service */

/* A connection to one cluster, acting as one user. */
struct hdfs_internal;
typedef struct hdfs_internal* hdfsFS;

/* An open file. */
struct hdfsFile_internal;
typedef struct hdfsFile_internal* hdfsFile;

/* Collects what a connection is made with. */
struct hdfsBuilder;

typedef enum tObjectKind { kObjectKindFile = 'F', kObjectKindDirectory = 'D' } tObjectKind;

/* What is known of one path. Strings are the library's: release the
 * records with hdfsFreeFileInfo. */
typedef struct {
  tObjectKind mKind;
  char* mName;    /* the absolute path */
  tTime mLastMod; /* seconds */
  tOffset mSize;  /* bytes */
  short mReplication;
  tOffset mBlockSize; /* the file's chunk size, in bytes */
  char* mOwner;
  char* mGroup;
  short mPermissions; /* the mode bits */
  tTime mLastAccess;  /* seconds */
} hdfsFileInfo;

/* ---- Connections ---- */

/* A handle on the cluster named by host and port: "default" names the
 * clusters file's default cluster; another host and port name the entry of
 * the clusters file that lists them (added when none does). Handles on one
 * cluster share one client. The handle acts as the process user. NULL when
 * no client can be made (errno from the attempt). */
hdfsFS hdfsConnect(const char* host, tPort port);

/* As hdfsConnect, for calls made on behalf of `user`. What decides it:
 *  - On a secure cluster the handle always takes `user`'s uid and groups;
 *    the servers then decide, by this process's ticket. A ticket that may
 *    act for other users (a proxy's) lets every call through as `user`.
 *    With an ordinary ticket the connect still succeeds, but every call of
 *    the handle fails with EPERM (1), even in `user`'s own home, unless
 *    `user` is the ticket's own user.
 *  - On any other cluster the handle acts as `user` only when the
 *    environment sets TYRN_IMPERSONATION_ENABLED (to any value) and the
 *    directory conf/proxy of the installation (TYRN_HOME, else /opt/tyrn)
 *    is owned by root with mode 0755 and holds an entry named after the
 *    process user; otherwise it acts as the process user, whatever `user`
 *    says. A program that runs with more rights than its caller reads no
 *    setting from the environment, so it acts as the process user.
 * NULL also when `user`'s identity cannot be found. */
hdfsFS hdfsConnectAsUser(const char* host, tPort port, const char* user);

/* As hdfsConnect, with a client of the handle's own that no other connect
 * shares. */
hdfsFS hdfsConnectNewInstance(const char* host, tPort port);

/* As hdfsConnectAsUser, with a client of the handle's own. */
hdfsFS hdfsConnectAsUserNewInstance(const char* host, tPort port, const char* user);

/* A new, empty builder; NULL with ENOMEM. */
struct hdfsBuilder* hdfsNewBuilder(void);

/* Asks for a client of the connection's own. */
void hdfsBuilderSetForceNewInstance(struct hdfsBuilder* bld);

/* The host (or "default"); the string is not copied and must outlive the
 * connect. */
void hdfsBuilderSetNameNode(struct hdfsBuilder* bld, const char* host);

void hdfsBuilderSetNameNodePort(struct hdfsBuilder* bld, tPort port);

/* Has no effect: a builder's connection acts as the process user. */
void hdfsBuilderSetUserName(struct hdfsBuilder* bld, const char* userName);

/* Has no effect. */
void hdfsBuilderSetKerbTicketCachePath(struct hdfsBuilder* bld, const char* kerbTicketCachePath);

/* Keeps an option (the strings are not copied); options change nothing.
 * 0, or -ENOMEM. */
int hdfsBuilderConfSetStr(struct hdfsBuilder* bld, const char* key, const char* val);

/* Connects with what the builder holds; the builder stays the caller's. */
hdfsFS hdfsBuilderConnect(struct hdfsBuilder* bld);

/* Frees the builder and its options. */
void hdfsFreeBuilder(struct hdfsBuilder* bld);

/* Frees the handle; its client stays for the other handles on it. 0, or -1
 * with EINVAL (NULL handle or no client) or ESTALE (already disconnected).
 * The handle must not be used afterwards. */
int hdfsDisconnect(hdfsFS fs);

/* Sets the number of threads that flush written data, for clients made
 * after the first connect of the process is set up: the previous number,
 * or -1 with EINVAL for n below 1. */
int hdfsSetThreads(int n);

/* Sets the whole time an RPC may take, in seconds (each of its three tries
 * gets (seconds - 2) / 3): 0, or -1 with EINVAL below 30 or past a try of
 * 300 seconds. */
int hdfsSetRpcTimeout(int seconds);

/* ---- Files ----
 * Each function below that takes a handle fails with EINVAL for a NULL
 * handle. A file keeps acting through the cluster that holds it, even when
 * its path led there from another cluster, until hdfsCloseFile. A file may
 * be used from several threads at once: hdfsRead calls on one file are
 * served one after another, the positional calls side by side. A file that
 * the client stops knowing while it is open (replaced or found stale at the
 * cluster) refuses every further read, write and flush with EBADF. */

/* Opens the file at path (a path or URI, as for the path functions).
 * The access mode of flags decides:
 *   O_RDONLY  reads an existing file (ENOENT when there is none);
 *   O_WRONLY  (or O_ACCMODE) writes; O_RDWR reads and writes. Both make the
 *             file, and its missing parent directories, when it does not
 *             exist, with mode 0777 less the umask. Without O_APPEND an
 *             existing file is truncated to 0 bytes, O_RDWR included; with
 *             O_APPEND it is kept and the position starts at its end.
 * blocksize is the chunk size of a new file in bytes: 0 takes the site
 * options' chunk size, or else the directory's; otherwise a multiple of
 * 65536. bufferSize has no effect; replication belongs to the volume.
 * NULL with errno: EINVAL (NULL, empty or refused path; blocksize negative
 * or not a multiple of 65536; a directory), ENAMETOOLONG, ENOENT, EACCES
 * (the user may not read or write the file as asked), ENOMEM, or what the
 * cluster answered. Release the file with hdfsCloseFile. */
hdfsFile hdfsOpenFile(hdfsFS fs, const char* path, int flags, int bufferSize, short replication,
                      tSize blocksize);

/* As hdfsOpenFile; when nameSizeInBytes is not NULL and the file is opened
 * for writing, it receives the size of the directory that holds the file's
 * entry, whatever the outcome. A read-only open leaves it alone. */
hdfsFile hdfsOpenFile2(hdfsFS fs, const char* path, int flags, int bufferSize, short replication,
                       tSize blocksize, int* nameSizeInBytes);

/* Sends what was written and not yet sent, closes the file and frees it,
 * even when sending fails; the file must not be used afterwards. 0, or -1
 * with errno: EINVAL for a NULL file, else the error of sending or closing
 * (EIO, ENOSPC, EDQUOT, ...). */
int hdfsCloseFile(hdfsFS fs, hdfsFile file);

/* Reads up to length bytes at the file's position into buffer; the position
 * advances by the bytes read. Bytes that this process wrote to the file and
 * has not yet sent are read back. The number of bytes read, 0 only at the
 * end of the file (or for a length of 0), or -1 with errno, leaving the
 * position where it was: EINVAL (NULL file, file not open for reading, NULL
 * buffer, negative length), EBADF (the file is being closed), ENOMEM (no
 * cache page could be had), or the error of the read or of sending this
 * process's writes first (EIO, EACCES, ...). */
tSize hdfsRead(hdfsFS fs, hdfsFile file, void* buffer, tSize length);

/* As hdfsRead, at position, leaving the file's position alone; it reads
 * from the cluster, past the file's cache. Also EINVAL for a negative
 * position. */
tSize hdfsPread(hdfsFS fs, hdfsFile file, tOffset position, void* buffer, tSize length);

/* Writes length bytes of buffer at the file's position, which advances by
 * length. The data is sent behind the caller: hdfsFlush and hdfsCloseFile
 * report what sending met, and a file keeps its first such error for every
 * later write. length, or -1 with errno, leaving the position where it was
 * even when part of the data was taken: EINVAL (NULL file, file not open
 * for writing, NULL buffer, negative length), EBADF (the file is being
 * closed), EIO (only part of the data was taken), or an earlier error of
 * sending (ENOSPC, EDQUOT, EIO, ...). */
tSize hdfsWrite(hdfsFS fs, hdfsFile file, const void* buffer, tSize length);

/* As hdfsWrite, at position, leaving the file's position alone. Also EINVAL
 * for a negative position. */
tSize hdfsPwrite(hdfsFS fs, hdfsFile file, tOffset position, const void* buffer, tSize length);

/* Sends everything written to the file so far and waits for it. 0, or -1
 * with errno: EINVAL (NULL file, file not open for writing), EBADF (the file
 * is being closed), or the error of sending. */
int hdfsFlush(hdfsFS fs, hdfsFile file);

/* Moves the position of hdfsRead and hdfsWrite to desiredPos, which may lie
 * past the end of the file. 0, or -1 with EINVAL (NULL file, negative
 * position). */
int hdfsSeek(hdfsFS fs, hdfsFile file, tOffset desiredPos);

/* The file's position, or -1 with EINVAL for a NULL file. */
tOffset hdfsTell(hdfsFS fs, hdfsFile file);

/* The size of the file as this client knows it, including what this process
 * wrote and has not yet sent; the position is not taken off. At most
 * 2147483647 (INT32_MAX) for a larger file. -1 with EINVAL for a NULL
 * file. */
int hdfsAvailable(hdfsFS fs, hdfsFile file);

/* What an open file has read, in bytes. */
struct hdfsReadStatistics {
  uint64_t totalBytesRead;             /* by every read of the file */
  uint64_t totalLocalBytesRead;        /* of those, from a server on this node */
  uint64_t totalShortCircuitBytesRead; /* always 0 */
  uint64_t totalZeroCopyBytesRead;     /* always 0 */
};

/* Stores a new record of what the open file has read in *stats: 0, or -1
 * with errno: EINVAL for a NULL file or NULL stats, ENOMEM. Release the
 * record with hdfsFileFreeReadStatistics. */
int hdfsFileGetReadStatistics(hdfsFile file, struct hdfsReadStatistics** stats);

/* The bytes of stats read from servers on other nodes; -1 with EINVAL for
 * NULL stats. */
int64_t hdfsReadStatisticsGetRemoteBytesRead(const struct hdfsReadStatistics* stats);

/* Frees a record of hdfsFileGetReadStatistics; NULL is ignored. */
void hdfsFileFreeReadStatistics(struct hdfsReadStatistics* stats);

/* ---- Paths ----
 * Each function below that takes a handle fails with EINVAL for a NULL
 * handle, and with EINVAL for a NULL or empty path or a URI of another
 * scheme. */

/* 0 when the path exists, else -1 (errno is not set for a missing path).
 * Answers from the client's path cache when it can. */
int hdfsExists(hdfsFS fs, const char* path);

/* As hdfsExists, always asking the cluster. */
int hdfsExists2(hdfsFS fs, const char* path);

/* Removes a file, a link or an empty directory, or with `recursive` any
 * directory with everything in it. A trailing '/' is ignored. 0, or -1
 * with errno (ENOENT, ENOTEMPTY, EACCES, ...). */
int hdfsDelete(hdfsFS fs, const char* path, int recursive);

/* Renames oldPath to newPath, over an existing file or into an existing
 * directory. The paths are plain paths, not URIs. Renaming an entry onto
 * itself changes nothing; a missing source leaves the destination alone.
 * 0, or -1 with errno (ENOENT, EXDEV between clusters, ...). */
int hdfsRename(hdfsFS fs, const char* oldPath, const char* newPath);

/* Makes a directory and its missing parents, with mode 0777 less the
 * umask. 0, or -1 with errno (EEXIST for a file in the way, ...). */
int hdfsCreateDirectory(hdfsFS fs, const char* path);

/* As hdfsCreateDirectory; when nameSizeInBytes is not NULL it receives the
 * size of the directory that holds the new entry, whatever the outcome. */
int hdfsCreateDirectory2(hdfsFS fs, const char* path, int* nameSizeInBytes);

/* Refused: replication is a property of the volume. -1 with EOPNOTSUPP. */
int hdfsSetReplication(hdfsFS fs, const char* path, int16_t replication);

/* The entries of a directory (without "." and ".."), each named by its
 * whole path, and their number in *numEntries. Release with
 * hdfsFreeFileInfo. NULL with errno on failure; NULL with errno 0 and
 * *numEntries 0 for an empty directory. */
hdfsFileInfo* hdfsListDirectory(hdfsFS fs, const char* path, int* numEntries);

/* What is known of a path; release with hdfsFreeFileInfo(info, 1). NULL
 * with errno when it cannot be looked up: ENOENT for a missing path, EACCES
 * for one the caller may not look at, or the error of the lookup. */
hdfsFileInfo* hdfsGetPathInfo(hdfsFS fs, const char* path);

/* Frees numEntries records of hdfsListDirectory or hdfsGetPathInfo. With a
 * NULL array or numEntries below 1 nothing is freed and errno is EINVAL. */
void hdfsFreeFileInfo(hdfsFileInfo* hdfsFileInfo, int numEntries);

/* Sets the mode bits. 0, or -1 with errno. */
int hdfsChmod(hdfsFS fs, const char* path, short mode);

/* Sets the owner and the group, each only when given (not NULL). 0, or -1
 * with errno: EINVAL for an unknown name or when neither is given. */
int hdfsChown(hdfsFS fs, const char* path, const char* owner, const char* group);

/* Sets the modification and access times (seconds), each only when not 0.
 * 0, or -1 with errno: EINVAL when both are 0. */
int hdfsUtime(hdfsFS fs, const char* path, tTime mtime, tTime atime);

/* The hosts that hold each block of the bytes [start, start + length) of a
 * file: an array with one entry per block and NULL after the last, each
 * entry an array of host names ending in NULL. A block is a chunk of the
 * file; the first chunk's block also covers the file's first 64 KiB. A
 * block whose chunk has no data yet lists the hosts of the file's first
 * 64 KiB. Release with hdfsFreeHosts. NULL with errno: EINVAL for a
 * negative start or length, ENOENT, EACCES, ...; NULL with errno 0 for an
 * empty file or a start past its end. */
char*** hdfsGetHosts(hdfsFS fs, const char* path, tOffset start, tOffset length);

/* Frees what hdfsGetHosts gave. A NULL array sets errno EINVAL. */
void hdfsFreeHosts(char*** blockHosts);

/* The size in bytes of the name container that holds the path's inode, at
 * most INT32_MAX; 0 when the path cannot be found (errno is not set then).
 * -1 with EINVAL for a NULL handle, a NULL or empty path or a URI of
 * another scheme. */
int hdfsGetNameContainerSizeBytes(hdfsFS fs, const char* path);

/* Copies the working directory into buffer (bufferSize bytes with the
 * terminator) and returns buffer. NULL with EINVAL for a NULL buffer, and
 * with ERANGE when the directory and its terminator do not fit. */
char* hdfsGetWorkingDirectory(hdfsFS fs, char* buffer, size_t bufferSize);

/* Sets the working directory of the whole process (not only of this
 * handle): a path or URI, made absolute against the current one, in which
 * "$USERNAME" stands for the process user's name. 0, or -1 with errno
 * (EINVAL, ENAMETOOLONG, ENOMEM). */
int hdfsSetWorkingDirectory(hdfsFS fs, const char* path);

/* 268435456 (256 MiB); -1 with EINVAL for a NULL handle. */
tOffset hdfsGetDefaultBlockSize(hdfsFS fs);

/* The chunk size of the path, or of its nearest existing parent below the
 * root; 268435456 when none exists. -1 with EINVAL for a NULL handle or
 * path. */
tOffset hdfsGetDefaultBlockSizeAtPath(hdfsFS fs, const char* path);

/* The cluster's capacity in bytes, -1 when unknown. */
tOffset hdfsGetCapacity(hdfsFS fs);

/* The bytes used in the cluster (at most its capacity), -1 when unknown. */
tOffset hdfsGetUsed(hdfsFS fs);

/* Refused: a copy or move between file systems is not offered. -1 with
 * EOPNOTSUPP. */
int hdfsCopy(hdfsFS srcFS, const char* src, hdfsFS dstFS, const char* dst);
int hdfsMove(hdfsFS srcFS, const char* src, hdfsFS dstFS, const char* dst);

#ifdef __cplusplus
}
#endif

#endif /* TYRN_HDFS_H_ */
