// File information, directory listings and the access check of the C
// front ends.
#pragma once

#include <cstdint>

#include "fs/client/fileclient/cc/support/file_info.h"
#include "fs/proto/common.pb.h"

namespace tyrn::fs {

class FenClient;
struct FenClntFileAttr;

// One record (new; FreeFileInfo with n 1) of `fattr`, named `name` or, with
// `needSlashTyrn`, "/tyrn/<cluster>/<name>"; null with errno ENOMEM.
// `sympath` is not used.
hdfsFileInfo* createHdfsFileInfo(FenClient* clnt, const char* name, const FenClntFileAttr* fattr,
                                 const char* sympath, bool needSlashTyrn);
// The records of every entry of the directory `name`, in the server's
// order, each named by the directory's path and its whole entry name; an
// array of *numEntries records (new[]), or null with *perr. An entry whose
// record cannot be made is left out. `honorInCookie` asks for the page at
// *inCookie of at most `bufsize` bytes; `fillStat` and `buf` are not used.
hdfsFileInfo* readdirplus(FenClient* fenClnt, const char* name, bool showVols, bool needSlashTyrn,
                          bool showHidden, int* numEntries, int* perr, bool honorInCookie,
                          uint64_t* inCookie, void* fillStat, void* buf, uint32_t bufsize);
hdfsFileInfo* readdirplus(FenClient* fenClnt, const char* name, bool showVols, bool needSlashTyrn,
                          bool showHidden, int* numEntries, int* perr);
// Frees host lists: each host string, each list, the outer list. Null sets
// errno EINVAL.
void freeHosts(char*** blockHosts);
// 0 when the acting user holds exactly `accessBits` of `fid`, else the
// error.
int hasAccess(FenClient* fenClnt, const FidMsg& fid, int accessBits);

}  // namespace tyrn::fs
