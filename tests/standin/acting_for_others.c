/*
 * Tells what the ticket that it was given lets this program do: it lists
 * the root as its own user, then as the user "nobody", and prints "others"
 * when the second listing was let through, "self only" when the cluster
 * refused it (EPERM). Exits 0 then, else 1 after saying what failed.
 */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <tyrn/hdfs.h>

/* 0, or the errno value of the listing (an empty directory lists as NULL
 * with errno 0). */
static int list_root(hdfsFS fs) {
  int n = 0;
  errno = 0;
  hdfsFileInfo* entries = hdfsListDirectory(fs, "/", &n);
  if (entries == NULL) return errno;
  hdfsFreeFileInfo(entries, n);
  return 0;
}

int main(void) {
  hdfsFS self = hdfsConnect("default", 0);
  const int own = self != NULL ? list_root(self) : errno;
  if (own != 0) {
    fprintf(stderr, "acting_for_others: as itself: %s\n", strerror(own));
    return 1;
  }
  hdfsFS nobody = hdfsConnectAsUser("default", 0, "nobody");
  if (nobody == NULL) {
    fprintf(stderr, "acting_for_others: connecting as nobody: %s\n", strerror(errno));
    return 1;
  }
  const int err = list_root(nobody);
  hdfsDisconnect(nobody);
  hdfsDisconnect(self);
  if (err != 0 && err != EPERM) {
    fprintf(stderr, "acting_for_others: as nobody: %s\n", strerror(err));
    return 1;
  }
  puts(err == 0 ? "others" : "self only");
  return 0;
}
