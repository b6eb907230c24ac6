// Opening a ticket or key file that this process may trust. Such a file
// decides who the process is to the cluster, and the default ticket file
// lies in a directory that every user can write: a file of another user,
// one that others may change, or anything that is not a plain file could
// make the process act as someone else, or hang it.
#pragma once

namespace tyrn::fs {

// The codes of a file that exists but is not trusted: EACCES (another
// owner, writable by group or others, not a regular file, or unreadable),
// ELOOP (a symbolic link) and EISDIR (a directory).
bool IsUntrustedFileError(int err);

// Opens `path` for reading without following a symbolic link at the last
// step and without blocking, and accepts it only when it is a regular file
// owned by the effective user or by root that neither group nor others may
// write. `what` names the kind of file ("ticket file", "key file") in the
// one line that a refusal prints. A file that others may read is used, with
// one warning line. 0 with `*fd` open (the caller closes it), or an errno
// value: ENOENT for a missing file, one of IsUntrustedFileError's codes.
int OpenTrustedFile(const char* path, const char* what, int* fd);

}  // namespace tyrn::fs
