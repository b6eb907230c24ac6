#include "fs/client/fileclient/cc/support/options.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fs/client/fileclient/cc/client/process_settings.h"
#include "fs/client/fileclient/cc/client/process_start.h"
#include "fs/client/fileclient/cc/support/path_names.h"
#include "fs/common/cluster/site_options.h"
#include "fs/common/cluster/table_mapping_rules.h"
#include "fs/common/cluster/tyrn_home.h"
#include "fs/common/env_setting.h"
#include "fs/common/trace/gtrace.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_LIBHDFS_API_SUPPORT_CC);

namespace tyrn::fs {

namespace {

constexpr int kMinRpcTimeout = 30;
constexpr int kMaxPoolBatchSize = 1024;
constexpr int kWritersAggregated = 8;
constexpr int kWritersUnaggregated = 64;
constexpr size_t kMaxConfLine = 8191;
constexpr char kMappingRulesClass[] = "com.tyrn.fs.TyrnTableMappingRules";

int32_t Int(const SiteProperty& p) { return static_cast<int32_t>(p.Integer()); }

// What each property of the site options file does; false for a key that
// none of them knows.
bool ApplyFileSwitch(const SiteProperty& p, FenClientInitParams* ip) {
  if (p.Is("fs.tyrn.disable.namecache")) {
    if (p.ValueIs("true")) disableNameCache = true;
  } else if (p.Is("fs.tyrn.aggregate.writes")) {
    if (p.ValueIs("false")) ip->aggregateWrites = false;
  } else if (p.Is("fs.tyrn.threads")) {
    ip->numWriters = Int(p);
  } else if (p.Is("fs.tyrn.shmpool.size")) {
    if (Int(p) > 0) ip->memPoolSize = Int(p);
  } else if (p.Is("fs.tyrn.hardmount")) {
    if (!ip->hardMountOverridden && p.ValueIs("false")) ip->hardMount = false;
  } else if (p.Is("fs.tyrn.connect.timeout")) {
    if (Int(p) > 0) ip->connectTimeout = Int(p);
  } else if (p.Is("fs.tyrn.rpc.timeout")) {
    if (!ip->rpcTimeoutOverridden && Int(p) >= kMinRpcTimeout) ip->rpcTimeout = Int(p);
  } else if (p.Is("fs.tyrn.trace")) {
    ip->allTrace = p.value.value_or("");
  } else if (p.Is("fs.tyrn.io.remoteonly")) {
    if (p.ValueIs("true")) ip->disableLocalIO = true;
  } else if (p.Is("fs.tyrn.readbuffering")) {
    if (p.ValueIs("false")) ip->readBuffering = false;
  } else if (p.Is("fs.tyrn.block.size")) {
    if (p.Integer() > 0) {
      chunkSize = static_cast<uint64_t>(p.Integer());
      chunkSizePresentInConf = true;
    }
  } else if (p.Is("fs.tyrn.write.idleflush.timeout")) {
    if (p.HasValue() && Int(p) > 0) ip->idleFlusherTimeout = Int(p);
    if (p.HasValue() && Int(p) == 0) ip->idleFlusherEnabled = false;
  } else if (p.Is("fs.tyrn.server.resolve.user")) {
    if (p.ValueIs("true")) ip->resolveUserAtServer = true;
  } else if (p.Is("fs.tyrn.flush.unaligned")) {
    if (p.ValueIs("true")) ip->flushUnaligned = true;
  } else if (p.Is("fs.tyrn.fuseshard.chunksize")) {
    if (p.Integer() >= 1 && p.Integer() <= (256 << 20)) {
      ip->fuseChunkSize = static_cast<uint64_t>(p.Integer());
    }
  } else if (p.Is("fs.tyrn.bind.retries")) {
    if (p.ValueIs("true")) ip->bindRetries = true;
  } else if (p.Is("fs.tyrn.bailout.on.library.mismatch")) {
    if (p.ValueIs("false")) ip->bailOutOnLibMismatch = false;
  } else {
    return false;
  }
  return true;
}

bool ApplyNamespaceOption(const SiteProperty& p, FenClientInitParams* ip) {
  if (p.Is("dfs.block.size")) {
    if (!chunkSizePresentInConf && p.Integer() > 0) {
      chunkSize = static_cast<uint64_t>(p.Integer());
      chunkSizePresentInConf = true;
    }
  } else if (p.Is("dfs.umaskmode")) {
    // Decimal, as the option has always been read.
    if (Int(p) > 0) {
      globalUmask = Int(p);
      umaskPresentInConf = true;
    }
  } else if (p.Is("dfs.umask")) {
    if (!umaskPresentInConf && Int(p) > 0) {
      globalUmask = Int(p);
      umaskPresentInConf = true;
    }
  } else if (p.Is("fs.tyrn.stale.client.cleanup.interval")) {
    if (Int(p) > 0) staleClientCleanInt = Int(p);
  } else if (p.Is("fs.tyrn.slowops.threshold")) {
    if (Int(p) > 0) ip->slowOpsThreshold = Int(p);
  } else if (p.Is("fs.tyrn.rathreads")) {
    if (Int(p) > 0) ip->maxRAThreads = Int(p);
  } else {
    return false;
  }
  return true;
}

bool ApplyTableOption(const SiteProperty& p, FenClientInitParams* ip) {
  if (p.Is("hbase.mappingrule.impl")) {
    useTyrnTableMappingRules = p.value && *p.value == kMappingRulesClass;
  } else if (p.Is("hbase.available")) {
    hbaseAvailable = p.ValueIs("true");
  } else if (p.Is("hbase.table.namespace.mappings")) {
    // Kept until the process ends, also when read again: readers on other
    // threads may still hold former rules.
    static auto* built = new std::vector<std::unique_ptr<TyrnTableMappingRules>>;
    TyrnTableMappingRules* rules = nullptr;
    if (useTyrnTableMappingRules && p.value) {
      built->push_back(std::make_unique<TyrnTableMappingRules>(p.value->c_str(), p.value->size()));
      rules = built->back().get();
      rules->dumpAllRules();
    }
    tableMappingRules = rules;
  } else if (p.Is("fs.tyrn.pool.threads")) {
    ip->numThreadPoolThreads = Int(p);
  } else if (p.Is("fs.tyrn.highpri.pool.threads")) {
    ip->highPriThreadPoolThreads = static_cast<uint32_t>(Int(p));
  } else if (p.Is("fs.tyrn.pool.queue.max_size")) {
    ip->maxThreadPoolQueueSize = Int(p);
  } else if (p.Is("fs.tyrn.pool.batch.size")) {
    ip->maxThreadPoolBatchSize = Int(p);
    if (ip->maxThreadPoolBatchSize > kMaxPoolBatchSize) {
      fprintf(stderr, "Capping the thread pool batch size to %d\n", kMaxPoolBatchSize);
      ip->maxThreadPoolBatchSize = kMaxPoolBatchSize;
    }
  } else if (p.Is("db.tyrn.putbuffer.threshold.mb")) {
    ip->dbPutThresholdMB = Int(p);
  } else if (p.Is("db.tyrn.putbuffer.threshold.sec")) {
    ip->dbPutThresholdSec = Int(p);
  } else if (p.Is("db.tyrn.table.threshold.sec")) {
    ip->tableOpenThresholdSec = Int(p);
  } else {
    return false;
  }
  return true;
}

void ApplySpoofedUser(const SiteProperty& p, FenClientInitParams* ip) {
  if (p.Is("hadoop.spoofed.user.username")) {
    ip->spoofedUser = p.value.value_or("");
  } else if (p.Is("hadoop.spoofed.user.uid")) {
    ip->spoofedUid = Int(p);
  } else if (p.Is("hadoop.spoofed.user.groupname")) {
    ip->spoofedGroup = p.value.value_or("");
  } else if (p.Is("hadoop.spoofed.user.gid")) {
    ip->spoofedGid = Int(p);
  }
}

// Integers of properties other than the working directory and the trace
// take effect only with a value.
bool NeedsValue(const SiteProperty& p) {
  return !p.Is("fs.tyrn.trace") && !p.Is("fs.tyrn.working.dir") &&
         !p.Is("hbase.mappingrule.impl") && !p.Is("hbase.available") &&
         !p.Is("hbase.table.namespace.mappings") && !p.Is("fs.tyrn.write.idleflush.timeout");
}

void SettleWriterThreads(FenClientInitParams* ip) {
  if (hdfsNumWriterThreads != 0) {
    ip->numWriters = hdfsNumWriterThreads;
  } else if (ip->numWriters > 0) {
    hdfsNumWriterThreads = ip->numWriters;
  } else {
    ip->numWriters = ip->aggregateWrites ? kWritersAggregated : kWritersUnaggregated;
    hdfsNumWriterThreads = ip->numWriters;
  }
}

}  // namespace

int parseOptions() {
  FenClientInitParams* ip = clientInitParams;
  std::vector<SiteProperty> props;
  ReadSiteOptions(SiteOptionsPath(TyrnHome()), &props);
  int result = 0;
  for (const SiteProperty& p : props) {
    if (p.Is("fs.tyrn.working.dir")) {
      result = setWorkingDirectory(p.value ? p.value->c_str() : nullptr);
      continue;
    }
    if (NeedsValue(p) && !p.HasValue()) continue;
    if (ApplyFileSwitch(p, ip) || ApplyNamespaceOption(p, ip) || ApplyTableOption(p, ip)) continue;
    ApplySpoofedUser(p, ip);
  }
  SettleWriterThreads(ip);
  return result;
}

int getDbClientConf() {
  const std::string path = TyrnHome() + "/" + dbClientConf;
  const bool tooLong = path.size() > kMaxConfLine;
  FILE* f = tooLong ? nullptr : fopen(path.c_str(), "r");
  if (f == nullptr) {
    int e = tooLong ? ENAMETOOLONG : errno;
    fprintf(stderr,
            "Open dbClientConfFile file %s failed: %s (%d).             Metrics will not be "
            "recorded into DB\n",
            path.c_str(), strerror(e), e);
    // The line above is all that the caller of a table connection sees
    // besides its code, and it does not say that the connection is refused.
    const char* home = EnvSetting("TYRN_HOME");
    const std::string where = home != nullptr && home[0] != '\0'
                                  ? std::string(home)
                                  : std::string("unset, so ") + kDefaultTyrnHome;
    fprintf(stderr,
            "No table connection is made without this file of table settings (an empty file "
            "keeps the defaults). It is looked for as conf/dbclient.conf in the installation "
            "directory, TYRN_HOME (%s): write it there, or set TYRN_HOME to the directory that "
            "holds it.\n",
            where.c_str());
    return -1;
  }
  FenClientInitParams* ip = clientInitParams;
  char line[kMaxConfLine + 1];
  while (fgets(line, sizeof line, f) != nullptr) {
    char* save = nullptr;
    char* key = strtok_r(line, "=\n", &save);
    char* value = key != nullptr ? strtok_r(nullptr, "=\n", &save) : nullptr;
    if (value == nullptr) continue;
    auto n = static_cast<int32_t>(strtol(value, nullptr, 10));
    if (strcasecmp(key, "fs.tyrn.threads") == 0) {
      ip->numWriters = n;
    } else if (strcasecmp(key, "fs.tyrn.pool.threads") == 0) {
      ip->numThreadPoolThreads = n;
    } else if (strcasecmp(key, "fs.tyrn.highpri.pool.threads") == 0) {
      ip->highPriThreadPoolThreads = static_cast<uint32_t>(n);
    } else if (strcasecmp(key, "fs.tyrn.pool.queue.max_size") == 0) {
      ip->maxThreadPoolQueueSize = n;
    } else if (strcasecmp(key, "fs.tyrn.pool.batch.size") == 0) {
      ip->maxThreadPoolBatchSize = n;
    } else if (strcasecmp(key, "db.tyrn.table.threshold.sec") == 0) {
      ip->tableOpenThresholdSec = n;
    } else if (strcasecmp(key, "fs.tyrn.trace") == 0) {
      ip->allTrace = value;
    }
  }
  fclose(f);
  return 0;
}

void SetDBClientOptions(JNIEnv* env, GTrace* gt, int numThreads, int dbPutBufferMaxMemMb,
                        int rpcTimeout, const bool* doHardMount, const bool* skipCoreSiteXml) {
  FenClientInitParams* ip = clientInitParams;
  CaptureJvm(env);
  if (numThreads != 0) {
    setWriterThreads(numThreads);
    restrictFlushThreadStackSize = false;
  }
  if (dbPutBufferMaxMemMb != 0) g_dbPutBufferMaxMemMb = dbPutBufferMaxMemMb;
  if (rpcTimeout != 0) {
    ip->rpcTimeout = rpcTimeout;
    ip->rpcTimeoutOverridden = true;
  }
  if (doHardMount != nullptr) {
    ip->hardMountOverridden = true;
    ip->hardMount = *doHardMount;
  }
  if (skipCoreSiteXml != nullptr) g_skipCoreSiteXml = *skipCoreSiteXml;
  if (gt != nullptr) {
    MutexLock l(&clientInitMutex());
    InitGT(gt, nullptr, kTraceStringSlot);
  }
}

int setWriterThreads(int threads) {
  if (threads <= 0) {
    errno = EINVAL;
    return -1;
  }
  int old = hdfsNumWriterThreads.exchange(threads);
  clientInitParams->numWriters = threads;
  return old;
}

void setJNIEnv(JNIEnv* jniEnv) { CaptureJvm(jniEnv); }

}  // namespace tyrn::fs
