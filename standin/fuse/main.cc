// tyrn-mount [-o OPTIONS] MOUNTPOINT: serves the root of the default
// cluster (the first of the clusters file) at MOUNTPOINT through the
// kernel's FUSE interface, over the library's inode operations. The
// options go to the FUSE library (allow_other, default_permissions, ...),
// except direct_io, which makes every open bypass the kernel's page cache.
//
// It goes into the background before the library starts (its threads start
// there), and the command returns once the mount is ready: 0, or 1 with a
// message when the start, the connect or the mount failed. The background
// process ends when the file system is unmounted.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "standin/fuse/mount_ops.h"
#include "standin/fuse/node_table.h"
#include "tyrn/fuse_ops.h"

namespace {

using tyrn::mount::Mount;
using tyrn::mount::NodeTable;

constexpr uint32_t kReadAheadSessions = 64;
constexpr unsigned int kMaxThreads = 16;

struct Args {
  std::vector<std::string> options;
  std::string mountpoint;
  bool directIo = false;
};

// Takes the daemon's own option out of a comma-separated list.
std::string TakeOwnOptions(const std::string& list, Args* a) {
  std::string rest;
  std::istringstream in(list);
  std::string o;
  while (std::getline(in, o, ',')) {
    if (o == "direct_io") {
      a->directIo = true;
      continue;
    }
    if (!rest.empty()) rest += ',';
    rest += o;
  }
  return rest;
}

void Usage() { fprintf(stderr, "usage: tyrn-mount [-o OPTIONS] MOUNTPOINT\n"); }

bool Parse(int argc, char** argv, Args* a) {
  for (int i = 1; i < argc; i++) {
    const std::string arg = argv[i];
    std::string list;
    if (arg == "-o" && i + 1 < argc) {
      list = argv[++i];
    } else if (arg.rfind("-o", 0) == 0 && arg.size() > 2) {
      list = arg.substr(2);
    } else if (!arg.empty() && arg[0] != '-' && a->mountpoint.empty()) {
      a->mountpoint = arg;
    } else {
      return false;
    }
    list = TakeOwnOptions(list, a);
    if (!list.empty()) a->options.push_back(list);
  }
  return !a->mountpoint.empty();
}

// The first cluster named in the clusters file of the installation.
std::string DefaultCluster() {
  const char* home = getenv("TYRN_HOME");
  const std::string dir = home != nullptr && home[0] != '\0' ? home : "/opt/tyrn";
  std::ifstream in(dir + "/conf/tyrn-clusters.conf");
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string name;
    if (words >> name) return name;
  }
  return {};
}

// Tells the waiting parent how the start went; only the first call counts.
class Ready {
 public:
  explicit Ready(int fd) : fd_(fd) {}
  void Tell(char status) {
    if (fd_ < 0) return;
    ssize_t ignored = write(fd_, &status, 1);
    (void)ignored;
    close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

int Fail(Ready* ready, const char* what, int err) {
  fprintf(stderr, "tyrn-mount: %s: %s\n", what, strerror(err));
  ready->Tell(1);
  return 1;
}

void Detach() {
  setsid();
  const int null = open("/dev/null", O_RDWR);
  if (null < 0) return;
  dup2(null, STDIN_FILENO);
  dup2(null, STDOUT_FILENO);
  dup2(null, STDERR_FILENO);
  if (null > STDERR_FILENO) close(null);
}

// The background process: start, connect, mount, then serve until the
// file system is unmounted.
int Serve(const Args& args, Ready* ready) {
  const std::string cluster = DefaultCluster();
  if (cluster.empty()) return Fail(ready, "no cluster in the clusters file", ENOENT);
  init_params_t params{};
  params.ra_sessions = kReadAheadSessions;
  if (fuseInit(nullptr, &params) != 0) return Fail(ready, "the library did not start", errno);
  hdfsFS fs = nullptr;
  if (fuseConnectCluster(cluster.c_str(), &fs) != 0) {
    return Fail(ready, cluster.c_str(), errno);
  }
  FuseFid root{};
  FuseFileAttr rootAttr{};
  if (const int rc = getattrpath_ll(fs, "/", &root, &rootAttr); rc != 0) {
    return Fail(ready, "the root cannot be read", tyrn::mount::ToErrno(rc));
  }
  NodeTable nodes(root);
  Mount mount{fs, &nodes};
  mount.directIo = args.directIo;

  std::vector<std::string> words = {"tyrn-mount", "-o", "fsname=tyrn,subtype=tyrn"};
  for (const std::string& o : args.options) {
    words.push_back("-o");
    words.push_back(o);
  }
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  fuse_args fargs = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
  const fuse_lowlevel_ops& ops = tyrn::mount::MountOps();
  fuse_session* se = fuse_session_new(&fargs, &ops, sizeof(ops), &mount);
  if (se == nullptr) return Fail(ready, "bad mount options", EINVAL);
  mount.session = se;
  if (fuse_set_signal_handlers(se) != 0 || fuse_session_mount(se, args.mountpoint.c_str()) != 0) {
    fuse_session_destroy(se);
    return Fail(ready, args.mountpoint.c_str(), EIO);
  }
  ready->Tell(0);
  Detach();
  fuse_loop_config* cfg = fuse_loop_cfg_create();
  fuse_loop_cfg_set_max_threads(cfg, kMaxThreads);
  const int rc = fuse_session_loop_mt(se, cfg);
  fuse_loop_cfg_destroy(cfg);
  fuse_session_unmount(se);
  fuse_remove_signal_handlers(se);
  fuse_session_destroy(se);
  fuse_opt_free_args(&fargs);
  return rc == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Args args;
  if (!Parse(argc, argv, &args)) {
    Usage();
    return 2;
  }
  struct stat st {};
  if (stat(args.mountpoint.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    fprintf(stderr, "tyrn-mount: %s: not a directory\n", args.mountpoint.c_str());
    return 1;
  }
  int pipefd[2];
  if (pipe(pipefd) != 0) return 1;
  const pid_t child = fork();
  if (child < 0) {
    perror("tyrn-mount: fork");
    return 1;
  }
  if (child == 0) {
    close(pipefd[0]);
    Ready ready(pipefd[1]);
    _exit(Serve(args, &ready));
  }
  close(pipefd[1]);
  char status = 1;
  const ssize_t got = read(pipefd[0], &status, 1);
  close(pipefd[0]);
  return got == 1 && status == 0 ? 0 : 1;
}
