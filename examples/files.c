/*
 * files: writes a file to the default cluster, lists its directory, reads
 * the file back and checks every byte, saying what it does on the way.
 *
 * Build it against the installed library:
 *   cc -std=c99 files.c -o files $(pkg-config --cflags --libs tyrn-client)
 * and run it where a cluster is known, for instance under the stand-in:
 *   tyrn-standin -- ./files
 *
 * It exits with 0 when all went well, else with 1 after naming the step
 * that failed and the reason (errno's text).
 */
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <tyrn/hdfs.h>

#define DIRECTORY "/examples"
#define PATH DIRECTORY "/hello.txt"

static const char kText[] = "Hello from the Tyrn C file-system API.\n";

static int fail(const char* step) {
  const int err = errno;
  fprintf(stderr, "files: %s failed: %s\n", step,
          err != 0 ? strerror(err) : "no reason given (is a cluster configured in TYRN_HOME?)");
  return 1;
}

static int write_file(hdfsFS fs) {
  printf("Writing %zu bytes to %s\n", sizeof kText - 1, PATH);
  /* O_WRONLY makes the file (and its directory) or empties an existing one. */
  hdfsFile out = hdfsOpenFile(fs, PATH, O_WRONLY, 0, 0, 0);
  if (out == NULL) return fail("opening " PATH " for writing");
  if (hdfsWrite(fs, out, kText, (tSize)(sizeof kText - 1)) != (tSize)(sizeof kText - 1)) {
    fail("writing " PATH);
    hdfsCloseFile(fs, out);
    return 1;
  }
  /* The data goes to the cluster behind the caller; closing waits for it. */
  if (hdfsCloseFile(fs, out) != 0) return fail("closing " PATH);
  return 0;
}

static int list_directory(hdfsFS fs) {
  printf("Listing %s\n", DIRECTORY);
  int n = 0;
  hdfsFileInfo* entries = hdfsListDirectory(fs, DIRECTORY, &n);
  if (entries == NULL) return fail("listing " DIRECTORY);
  for (int i = 0; i < n; i++) {
    printf("  %c %-30s %8lld bytes, owner %s\n", (char)entries[i].mKind, entries[i].mName,
           (long long)entries[i].mSize, entries[i].mOwner);
  }
  hdfsFreeFileInfo(entries, n);
  return 0;
}

static int read_and_verify(hdfsFS fs) {
  printf("Reading %s back\n", PATH);
  hdfsFile in = hdfsOpenFile(fs, PATH, O_RDONLY, 0, 0, 0);
  if (in == NULL) return fail("opening " PATH " for reading");
  char buffer[sizeof kText + 16];
  tSize total = 0;
  for (;;) {
    /* A read may give fewer bytes than asked; 0 is the end of the file. */
    tSize n = hdfsRead(fs, in, buffer + total, (tSize)sizeof buffer - total);
    if (n < 0) {
      fail("reading " PATH);
      hdfsCloseFile(fs, in);
      return 1;
    }
    if (n == 0) break;
    total += n;
    if (total == (tSize)sizeof buffer) break;
  }
  if (hdfsCloseFile(fs, in) != 0) return fail("closing " PATH);
  if (total != (tSize)(sizeof kText - 1) || memcmp(buffer, kText, sizeof kText - 1) != 0) {
    fprintf(stderr, "files: %s holds %d bytes that differ from those written\n", PATH, (int)total);
    return 1;
  }
  printf("Read %d bytes; they match what was written\n", (int)total);
  return 0;
}

int main(void) {
  printf("Connecting to the default cluster\n");
  hdfsFS fs = hdfsConnect("default", 0);
  if (fs == NULL) return fail("connecting");
  int failed = write_file(fs) || list_directory(fs) || read_and_verify(fs);
  if (!failed) {
    printf("Removing %s\n", PATH);
    if (hdfsDelete(fs, PATH, 0) != 0) failed = fail("removing " PATH);
  }
  if (hdfsDisconnect(fs) != 0 && !failed) failed = fail("disconnecting");
  if (!failed) printf("Done\n");
  return failed;
}
