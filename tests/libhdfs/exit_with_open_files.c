/* A program that returns from main with files still open: one being read
 * with read-ahead under way, one with written bytes not yet sent, and the
 * connection never given back. Run under the stand-in cluster; its exit
 * must be quiet (status 0, nothing on standard error). */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <tyrn/hdfs.h>

enum { kCall = 65536, kCalls = 160 }; /* 10 MiB: large enough for read-ahead */

static char buf[kCall];

static int Fail(const char* what) {
  fprintf(stderr, "%s: %s\n", what, strerror(errno));
  return 1;
}

int main(void) {
  hdfsFS fs = hdfsConnect("default", 0);
  if (fs == NULL) return Fail("connect");
  hdfsFile w = hdfsOpenFile(fs, "/exit/big", O_WRONLY, 0, 0, 0);
  if (w == NULL) return Fail("open for writing");
  for (int i = 0; i < kCalls; i++) {
    memset(buf, 'a' + i % 26, sizeof buf);
    if (hdfsWrite(fs, w, buf, kCall) != kCall) return Fail("write");
  }
  if (hdfsCloseFile(fs, w) != 0) return Fail("close");

  hdfsFile r = hdfsOpenFile(fs, "/exit/big", O_RDONLY, 0, 0, 0);
  if (r == NULL) return Fail("open for reading");
  for (int i = 0; i < 8; i++) {
    if (hdfsRead(fs, r, buf, kCall) != kCall) return Fail("read");
  }
  hdfsFile rw = hdfsOpenFile(fs, "/exit/rw", O_RDWR, 0, 0, 0);
  if (rw == NULL) return Fail("open for reading and writing");
  if (hdfsWrite(fs, rw, buf, 1000) != 1000) return Fail("write behind");
  hdfsFile again = hdfsOpenFile(fs, "/exit/big", O_RDONLY, 0, 0, 0);
  if (again == NULL || hdfsSeek(fs, again, 4 << 20) != 0) return Fail("open again");
  for (int i = 0; i < 8; i++) {
    if (hdfsRead(fs, again, buf, kCall) != kCall) return Fail("read again");
  }
  return 0;
}
