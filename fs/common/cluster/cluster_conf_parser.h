// The clusters the process knows: the entries of the clusters file
// conf/tyrn-clusters.conf under the installation directory (one cluster a
// line, see cluster_conf_line.h), plus those that connect calls add by host
// and port or host list. The first entry read from the file is the default
// cluster. The parser also takes its few settings from the site options.
//
// One parser serves the process (the support layer makes it once); any
// thread may call it. Entries are never removed, so an entry pointer stays
// valid as long as the parser. An entry's name and servers never change
// after it is added; its client_ is read and written atomically.
//
// Reading hands each accepted line's security options to the cluster
// options of the calling thread's instance and then marks them final. Lock
// order: mtx_ is never held while options are handed over.
#pragma once

#include <time.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fs/common/cluster/client_init_params.h"
#include "fs/common/cluster/cluster_conf_line.h"
#include "fs/common/cluster/cluster_server.h"
#include "fs/common/mutex.h"

namespace tyrn::fs {

class FenClient;

// Relative to the installation directory.
inline constexpr char kClustersFile[] = "conf/tyrn-clusters.conf";

struct ClusterConfEntry {
  std::string name;
  std::vector<ClusterServer> servers;
};

struct FCClusterConfEntry : ClusterConfEntry {
  // The client connected to this cluster, if any; owned by the caller.
  std::atomic<FenClient*> client_{nullptr};
};

class FCClusterConfParser {
 public:
  // The most a host list of the table front ends may hold, in characters.
  static constexpr size_t kMaxHostListLength = 1023;
  // "fs.tyrn.fuseshard.chunksize" is taken from 1 byte to 256 MiB.
  static constexpr uint64_t kMaxFuseChunkSize = 256 << 20;

  // Reads the clusters file and the site options under TYRN_HOME. A missing
  // or unreadable file leaves no entries (and a trace); a faulty line is
  // skipped with a trace naming the file and line.
  FCClusterConfParser();
  FCClusterConfParser(const FCClusterConfParser&) = delete;
  FCClusterConfParser& operator=(const FCClusterConfParser&) = delete;

  // The first entry with this name, or null.
  FCClusterConfEntry* LookupCluster(std::string_view name) EXCLUDES(mtx_);
  // The first entry that lists this server (port 0: 7222), or null.
  FCClusterConfEntry* LookupCluster(std::string_view host, uint16_t port) EXCLUDES(mtx_);
  // Adds an entry named after the host with that one server (port 0: 7222);
  // null for an empty host.
  FCClusterConfEntry* AddCluster(std::string_view host, uint16_t port) EXCLUDES(mtx_);
  // The first entry listing any server of a comma-separated list of
  // host[:port], or null (also for a list over kMaxHostListLength).
  FCClusterConfEntry* LookupTyrnDBCluster(std::string_view hosts) EXCLUDES(mtx_);
  // Adds an entry for every well-formed server of such a list, named after
  // its first host; null when the list is too long or names no server.
  FCClusterConfEntry* AddTyrnDBCluster(std::string_view hosts) EXCLUDES(mtx_);

  // The first entry read from the clusters file and its name, or null.
  FCClusterConfEntry* GetDefaultClusterEntry() EXCLUDES(mtx_);
  const char* GetDefaultClusterName() EXCLUDES(mtx_);

  // The entry's servers as address << 32 | port words in *ips, in entry
  // order; servers whose host does not resolve are left out with a trace.
  // Returns their count; 0 for a null entry.
  int GetClusterHostPorts(const FCClusterConfEntry* cce, std::vector<uint64_t>* ips);
  void SetClient(FCClusterConfEntry* cce, FenClient* client);

  // Re-reads the clusters file when its modification time changed since the
  // last read and adds the clusters not yet known. 0, or -1 when the file
  // cannot be opened or read.
  int RefreshClusters() EXCLUDES(mtx_);
  // When the file changed since the last read: adds its unknown clusters,
  // puts up to `num` of its cluster names, in file order, into list[] as
  // copies the caller releases with free(), sets *count and returns 0. When
  // it did not change: 0, *count untouched. -1 when the file cannot be
  // opened or read, or with errno EINVAL when list or count is null.
  int GetClusters(char** list, int num, int* count) EXCLUDES(mtx_);

  // Settings from the site options: "fs.tyrn.bailout.on.library.mismatch",
  // "fs.tyrn.fuseshard.chunksize" and "fs.tyrn.trace" in clientInitParams;
  // "fs.tyrn.block.size", else "dfs.block.size", in chunkSize. Written by
  // the constructor only.
  FenClientInitParams clientInitParams;
  uint64_t chunkSize = 0;
  bool chunkSizePresentInConf = false;

 private:
  struct FileRead;

  // Reads the clusters file when it changed (*changed) and adds the clusters
  // not yet known; the file's cluster names go to *names when given.
  int ReadClustersFile(bool* changed, std::vector<std::string>* names) EXCLUDES(mtx_);
  // Adds what the file holds under the lock; returns the lines of the
  // clusters added, whose options are to be handed over.
  std::vector<const ClusterConfLine*> Merge(const FileRead& file) EXCLUDES(mtx_);
  FCClusterConfEntry* Add(std::string name, std::vector<ClusterServer> servers) REQUIRES(mtx_);
  FCClusterConfEntry* FindByName(std::string_view name) REQUIRES(mtx_);
  void ReadSiteSettings();

  const std::string clustersPath_;
  Mutex mtx_;
  std::vector<std::unique_ptr<FCClusterConfEntry>> entries_ GUARDED_BY(mtx_);
  FCClusterConfEntry* default_ GUARDED_BY(mtx_) = nullptr;
  std::optional<timespec> fileMtime_ GUARDED_BY(mtx_);  // of the last read
};

}  // namespace tyrn::fs
