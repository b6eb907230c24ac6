/* Loads the library into a fresh process and checks that doing so started
 * no thread and left the process with the same open files. */
#include <dirent.h>
#include <dlfcn.h>
#include <stdio.h>

static int CountEntries(const char* dir) {
  DIR* d = opendir(dir);
  if (d == NULL) return -1;
  int n = 0;
  struct dirent* e;
  while ((e = readdir(d)) != NULL) {
    if (e->d_name[0] != '.') n++;
  }
  closedir(d);
  return n;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s LIBRARY\n", argv[0]);
    return 2;
  }
  int threads = CountEntries("/proc/self/task");
  int files = CountEntries("/proc/self/fd");
  void* h = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (h == NULL) {
    fprintf(stderr, "dlopen: %s\n", dlerror());
    return 1;
  }
  int threadsAfter = CountEntries("/proc/self/task");
  int filesAfter = CountEntries("/proc/self/fd");
  if (threadsAfter != threads || filesAfter != files) {
    fprintf(stderr, "loading changed threads %d -> %d, files %d -> %d\n", threads, threadsAfter,
            files, filesAfter);
    return 1;
  }
  /* dlsym on our handle finds the compression library's functions too. */
  if (dlsym(h, "deflate") == NULL || dlsym(h, "inflate") == NULL) {
    fprintf(stderr, "zlib functions not reachable through the library\n");
    return 1;
  }
  return 0;
}
