#include "fs/common/cluster/cluster_conf_parser.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <utility>

#include "fs/common/cluster/client_tracing.h"
#include "fs/common/cluster/site_options.h"
#include "fs/common/cluster/tyrn_home.h"
#include "fs/common/error_text.h"
#include "fs/common/security/cluster_options.h"
#include "fs/common/trace/trace.h"

namespace tyrn::fs {

TYRN_TRACE_FILE(FileId::FS_CLIENT_FILECLIENT_CC_LIBHDFS_FCCLUSTERCONF_CC);

namespace {

using FilePtr = std::unique_ptr<FILE, decltype(&fclose)>;

bool SameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// The well-formed servers of a comma-separated host list; none when the
// list is too long.
std::optional<std::vector<ClusterServer>> ParseHostList(std::string_view hosts) {
  if (hosts.size() > FCClusterConfParser::kMaxHostListLength) {
    TRACE(LibHdfsFCClusterconf, Err, "host list of %d characters is longer than %d",
          static_cast<int>(hosts.size()),
          static_cast<int>(FCClusterConfParser::kMaxHostListLength));
    return std::nullopt;
  }
  std::vector<ClusterServer> servers;
  while (!hosts.empty()) {
    size_t comma = hosts.find(',');
    std::string_view item = hosts.substr(0, comma);
    hosts.remove_prefix(comma == std::string_view::npos ? hosts.size() : comma + 1);
    if (std::optional<ClusterServer> server = ParseServerToken(item)) {
      servers.push_back(std::move(*server));
    } else {
      TRACE(LibHdfsFCClusterconf, Err, "host list item %s is no host[:port], left out", item);
    }
  }
  return servers;
}

uint16_t PortOrDefault(uint16_t port) { return port != 0 ? port : kDefaultQarnPort; }

}  // namespace

// The accepted lines of one reading of the clusters file: each names at
// least one server, and no two name the same cluster.
struct FCClusterConfParser::FileRead {
  timespec mtime{};
  std::vector<std::pair<int, ClusterConfLine>> lines;  // with their line numbers
};

FCClusterConfParser::FCClusterConfParser() : clustersPath_(JoinPath(TyrnHome(), kClustersFile)) {
  bool changed;
  ReadClustersFile(&changed, nullptr);
  ReadSiteSettings();
}

FCClusterConfEntry* FCClusterConfParser::LookupCluster(std::string_view name) {
  MutexLock lock(&mtx_);
  return FindByName(name);
}

FCClusterConfEntry* FCClusterConfParser::LookupCluster(std::string_view host, uint16_t port) {
  port = PortOrDefault(port);
  MutexLock lock(&mtx_);
  for (const auto& e : entries_) {
    for (const ClusterServer& s : e->servers) {
      if (SameServer(s, host, port)) return e.get();
    }
  }
  return nullptr;
}

FCClusterConfEntry* FCClusterConfParser::AddCluster(std::string_view host, uint16_t port) {
  if (host.empty()) return nullptr;
  MutexLock lock(&mtx_);
  return Add(std::string(host), {ClusterServer{std::string(host), PortOrDefault(port)}});
}

FCClusterConfEntry* FCClusterConfParser::LookupTyrnDBCluster(std::string_view hosts) {
  std::optional<std::vector<ClusterServer>> servers = ParseHostList(hosts);
  if (!servers) return nullptr;
  MutexLock lock(&mtx_);
  for (const auto& e : entries_) {
    for (const ClusterServer& listed : e->servers) {
      for (const ClusterServer& wanted : *servers) {
        if (SameServer(listed, wanted.host, wanted.port)) return e.get();
      }
    }
  }
  return nullptr;
}

FCClusterConfEntry* FCClusterConfParser::AddTyrnDBCluster(std::string_view hosts) {
  std::optional<std::vector<ClusterServer>> servers = ParseHostList(hosts);
  if (!servers || servers->empty()) return nullptr;
  std::string name = servers->front().host;
  MutexLock lock(&mtx_);
  return Add(std::move(name), std::move(*servers));
}

FCClusterConfEntry* FCClusterConfParser::GetDefaultClusterEntry() {
  MutexLock lock(&mtx_);
  return default_;
}

const char* FCClusterConfParser::GetDefaultClusterName() {
  MutexLock lock(&mtx_);
  return default_ != nullptr ? default_->name.c_str() : nullptr;
}

int FCClusterConfParser::GetClusterHostPorts(const FCClusterConfEntry* cce,
                                             std::vector<uint64_t>* ips) {
  ips->clear();
  if (cce == nullptr) return 0;
  for (const ClusterServer& s : cce->servers) {
    if (std::optional<uint32_t> ip = ResolveIPv4(s.host)) {
      ips->push_back(AddressPortWord(*ip, s.port));
    } else {
      TRACE(LibHdfsFCClusterconf, Err, "cannot resolve %s, a server of cluster %s", s.host,
            cce->name);
    }
  }
  return static_cast<int>(ips->size());
}

void FCClusterConfParser::SetClient(FCClusterConfEntry* cce, FenClient* client) {
  if (cce != nullptr) cce->client_.store(client);
}

int FCClusterConfParser::RefreshClusters() {
  bool changed;
  return ReadClustersFile(&changed, nullptr);
}

int FCClusterConfParser::GetClusters(char** list, int num, int* count) {
  if (list == nullptr || count == nullptr) {
    errno = EINVAL;
    return -1;
  }
  bool changed;
  std::vector<std::string> names;
  int err = ReadClustersFile(&changed, &names);
  if (err != 0 || !changed) return err;
  int n = 0;
  for (; n < num && n < static_cast<int>(names.size()); n++) {
    list[n] = strdup(names[n].c_str());
    if (list[n] == nullptr) break;
  }
  *count = n;
  return 0;
}

int FCClusterConfParser::ReadClustersFile(bool* changed, std::vector<std::string>* names) {
  *changed = false;
  FilePtr file(fopen(clustersPath_.c_str(), "re"), &fclose);
  struct stat st {};
  if (file == nullptr || fstat(fileno(file.get()), &st) != 0) {
    int err = errno;
    if (err == ENOENT) {
      TRACE(LibHdfsFCClusterconf, Warn, "File %s not found", clustersPath_);
    } else {
      TRACE(LibHdfsFCClusterconf, Err, "error opening %s, err: %s", clustersPath_, STRERROR(err));
    }
    return -1;
  }
  {
    MutexLock lock(&mtx_);
    if (fileMtime_ && SameTime(*fileMtime_, st.st_mtim)) return 0;
  }
  *changed = true;

  FileRead read;
  read.mtime = st.st_mtim;
  std::set<std::string, std::less<>> seen;
  char* buf = nullptr;
  size_t cap = 0;
  ssize_t len;
  for (int lineNo = 1; (len = getline(&buf, &cap, file.get())) >= 0; lineNo++) {
    std::string_view text(buf, static_cast<size_t>(len));
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    std::optional<ClusterConfLine> line = ParseClusterConfLine(text);
    if (!line) continue;
    for (const std::string& bad : line->badServers) {
      TRACE(LibHdfsFCClusterconf, Err, "server %s at %s:%d is no host[:port], left out", bad,
            clustersPath_, lineNo);
    }
    if (line->servers.empty()) {
      TRACE(LibHdfsFCClusterconf, Err, "cluster %s at %s:%d names no server, line skipped",
            line->name, clustersPath_, lineNo);
      continue;
    }
    if (!seen.insert(line->name).second) {
      TRACE(LibHdfsFCClusterconf, Err, "cluster %s at %s:%d is named before, line skipped",
            line->name, clustersPath_, lineNo);
      continue;
    }
    if (names != nullptr) names->push_back(line->name);
    read.lines.emplace_back(lineNo, std::move(*line));
  }
  int readErr = ferror(file.get()) != 0 ? errno : 0;
  free(buf);
  if (readErr != 0) {  // nothing is taken; the next call reads again
    TRACE(LibHdfsFCClusterconf, Err, "error reading %s, err: %s", clustersPath_, STRERROR(readErr));
    return -1;
  }

  for (const ClusterConfLine* added : Merge(read)) {
    for (const std::string& option : added->options) {
      if (ParseClusterOptions(added->name.c_str(), option.c_str()) != 0) {
        TRACE(LibHdfsFCClusterconf, Err, "option %s of cluster %s refused", option, added->name);
      }
    }
    SetClusterConfParsingDone();
  }
  return 0;
}

std::vector<const ClusterConfLine*> FCClusterConfParser::Merge(const FileRead& file) {
  std::vector<const ClusterConfLine*> added;
  MutexLock lock(&mtx_);
  fileMtime_ = file.mtime;
  for (const auto& [lineNo, line] : file.lines) {
    if (FindByName(line.name) != nullptr) continue;  // known: the first entry wins
    FCClusterConfEntry* e = Add(line.name, line.servers);
    if (default_ == nullptr) default_ = e;
    added.push_back(&line);
  }
  return added;
}

FCClusterConfEntry* FCClusterConfParser::Add(std::string name, std::vector<ClusterServer> servers) {
  auto e = std::make_unique<FCClusterConfEntry>();
  e->name = std::move(name);
  e->servers = std::move(servers);
  entries_.push_back(std::move(e));
  return entries_.back().get();
}

FCClusterConfEntry* FCClusterConfParser::FindByName(std::string_view name) {
  for (const auto& e : entries_) {
    if (e->name == name) return e.get();
  }
  return nullptr;
}

void FCClusterConfParser::ReadSiteSettings() {
  std::vector<SiteProperty> props;
  const std::string path = SiteOptionsPath(TyrnHome());
  if (ReadSiteOptions(path, &props) != 0) return;
  for (const SiteProperty& p : props) {
    if (p.Is("fs.tyrn.bailout.on.library.mismatch")) {
      if (p.ValueIs("false")) clientInitParams.bailOutOnLibMismatch = false;
    } else if (p.Is("fs.tyrn.fuseshard.chunksize")) {
      int64_t size = p.Integer();
      if (size >= 1 && static_cast<uint64_t>(size) <= kMaxFuseChunkSize) {
        clientInitParams.fuseChunkSize = static_cast<uint64_t>(size);
      } else {
        TRACE(LibHdfsFCClusterconf, Err,
              "fs.tyrn.fuseshard.chunksize at %s:%d is not 1-%d, ignored", path, p.line,
              static_cast<int>(kMaxFuseChunkSize));
      }
    } else if (p.Is("fs.tyrn.trace")) {
      if (p.value) {
        clientInitParams.allTrace = *p.value;
        SetTracing(p.value->c_str());
      }
    } else if (p.Is("fs.tyrn.block.size") || (p.Is("dfs.block.size") && !chunkSizePresentInConf)) {
      if (int64_t size = p.Integer(); size > 0) {
        chunkSize = static_cast<uint64_t>(size);
        chunkSizePresentInConf = true;
      }
    }
  }
}

}  // namespace tyrn::fs
