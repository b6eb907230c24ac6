/*
 * The operations through which an outside mount daemon serves a Tyrn file
 * system to the kernel. The library owns no kernel session and links no
 * FUSE library: the daemon receives the kernel's requests and answers each
 * with calls of these functions.
 *
 * Calling order: fuseInit once, before anything else (fuseLogging may come
 * earlier); fuseConnectCluster for each cluster served, then fuseRegister;
 * then, on any number of threads, for each request: fusePopulateUid with
 * the requester's uid and gid, then the operation. A thread keeps acting
 * as the user it installed until it installs another.
 *
 * Two families of operations stand side by side:
 *  - path and handle operations (fuse*): files named by path, open files
 *    by a stream handle (hdfsFile);
 *  - inode operations (*_ll): files named by a FuseFid and by (parent,
 *    name), open files again by a stream handle, for a daemon on the
 *    kernel's low-level interface.
 * Functions ending in _secondary or Secondary send nothing to the cluster:
 * another daemon process made the change, and this process only brings its
 * own caches in line.
 *
 * Errors are reported in one of three ways, named at each function:
 *  [errno]  failure is -1 (or NULL for a pointer) with errno set;
 *  [code]   the result is 0 or a positive error code (an errno value, or one
 *           of the library's own codes, such as 136 for a path that leads
 *           into another cluster), and errno is not to be relied on;
 *  [perr]   the function returns nothing useful and stores 0 or the
 *           positive error code in its `perr` argument.
 * Where a function mixes them (a code for what the cluster answers, -1 and
 * errno for refused arguments), its comment says so. Refused arguments are
 * also written to the library's trace.
 */
#ifndef TYRN_FUSE_OPS_H_
#define TYRN_FUSE_OPS_H_

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>

#include "tyrn/hdfs.h"

#ifdef __cplusplus
namespace tyrn {
namespace fs {
class FenClient;
class FidMsg;
struct FenClntFileAttr;
struct Page;
}  // namespace fs
}  // namespace tyrn
typedef ::tyrn::fs::FenClient FenClient;
typedef ::tyrn::fs::FidMsg FidMsg;
typedef ::tyrn::fs::FenClntFileAttr FenClntFileAttr;
typedef ::tyrn::fs::Page Page;
extern "C" {
#else
/* The library's own records; a C daemon only passes pointers to them. */
typedef struct FenClient FenClient;
typedef struct FidMsg FidMsg;
typedef struct FenClntFileAttr FenClntFileAttr;
typedef struct Page Page;
#endif

struct timespec;

#if defined(__GNUC__)
#define TYRN_FUSE_PRINTF(f, a) __attribute__((format(printf, f, a)))
#else
#define TYRN_FUSE_PRINTF(f, a)
#endif

/* ======================================================================
 * Records
 * ====================================================================== */

/* What the daemon hands to fuseInit. */
typedef struct init_params_ {
  uint32_t ra_sessions; /* streams that may read ahead at once */
  uint64_t chunksize;   /* out: the mount's chunk size in bytes */
  bool flushInline;     /* every buffered write is sent at once */
  bool fastLocalDirectIO;
  uint32_t lib_index; /* this library instance among the daemon's; it
                         selects the container of the virtual files */
} init_params_t;

/* A file identifier: container, inode number in the container,
 * uniquifier. */
typedef struct fuse_fid {
  uint32_t cid;
  uint32_t cinum;
  uint32_t uniq;
} FuseFid;

/* The attributes of one file as the daemon sees them. */
typedef struct fuse_file_attr {
  bool hasAce;             /* the file has access-control entries */
  int64_t chunkSize;       /* bytes; 0 for a file without chunks */
  uint32_t compressorType; /* the file's compression type */
  bool canCompress;        /* compression on */
  struct stat stbuf;       /* st_ino is derived from the fid, see
                              fuseCreateStatFileInfo */
} FuseFileAttr;

/* Which attributes a set-attribute call carries. */
typedef enum SetAttrBitMask {
  SAUserBit = 1,
  SAGroupBit = 2,
  SAMtimeBit = 4,
  SAAtimeBit = 8,
  SAModeBit = 16,
  SAReplBit = 32,
  SACompressBit = 64,
  SAChunkSizeBit = 128,
  SATruncateBit = 256,
  SACompressorTypeBit = 512,
  SAServerMtimeBit = 1024, /* the server sets mtime to its own clock */
  SAServerCtimeBit = 2048,
  SAWireSecureBit = 4096
} SetAttrBitMask;

/* One entry of readdir_ll's output: the daemon passes an array of them. */
typedef struct read_dir_entry {
  int namelen;
  char filename[256]; /* NUL-terminated */
  uint64_t offset;    /* the entry's cookie: a later listing from it goes
                         on after this entry */
  struct stat stbuf;
} read_dir_entry;

/* Called by a read-ahead worker around its fill of a stream's pages, with
 * the argument given to open_ll. */
typedef void (*FuseRACallback)(uint64_t cbarg);

/* ======================================================================
 * Process start, connections and logging
 * ====================================================================== */

/* Starts the library for the daemon: the trace goes to logFile (NULL:
 * standard error), threads start here. Sets config->chunksize. A second
 * call only applies the record again. [errno] EIO when the start fails;
 * the record is then left alone. */
int fuseInit(const char* logFile, init_params_t* config);

/* Connects to the cluster of that name in the clusters file, read again
 * once when the name is not there, and stores a new handle acting as the
 * process user in *fs (NULL on failure). [errno] the connect's error;
 * ENOENT for a name that is not in the file. */
int fuseConnectCluster(const char* cluster, hdfsFS* fs);

/* When the clusters file changed since it was last read: up to num cluster
 * names in file order (copies the caller frees) and their number in
 * *count; otherwise *count is -1. [code] 0, or EIO before fuseInit. */
int fuseGetClusters(char** list, int num, int* count);

/* 0 when the handle has a client, else -1. maxRASessions is not used. */
int fuseMarkClient(hdfsFS fs, uint32_t maxRASessions);

/* Makes the calling thread act as uid with the effective group gid (and no
 * other group), for every later call on any handle. [errno] EINVAL for a
 * NULL handle. */
int fusePopulateUid(hdfsFS fs, uid_t uid, gid_t gid);

/* 1 when uid belongs to gid, 0 when not or for a NULL handle, -1 when the
 * handle has no client. */
int fuseIsPartOfGroup(hdfsFS fs, uid_t uid, gid_t gid);

/* Sets whether this process removes the open file when its last reference
 * goes, if it was unlinked while open (with value 0 another process does).
 * The two are the same function. [errno] EINVAL for a NULL argument. */
int fuseSetPrimary(hdfsFS fs, hdfsFile file, uint8_t value);
int set_primary_ll(hdfsFS fs, hdfsFile file, uint8_t value);

/* Called after the connect with the mount point: makes the shared
 * statistics segment (System V key 5660) in which the RPC engine counts
 * the daemon's traffic; a segment that cannot be made does not fail the
 * call. [errno] EINVAL for a NULL argument or a handle without client. */
int fuseRegister(hdfsFS fs, const char* fusemnt);

/* One log line of the daemon at level 0 (FATAL) to 4 (DEBUG); a level
 * above 4 counts as DEBUG. file selects the daemon's source: 0 the
 * daemon, 1 its low-level half, 2 its operations, 3 its monitor, 4 its
 * inode table; any other value counts as 2. Before fuseInit the line goes
 * to standard error in full; after it to the trace, cut at 508
 * characters. Never fails. */
void fuseLogging(int file, uint16_t line, uint8_t level, const char* fmt, ...)
    TYRN_FUSE_PRINTF(4, 5);

/* ======================================================================
 * Attribute conversions (no handle)
 * ====================================================================== */

/* The whole conversion: the flags of attr and attr->stbuf from fattr.
 * [code] 0, or ENOENT when the fid does not fit an inode number. */
int fuseConvertToFuseFileAttrs(FenClntFileAttr* fattr, FuseFileAttr* attr);

/* Fills a stat from fattr: 512-byte blocks, times from milliseconds, and
 * the inode number of the fid (cid, cinum, uniq): when uniq <= 0x7FFF and
 * cid <= 0xFFFF, bit 63 | (cid << 43) | (cinum << 15) | uniq, else
 * (cid << 28) | cinum. [code] 0, or ENOENT when cinum > 0x0FFFFFFF or
 * cid > 0x7FFFFFFF; the size, block, time and owner fields are filled
 * then, the inode number, link count and mode are not. */
int fuseCreateStatFileInfo(FenClntFileAttr* fattr, struct stat* stbuf);

/* Mode with its type bits (tables show as symbolic links) and the device
 * number of a device. */
void fusePopulateStatMode(FenClntFileAttr* fattr, struct stat* stbuf);

/* Copies what mask (SetAttrBitMask) names from attr into fattr; times
 * keep whole seconds. Other fields, and fattr's own mask, stay. */
void fuseConvertToFenClntAttrs(FuseFileAttr* attr, int mask, FenClntFileAttr* fattr);

/* The file type, subtype and device numbers for making a special file of
 * that mode. */
void FillDeviceAttrs(FenClntFileAttr* fattr, dev_t* dev, mode_t mode);

/* Open flags, or an access(2) mask, to the cluster's access bits. */
int fuseGetTyrnAccessBits(int flags);
int getTyrnAccessBitsFromMask(int mask, bool isDirectory);

/* ======================================================================
 * Path operations
 *
 * Paths are plain ("/a/b"), tyrnfs URIs, or "/tyrn/<cluster>/..." paths.
 * Each fails with EINVAL for a NULL handle or a handle without client,
 * and, where it takes a path, for a NULL or empty one.
 * ====================================================================== */

/* [errno] */
int fuseGetAttr(hdfsFS fs, const char* path, FuseFileAttr* ffa);

/* Lists the directory from *cookie (0: the start) into buf, which holds
 * 3 * bufSize bytes in three areas: at 0 consecutive struct stat records;
 * at bufSize for each entry a length byte, the name and a NUL; at
 * 2 * bufSize each entry's 64-bit cookie. "." and ".." are listed. The
 * listing stops before the first entry that does not fit any area; a
 * later call from the last entry's cookie goes on with the next one.
 * *numEntries is the count packed (0 at the end). [errno] */
int fuseListDirectory(hdfsFS fs, const char* path, int* numEntries, uint64_t* cookie, char* buf,
                      uint32_t bufSize);

/* [errno] */
int fuseTruncate(hdfsFS fs, const char* path, tOffset newSize);

/* Sets the modification time to the cluster's clock; tv is not used.
 * [errno] */
int fuseUtimens(hdfsFS fs, const char* path, const struct timespec* tv);

/* Makes newPath a symbolic link to oldPath, with missing parents, mode
 * 0777 less the process umask. [errno] */
int fuseCreateSymlink(hdfsFS fs, const char* oldPath, const char* newPath, int mask);

/* Makes a device, FIFO or socket node of mode & ~umask. [code] and errno
 * set too; -1 with EINVAL for refused arguments. */
int fuseCreateDevice(hdfsFS fs, const char* path, mode_t umask, mode_t mode, dev_t dev);

/* Makes a directory (and missing parents) of mode & ~umask. [errno] */
int fuseCreateDirectory(hdfsFS fs, const char* path, mode_t umask, mode_t mode);

/* Sets the owner and group; -1 leaves one alone. [errno] */
int fuseChown(hdfsFS fs, const char* path, int uid, int gid);

/* [code] with -1 and EINVAL for a NULL handle. */
int fuseRename(hdfsFS fs, const char* oldPath, const char* newPath);

/* Copies the link's target into buf, cut to bufsize - 1 bytes and ended
 * with a NUL. [code] with -1 and EINVAL for refused arguments. */
int fuseReadLink(hdfsFS fs, const char* path, char* buf, size_t bufsize);

/* The cluster's capacity and use in bytes. [errno] */
int fuseGetDiskStatus(hdfsFS fs, uint64_t* capacity, uint64_t* used);

/* The fid of path (a final link not followed), for the Secondary forms:
 * the caller owns it. [errno] NULL. */
FidMsg* fuseGetFid(hdfsFS fs, const char* path);

/* After another process renamed src to dst. [errno] */
int fuseRenameSecondary(hdfsFS fs, const char* src, const char* dst);

/* After another process removed path, whose fid obj is (from fuseGetFid);
 * obj is freed when free is not 0. [errno] */
int fuseUnlinkSecondary(hdfsFS fs, const char* path, void* obj, uint8_t free);

/* After another process truncated path to filesize; obj as above.
 * [errno] */
int fuseTruncateSecondary(hdfsFS fs, const char* path, void* obj, uint64_t filesize, uint8_t free);

/* The pieces of fuseGetAttr and fuseListDirectory, for a caller that
 * holds a client. getAttrStat: [code]. fuse_readdirplus: [perr]; it packs
 * as fuseListDirectory does, and follows a directory that lies in another
 * cluster there. fillFileInfo packs one entry at the cursors and advances
 * them: 0. */
int getAttrStat(FenClient* client, const char* name, bool needSlashTyrn, FuseFileAttr* ffa);
void fuse_readdirplus(FenClient* client, const char* name, bool showVols, bool needSlashTyrn,
                      bool showHidden, int* numEntries, int* perr, bool honorInCookie,
                      uint64_t* inCookie, char* buf, uint32_t bufsize);
int fillFileInfo(FenClient* client, const char* name, FenClntFileAttr* fattr, struct stat* statBuf,
                 char** fileName, uint64_t** offsets);

/* ======================================================================
 * Handle operations
 * ====================================================================== */

/* Opens path: flags & O_ACCMODE 0 reads, 1 writes, 2 both. With createFile
 * the file is made first (mode), and an existing one is opened unless
 * O_EXCL; the access check is skipped only for a file this call made.
 * O_TRUNC empties a writable open of a regular file; O_APPEND starts at
 * the end; O_DIRECT, O_DSYNC and O_SYNC read around the cache and send
 * writes at once. [errno] NULL. */
hdfsFile fuseOpenFile(hdfsFS fs, const char* path, int flags, int mode, uint8_t createFile);
hdfsFile fuseCreateFile(hdfsFS fs, const char* path, int flags, mode_t umask, mode_t mode);

/* Reads at offset: the bytes read, 0 at the end of the file. With dora
 * the read-ahead detector decides whether it goes around the cache, else
 * skip_cache does. [errno] */
tSize fuseRead(hdfsFS fs, hdfsFile file, void* buffer, size_t length, off_t offset, int dora,
               int skip_cache);

/* Writes all of buffer at offset: length. [errno] */
tSize fuseWrite(hdfsFS fs, hdfsFile file, const void* buffer, size_t length, off_t offset);

/* Sends the file's buffered writes. [code] and errno set too; -1 with
 * EINVAL for refused arguments. */
int fuseFlushBuffers(hdfsFS fs, hdfsFile file);

/* Flushes and closes the file and frees the handle, whatever the result:
 * a write error of the file is reported here. [errno] */
int fuseCloseFile(hdfsFS fs, hdfsFile file);

/* Queues read-ahead of [start, end] in units of rasize bytes on a stream
 * that reads ahead; rasize 0 does nothing. errno EINVAL for a NULL
 * argument. */
void fuseReadAhead(hdfsFS fs, hdfsFile file, uint64_t start, uint64_t end, uint32_t rasize);

/* The file's size as this process knows it; all ones with EINVAL for a
 * NULL argument. */
uint64_t fuseGetFileSize(hdfsFS fs, hdfsFile file);
/* Sets this process's view of the size. [errno] */
int fuseSetFileSize(hdfsFS fs, hdfsFile file, uint64_t filesize);
/* Counts a change of the file from offset on, so cached pages from there
 * are read again. [errno] */
int fuseIncrVersion(hdfsFS fs, hdfsFile file, uint64_t offset);

/* Read-ahead sessions: canReadAhead takes one when fewer than
 * maxRASessions are held; closeRASession gives one back (never below 0).
 * fuseCloseFile gives back the session of its stream itself; a daemon that
 * closes with closefile_ll calls closeRASession after it. */
bool canReadAhead(void);
void closeRASession(void);

/* ======================================================================
 * Inode operations
 *
 * [code] unless noted: 0 or a positive error code; EINVAL (22) for refused
 * arguments. Attributes come back in attr when it is not NULL.
 * ====================================================================== */

/* Looks name up in the directory pFid (a final link not followed). The
 * name ".dfs_attributes" answers in every directory with a virtual file
 * of container 2047 - lib_index. */
int lookup_ll(hdfsFS fs, FuseFid* pFid, const char* name, FuseFid* retFid, FuseFileAttr* attr);
/* The attributes of the virtual file childFid of the directory pFid. */
int dfs_getattr_ll(hdfsFS fs, FuseFid* pFid, FuseFid childFid, FuseFileAttr* attr);
/* The virtual file's size for those attributes. */
int dfs_attr_get_size(FuseFileAttr* attr);
/* The decimal digits of number (1 for 0). */
int dfs_get_nr_char_in_number(uint64_t number);
/* The next virtual inode number. */
uint32_t dfs_get_inum(void);

/* Asks the cluster; a uniq of 0 in *f is filled in. */
int getattr_ll(hdfsFS fs, FuseFid* f, FuseFileAttr* attr);
/* Answers only from this process's cache: non-zero when not cached. */
int getattrcache_ll(hdfsFS fs, FuseFid* f, FuseFileAttr* attr);
int getattr_by_name_ll(hdfsFS fs, FuseFid* pFid, const char* name, FuseFileAttr* attr);
/* Only for the path "/": the root's fid and attributes. */
int getattrpath_ll(hdfsFS fs, const char* path, FuseFid* fid, FuseFileAttr* attr);
/* The file's mode, from the cache when it can. */
int inode_filetype_ll(hdfsFS fs, FuseFid* f, int* mode);
/* Changes what mask (SetAttrBitMask) names from inAttr; outAttr receives
 * the result. perm asks for the owner's rights check. */
int setattr_ll(hdfsFS fs, FuseFid* fuseFid, int mask, FuseFileAttr* inAttr, short replication,
               FuseFileAttr* outAttr, bool perm);
/* The size of the directory's name container; 0 on error. */
uint64_t getNameContainerSize_ll(hdfsFS fs, FuseFid* f);

/* Makes name in pFid with mode & ~mask (mask is the umask; flags is not
 * used): a regular file, or with dev a device, FIFO or socket. An existing
 * file is answered with EEXIST and its attributes. [code] and errno set
 * too. The file is not left open: the daemon opens it with open_ll. */
int create_ll(hdfsFS fs, FuseFid* pFid, const char* name, int flags, mode_t mask, mode_t mode,
              uint64_t* nameSizeInBytes, dev_t* dev, FuseFid* childFid, FuseFileAttr* attr);
int mkdir_ll(hdfsFS fs, FuseFid* pFid, const char* name, int mask, int mode, bool compress,
             FuseFid* childFid, FuseFileAttr* attr);
/* [code]; -1 with EINVAL for a NULL or empty target or link name. mask is
 * not used. */
int symlink_ll(hdfsFS fs, const char* target, FuseFid* parentFid, const char* linkname, int mask,
               FuseFid* childFid, FuseFileAttr* attr);
/* A new name of sFuseFid in the directory tFuseFid; EXDEV across
 * containers. [code]; -1 with errno when the attributes cannot be
 * converted. */
int link_ll(hdfsFS fs, FuseFid* sFuseFid, FuseFid* tFuseFid, const char* linkname,
            FuseFileAttr* attr);
/* A NULL dstName keeps the name. ENOENT when either directory was removed
 * while open here. */
int rename_ll(hdfsFS fs, FuseFid* srcPFid, const char* srcName, FuseFid* dstPFid,
              const char* dstName);
/* Removes a file or (recursive: with its content) a directory. A file open
 * in this process is hidden under a new name and goes at its last close. */
int remove_ll(hdfsFS fs, FuseFid* pFid, const char* name, FuseFid* cFid, bool recursive);
int rmdir_ll(hdfsFS fs, FuseFid* pFid, const char* name);
int unlink_ll(hdfsFS fs, FuseFid* pFid, const char* name);
int make_hidden(hdfsFS fs, FuseFid* pFid, const char* name);
/* Marks cFid deleted; *canDelete is true when it is not open here. */
int mark_delete(hdfsFS fs, FuseFid* cFid, FuseFid* pFid, bool* canDelete);
/* Forgets the cached attributes of f (forced: even while it is open). */
int invalidate_inode(hdfsFS fs, FuseFid* f, bool forced);
/* 1 while written data of fid waits to be sent, else 0. */
int inode_has_pending_bufs(hdfsFS fs, FuseFid* fid);

/* After another process changed, removed or renamed: 0; -1 with EINVAL
 * for a NULL argument. to_set holds SetAttrBitMask bits. */
int setattr_ll_secondary(hdfsFS fs, FuseFid* cFid, int to_set, struct stat* attr);
int unlink_ll_secondary(hdfsFS fs, FuseFid* pFid, FuseFid* cFid);
int rename_ll_secondary(hdfsFS fs, FuseFid* spFid, FuseFid* dpFid);

/* ---- Inode data path ---- */

/* Opens f as open(2) would with flags (mode is not used). The read-ahead
 * workers call ralockcb(cbarg) before and raunlockcb(cbarg) after they
 * fill pages of this stream. Pass O_CREAT only for a file that create_ll
 * just made: it skips the access check. [errno] NULL. */
hdfsFile open_ll(hdfsFS fs, FuseFid* f, int flags, int mode, FuseRACallback ralockcb,
                 FuseRACallback raunlockcb, uint64_t cbarg);

/* Reads length bytes at offset without copying: iov[i] points into the
 * page pageList[i], which stays pinned until release_pages with the same
 * *pread flag. iov and pageList need room for length / 8192 + 2 entries.
 * The bytes read; 0 with *eofp at the end of the file. [errno] -1, and then
 * no page is held. */
tSize read_ll(hdfsFS fs, hdfsFile file, struct iovec* iov, int* outIovCount, uint64_t offset,
              uint32_t length, bool* eofp, Page** pageList, int* pread, int dora, int skip_cache);
/* Gives back the pages of one read_ll; NULL entries are skipped. */
void release_pages(hdfsFile file, Page** pageList, int pageCount, int pread);

/* Writes the vectors at offset: length. The daemon cuts each write at
 * 8 KiB file offsets before it calls this. [errno] */
tSize writev_ll(hdfsFS fs, hdfsFile file, struct iovec* iov, int iovCount, uint64_t offset,
                uint32_t length);

/* Sends the file's buffered writes: the answer to flush and fsync. [code]
 * and errno set too. */
int flush_ll(hdfsFS fs, hdfsFile file);
/* As flush_ll for a file named by fid. [code]; -1 with EINVAL for a NULL
 * argument. */
int flush_ino_ll(hdfsFS fs, FuseFid* fuseFid);
/* After another process changed the file: sends this process's buffered
 * writes and drops its cached pages, taking filesize as the size. [code];
 * -1 with EINVAL for a NULL argument. */
int flush_ll_secondary(hdfsFS fs, FuseFid* cFid, uint64_t filesize);

/* Closes the stream (with flush, sending its writes first) and frees the
 * handle. [errno] the error of the flush or close is reported; the handle
 * is freed whatever the result. Gives back no read-ahead session. */
int closefile_ll(hdfsFS fs, hdfsFile file, bool flush);

/* ---- Directories, links, extended attributes and status ---- */

/* Lists the directory dFid from the cookie offset (0: the start, with "."
 * and "..") into buf, an array of read_dir_entry records filling bufsize
 * bytes, without gaps: *numEntries records are filled. The listing stops
 * when the array is full; a later call from the last record's offset goes
 * on with the next entry. needSlashTyrn is not used. [perr]; returns
 * NULL. */
void* readdir_ll(hdfsFS fs, FuseFid* dFid, bool showVols, bool needSlashTyrn, bool showHidden,
                 int* numEntries, int* perr, uint64_t offset, bool needsChildAttrs, char* buf,
                 uint32_t bufsize);

/* The target of a symbolic link (a table reads as "tyrn::table::" and its
 * fid), a NUL-terminated string the caller frees. [errno] NULL; EINVAL for
 * a file that is not a link. */
char* readlink_ll(hdfsFS fs, FuseFid* f);

/* One extended attribute into a new buffer *val of *valLen bytes when it
 * fits size (size 0: only the length); with listxattr, the names, each
 * ended with a NUL, that fit size, and in *valLen the full length. The
 * caller frees *val. ENODATA for a missing attribute. */
int getxattr_ll(hdfsFS fs, FuseFid* fid, const char* name, char** val, int* valLen, size_t size,
                bool listxattr);
int setxattr_ll(hdfsFS fs, FuseFid* fid, const char* name, const char* value, size_t size);
/* ENODATA for a missing attribute. */
int removexattr_ll(hdfsFS fs, FuseFid* fid, const char* name);

/* Whether the thread's user may do what mask (R_OK, W_OK, X_OK) asks: 0,
 * else the refusal. */
int access_ll(hdfsFS fs, FuseFid* fid, int mask, bool isDirectory);

/* Capacity and use of the volume that holds f. [code]; -1 with EINVAL for
 * a NULL handle. */
int statfs_ll(hdfsFS fs, FuseFid* f, uint64_t* cap, uint64_t* used);
/* The cluster's capacity and use: 0; -1 with EINVAL for a NULL handle. */
int get_diskstatus(hdfsFS fs, uint64_t* cap, uint64_t* used);

/* Always NULL: block locations are not offered through a mount. */
void* getBlockInfo_ll(hdfsFS fs, FuseFid* f, long start, long len, bool usePrimaryFid);

#ifdef __cplusplus
}
#endif

#undef TYRN_FUSE_PRINTF

#endif /* TYRN_FUSE_OPS_H_ */
