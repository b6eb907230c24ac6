#include "fs/common/security/trusted_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "fs/common/security/security_log.h"

namespace tyrn::fs {
namespace {

const char* KindOf(mode_t mode) {
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

// Why the opened file may not be trusted, with the code to give; 0 when it
// may.
int Verdict(const struct stat& st, const char* path, const char* what) {
  const uid_t me = geteuid();
  if (S_ISDIR(st.st_mode)) {
    SecurityLog(kSecLogFailure, "Refusing %s %s: it is a directory\n", what, path);
    return EISDIR;
  }
  if (!S_ISREG(st.st_mode)) {
    SecurityLog(kSecLogFailure, "Refusing %s %s: it is %s, not a regular file\n", what, path,
                KindOf(st.st_mode));
    return EACCES;
  }
  if (st.st_uid != me && st.st_uid != 0) {
    SecurityLog(kSecLogFailure,
                "Refusing %s %s: it belongs to uid %u, not to this process's user (uid %u) or "
                "root\n",
                what, path, unsigned(st.st_uid), unsigned(me));
    return EACCES;
  }
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    SecurityLog(kSecLogFailure, "Refusing %s %s: others may write to it (mode %04o)\n", what, path,
                unsigned(st.st_mode & 07777));
    return EACCES;
  }
  return 0;
}

}  // namespace

bool IsUntrustedFileError(int err) { return err == EACCES || err == ELOOP || err == EISDIR; }

int OpenTrustedFile(const char* path, const char* what, int* fd) {
  *fd = -1;
  int f = open(path, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (f < 0) {
    const int err = errno;
    if (err == ELOOP) {
      SecurityLog(kSecLogFailure, "Refusing %s %s: it is a symbolic link\n", what, path);
    } else if (err == EACCES) {
      SecurityLog(kSecLogFailure, "Refusing %s %s: this process may not read it\n", what, path);
    } else if (err == ENXIO) {
      // What opening a socket, or a device without its driver, gives.
      SecurityLog(kSecLogFailure, "Refusing %s %s: it is not a regular file\n", what, path);
      return EACCES;
    }
    return err;
  }
  struct stat st;
  if (fstat(f, &st) != 0) {
    const int err = errno;
    close(f);
    return err;
  }
  if (int err = Verdict(st, path, what)) {
    close(f);
    return err;
  }
  if ((st.st_mode & (S_IRGRP | S_IROTH)) != 0) {
    SecurityLog(kSecLogFailure, "Warning: %s %s: other users may read it (mode %04o)\n", what, path,
                unsigned(st.st_mode & 07777));
  }
  // Reads block as they would on any regular file.
  fcntl(f, F_SETFL, fcntl(f, F_GETFL) & ~O_NONBLOCK);
  *fd = f;
  return 0;
}

}  // namespace tyrn::fs
