// tyrn-standin [--nodes N] [--secure [--proxy-ticket]] [--local] [--volume NAME]...
//              [--json-tables] [--stream PATH]... [--partitions N]
//              -- COMMAND...
//
// Starts a stand-in cluster named "standin" (three remote nodes unless told
// otherwise), with --json-tables the JSON exerciser's tables in its root
// and with each --stream a stream whose topics are made by first use with
// the partitions of --partitions (3 unless told otherwise), all owned by
// the calling user; writes a temporary installation directory
// holding its clusters file, an empty conf/dbclient.conf and, when secure,
// a ticket file of the calling user, runs
// COMMAND with TYRN_HOME (and TYRN_KEYFILE_KEY, TYRN_TICKETFILE_LOCATION)
// set, then stops the cluster, removes the directory and exits with the
// command's status: its exit code, or 128 + the signal that ended it.
//
// The ticket is an ordinary user's, as a real cluster gives its users: it
// may not act for other users, and the command's process gets no key of the
// servers, nor can it read them from this program's memory. --proxy-ticket gives one that may act
// for others instead, for a command that serves many users. Failures of its own exit 125; a command
// that cannot be run 126 or 127. --help (or -h) prints the synopsis and every option and exits 0.
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "standin/cluster/cluster.h"
#include "standin/cluster/json_exerciser_tables.h"

namespace tyrn::fs::standin {
namespace {

constexpr int kOwnFailure = 125;
constexpr int kCannotRun = 126;
constexpr int kNotFound = 127;
constexpr int kSignalBase = 128;
constexpr int kMaxNodes = 250;  // addresses 127.0.0.2 to 127.0.0.251
// Partitions of a topic that a stream of --stream makes on first use,
// unless --partitions says otherwise; at most one per partition id that
// a stream row key can hold.
constexpr int32_t kStreamPartitions = 3;
constexpr long kMaxStreamPartitions = 4096;
constexpr const char* kUsage =
    "usage: tyrn-standin [--nodes N] [--secure [--proxy-ticket]] [--local] [--volume NAME]... "
    "[--json-tables] [--stream PATH]... [--partitions N] "
    "-- COMMAND...\n";
constexpr const char* kHelp =
    "Runs COMMAND against a stand-in cluster named \"standin\" on loopback, with TYRN_HOME set\n"
    "to a temporary installation directory holding conf/tyrn-clusters.conf and an empty\n"
    "conf/dbclient.conf, then stops the cluster, removes the directory and exits with the\n"
    "command's status (128 + the signal that ended it; 125 for a failure of its own, 126 or\n"
    "127 when the command cannot be run).\n"
    "\n"
    "  --nodes N         N nodes (1 to 250; 3 unless told otherwise), on 127.0.0.2 and up\n"
    "  --local           the first node on 127.0.0.1, the client's own node\n"
    "  --secure          a secure cluster: TYRN_KEYFILE_KEY and TYRN_TICKETFILE_LOCATION are\n"
    "                    set, the ticket an ordinary user's of the calling user\n"
    "  --proxy-ticket    with --secure, a ticket that may act for other users\n"
    "  --volume NAME     an unmounted volume NAME besides the root volume (repeatable)\n"
    "  --json-tables     the tables that bin/jsoncrud exercises\n"
    "  --stream PATH     a stream of the calling user at PATH, whose topics are made by their\n"
    "                    first use (repeatable)\n"
    "  --partitions N    partitions of each topic a stream makes (1 to 4096; 3 unless told\n"
    "                    otherwise)\n"
    "  -h, --help        print this and exit\n";

volatile sig_atomic_t childPid = 0;
volatile sig_atomic_t pendingSignal = 0;

// Passes a signal on to the command, or keeps it for when the command
// starts.
void Forward(int sig) {
  if (childPid > 0) {
    kill(childPid, sig);
  } else {
    pendingSignal = sig;
  }
}

struct Args {
  ClusterOptions cluster;
  std::vector<std::string> volumes;  // made unmounted, beside the root volume
  bool jsonTables = false;
  bool proxyTicket = false;  // the ticket may act for other users
  // Streams owned by the caller, their parent directories made as needed.
  std::vector<std::string> streams;
  int32_t partitions = kStreamPartitions;
  std::vector<char*> command;
  bool help = false;
};

// Makes the stream at `path` for the calling user, with the directories
// above it.
bool MakeStream(Cluster& cluster, const std::string& path, int32_t partitions) {
  Caller me;
  me.uid = getuid();
  me.gids = {getgid()};
  for (size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string dir = path.substr(0, slash);
    if (!cluster.files().Resolve(dir)) {
      if (!cluster.files().MakeDir(dir, 0755, me)) return false;
    }
  }
  StreamOptions o;
  o.owner = me;
  o.defaultPartitions = partitions;
  return cluster.CreateStream(path, o).has_value();
}

// A whole decimal number from 1 to `max`.
bool Number(const char* text, long max, long* n) {
  char* end = nullptr;
  errno = 0;
  *n = std::strtol(text, &end, 10);
  return *text != '\0' && *end == '\0' && errno == 0 && *n >= 1 && *n <= max;
}

bool ParseArgs(int argc, char** argv, Args* args) {
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; i++) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      args->help = true;
      return true;
    }
    if (a == "--secure") {
      args->cluster.secure = true;
    } else if (a == "--proxy-ticket") {
      args->proxyTicket = true;
    } else if (a == "--local") {
      args->cluster.local = true;
    } else if (a == "--json-tables") {
      args->jsonTables = true;
    } else if (a == "--volume" && i + 1 < argc && *argv[i + 1] != '\0' && *argv[i + 1] != '-') {
      args->volumes.emplace_back(argv[++i]);
    } else if (a == "--stream" && i + 1 < argc && *argv[i + 1] == '/' && argv[i + 1][1] != '\0') {
      args->streams.emplace_back(argv[++i]);
    } else if (a == "--nodes" && i + 1 < argc) {
      long n = 0;
      if (!Number(argv[++i], kMaxNodes, &n)) return false;
      args->cluster.nodes = static_cast<int>(n);
    } else if (a == "--partitions" && i + 1 < argc) {
      long n = 0;
      if (!Number(argv[++i], kMaxStreamPartitions, &n)) return false;
      args->partitions = static_cast<int32_t>(n);
    } else {
      return false;
    }
  }
  if (i + 1 >= argc || (args->proxyTicket && !args->cluster.secure)) return false;
  for (i++; i < argc; i++) args->command.push_back(argv[i]);
  args->command.push_back(nullptr);
  return true;
}

// The calling user's name and groups, primary group first.
void CallingUser(std::string* name, std::vector<uint32_t>* gids) {
  passwd pw{};
  passwd* found = nullptr;
  std::vector<char> buf(16384);
  *name = getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found
              ? pw.pw_name
              : std::to_string(getuid());
  gids->push_back(getgid());
  int n = getgroups(0, nullptr);
  std::vector<gid_t> groups(n > 0 ? static_cast<size_t>(n) : 0);
  n = getgroups(static_cast<int>(groups.size()), groups.data());
  for (int k = 0; k < n; k++) {
    if (groups[static_cast<size_t>(k)] != getgid()) gids->push_back(groups[static_cast<size_t>(k)]);
  }
}

// Writes the installation directory's files; the settings the command
// needs go to `env`.
bool WriteHome(Cluster& cluster, const std::string& home, bool proxyTicket,
               std::vector<std::pair<std::string, std::string>>* env, std::string* error) {
  std::string conf = home + "/conf";
  if (mkdir(conf.c_str(), 0700) != 0) {
    *error = conf + ": " + std::strerror(errno);
    return false;
  }
  std::string clusters = conf + "/tyrn-clusters.conf";
  std::ofstream out(clusters);
  out << cluster.ClustersFileLine();
  out.close();
  if (!out) {
    *error = clusters + ": cannot be written";
    return false;
  }
  // The table client's settings: none, so every one has its default.
  std::string dbclient = conf + "/dbclient.conf";
  std::ofstream empty(dbclient);
  empty.close();
  if (!empty) {
    *error = dbclient + ": cannot be written";
    return false;
  }
  env->emplace_back("TYRN_HOME", home);
  if (!cluster.secure()) return true;
  std::string name;
  std::vector<uint32_t> gids;
  CallingUser(&name, &gids);
  std::string ticketFile = home + "/tyrnticket";
  TicketAndKey ticket = proxyTicket ? cluster.IssueProxyTicket(getuid(), name, std::move(gids))
                                    : cluster.IssueUserTicket(getuid(), name, std::move(gids));
  if (!cluster.WriteTicketFile(ticketFile, ticket, error)) return false;
  for (auto& kv : cluster.Environment(ticketFile)) env->push_back(kv);
  return true;
}

// This process's environment with `env` put over it, as execve takes it.
class Environment {
 public:
  explicit Environment(const std::vector<std::pair<std::string, std::string>>& env) {
    for (char** e = environ; *e; e++) {
      std::string_view entry(*e);
      bool replaced = false;
      for (auto& kv : env) replaced |= entry.substr(0, kv.first.size() + 1) == kv.first + "=";
      if (!replaced) strings_.emplace_back(entry);
    }
    for (auto& [k, v] : env) strings_.push_back(k + "=" + v);
    for (auto& s : strings_) pointers_.push_back(s.data());
    pointers_.push_back(nullptr);
  }
  char** get() { return pointers_.data(); }

 private:
  std::vector<std::string> strings_;
  std::vector<char*> pointers_;
};

// Runs the command to its end; its status as this program's exit code.
// The child only calls what is safe after a fork of a threaded process.
int RunCommand(const std::vector<char*>& command, Environment& env) {
  if (pendingSignal) return kSignalBase + pendingSignal;
  pid_t pid = fork();
  if (pid < 0) {
    std::perror("tyrn-standin: fork");
    return kOwnFailure;
  }
  if (pid == 0) {
    execvpe(command[0], command.data(), env.get());
    int err = errno;
    constexpr char kMessage[] = "tyrn-standin: the command cannot be run\n";
    ssize_t ignored = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
    (void)ignored;
    _exit(err == ENOENT ? kNotFound : kCannotRun);
  }
  childPid = pid;
  if (pendingSignal) kill(pid, pendingSignal);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      std::perror("tyrn-standin: waitpid");
      return kOwnFailure;
    }
  }
  childPid = 0;
  return WIFEXITED(status) ? WEXITSTATUS(status) : kSignalBase + WTERMSIG(status);
}

int Main(int argc, char** argv) {
  // The command runs as the same user and could otherwise read this
  // process's memory through /proc, and with it the servers' keys, with
  // which it could seal a ticket for anyone. The command's own exec makes it
  // dumpable again. The nodes are threads of this process.
  if (prctl(PR_SET_DUMPABLE, 0) != 0) {
    std::perror("tyrn-standin: prctl");
    return kOwnFailure;
  }
  Args args;
  if (!ParseArgs(argc, argv, &args)) {
    std::fputs(kUsage, stderr);
    return kOwnFailure;
  }
  if (args.help) {
    std::fputs(kUsage, stdout);
    std::fputs(kHelp, stdout);
    return 0;
  }
  struct sigaction sa {};
  sa.sa_handler = Forward;
  sigemptyset(&sa.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);

  Cluster cluster(args.cluster);
  std::string error;
  if (!cluster.Start(&error)) {
    std::fprintf(stderr, "tyrn-standin: %s\n", error.c_str());
    return kOwnFailure;
  }
  for (const std::string& v : args.volumes) {
    VolumeSetup setup;
    setup.name = v;
    if (!cluster.locations().CreateVolume(setup)) {
      std::fprintf(stderr, "tyrn-standin: volume %s cannot be made\n", v.c_str());
      cluster.Stop();
      return kOwnFailure;
    }
  }
  if (args.jsonTables) {
    Caller me;
    me.uid = getuid();
    std::string name;
    CallingUser(&name, &me.gids);
    if (!MakeJsonExerciserTables(cluster, me, &error)) {
      std::fprintf(stderr, "tyrn-standin: %s\n", error.c_str());
      cluster.Stop();
      return kOwnFailure;
    }
  }
  for (const std::string& path : args.streams) {
    if (!MakeStream(cluster, path, args.partitions)) {
      std::fprintf(stderr, "tyrn-standin: stream %s cannot be made\n", path.c_str());
      cluster.Stop();
      return kOwnFailure;
    }
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tyrn-standin.XXXXXX";
  if (!mkdtemp(pattern.data())) {
    std::fprintf(stderr, "tyrn-standin: %s: %s\n", pattern.c_str(), std::strerror(errno));
    return kOwnFailure;
  }
  std::vector<std::pair<std::string, std::string>> env;
  int code = kOwnFailure;
  if (WriteHome(cluster, pattern, args.proxyTicket, &env, &error)) {
    Environment full(env);
    code = RunCommand(args.command, full);
  } else {
    std::fprintf(stderr, "tyrn-standin: %s\n", error.c_str());
  }
  cluster.Stop();
  std::error_code ec;
  std::filesystem::remove_all(pattern, ec);
  if (ec) std::fprintf(stderr, "tyrn-standin: %s: %s\n", pattern.c_str(), ec.message().c_str());
  return code;
}

}  // namespace
}  // namespace tyrn::fs::standin

int main(int argc, char** argv) { return tyrn::fs::standin::Main(argc, argv); }
