#include "fs/client/fileclient/cc/support/path_names.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "fs/client/fileclient/cc/cache/user_groups.h"
#include "fs/client/fileclient/cc/support/support_globals.h"
#include "fs/common/cluster/cluster_conf_parser.h"
#include "fs/common/cluster/table_mapping_rules.h"
#include "fs/common/mutex.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_LIBHDFS_API_SUPPORT_CC);

namespace tyrn::fs {

namespace {

constexpr char kSchemeHead[] = "tyrnfs:";
constexpr char kUserNameMark[] = "$USERNAME";

struct WorkingDir {
  Mutex mu;
  std::string dir GUARDED_BY(mu);
  std::string userName GUARDED_BY(mu);  // of the real uid, looked up once
};

WorkingDir& Wd() {
  static WorkingDir* wd = new WorkingDir;  // never destroyed
  return *wd;
}

bool HasPrefixNoCase(const char* s, const char* prefix) {
  return strncasecmp(s, prefix, std::strlen(prefix)) == 0;
}

std::string ReplaceAll(std::string_view text, std::string_view mark, std::string_view with) {
  std::string out;
  size_t from = 0;
  for (size_t at = text.find(mark); at != std::string_view::npos; at = text.find(mark, from)) {
    out.append(text.substr(from, at - from));
    out.append(with);
    from = at + mark.size();
  }
  out.append(text.substr(from));
  return out;
}

// `rel` joined to `dir`; ENAMETOOLONG past kMaxPath.
int Join(const std::string& dir, const char* rel, std::string* out) {
  std::string p = dir + "/" + rel;
  if (p.size() > kMaxPath) return ENAMETOOLONG;
  *out = std::move(p);
  return 0;
}

}  // namespace

const char* parsePath(const char* uri) {
  if (uri == nullptr) return nullptr;
  if (uri[0] == '/') return uri;
  if (HasPrefixNoCase(uri, kUriHead)) return std::strchr(uri + std::strlen(kUriHead), '/');
  if (HasPrefixNoCase(uri, kSchemeHead)) return uri + std::strlen(kSchemeHead);
  if (std::strstr(uri, "://") != nullptr) return nullptr;
  return uri;
}

char* parseClusterName(const char* uri) {
  if (uri != nullptr && std::strncmp(uri, kClusterPathHead, std::strlen(kClusterPathHead)) == 0) {
    const char* p = uri + std::strlen(kClusterPathHead);
    while (*p == '/') p++;
    size_t n = std::strcspn(p, "/");
    return n == 0 ? nullptr : strndup(p, n);
  }
  const char* def = getDefaultClusterName();
  return def != nullptr ? strdup(def) : nullptr;
}

const char* getDefaultClusterName() {
  FCClusterConfParser* parser = ccp.load();
  return parser != nullptr ? parser->GetDefaultClusterName() : nullptr;
}

int setWorkingDirectory(const char* path) {
  if (path == nullptr || path[0] == '\0') {
    TRACE(LibHdfsApiSupport, Err, "NULL or Invalid path");
    errno = EINVAL;
    return -1;
  }
  TRACE(LibHdfsApiSupport, Debug, "-- Enter setWorkingDirectory -- origpath: %s", path);
  const char* p = parsePath(path);
  if (p == nullptr || p[0] == '\0') {
    errno = EINVAL;
    return -1;
  }
  TRACE(LibHdfsApiSupport, Debug, "-- setWorkingDirectory -- origpath: %s, adjustedpath #1: %s",
        path, p);
  WorkingDir& wd = Wd();
  MutexLock l(&wd.mu);
  // Before any working directory exists a relative path stands under the
  // root.
  std::string full = p;
  if (p[0] != '/' && Join(wd.dir, p, &full) != 0) {
    errno = ENAMETOOLONG;
    return -1;
  }
  TRACE(LibHdfsApiSupport, Debug, "-- setWorkingDirectory -- origpath: %s, adjustedpath #2: %s",
        path, full.c_str());
  if (wd.userName.empty()) {
    char* name = GetUserName(static_cast<int>(getuid()));
    if (name == nullptr) {
      errno = ENOMEM;
      return -1;
    }
    wd.userName = name;
    free(name);
  }
  std::string dir = ReplaceAll(full, kUserNameMark, wd.userName);
  if (dir.size() > kMaxPath) {
    errno = ENAMETOOLONG;
    return -1;
  }
  wd.dir = std::move(dir);
  TRACE(LibHdfsApiSupport, Debug, "-- Exit setWorkingDirectory -- origpath: %s, workingDir: %s",
        path, wd.dir.c_str());
  return 0;
}

std::string WorkingDirectory() {
  WorkingDir& wd = Wd();
  MutexLock l(&wd.mu);
  return wd.dir;
}

int AbsolutePath(const char* path, std::string* out) {
  if (path[0] == '/') {
    if (std::strlen(path) > kMaxPath) return ENAMETOOLONG;
    *out = path;
    return 0;
  }
  return Join(WorkingDirectory(), path, out);
}

int normalize(char* str) {
  if (str == nullptr || str[0] == '\0') {
    TRACE(LibHdfsApiSupport, Err, "NULL or Invalid path");
    errno = EINVAL;
    return -1;
  }
  char* out = str;
  for (const char* in = str; *in != '\0'; in++) {
    if (*in == '/' && out > str && out[-1] == '/') continue;
    *out++ = *in;
  }
  if (out - str > 1 && out[-1] == '/') out--;
  *out = '\0';
  return 0;
}

char* getTablePath(const char* tableName, size_t tLen) {
  if (tableName == nullptr) {
    TRACE(LibHdfsApiSupport, Err, "Table name is NULL");
    return nullptr;
  }
  if (tLen == 0) TRACE(LibHdfsApiSupport, Err, "Invalid table name: %s", tableName);
  std::string_view name(tableName, strnlen(tableName, tLen));
  std::string path;
  TyrnTableMappingRules* rules = tableMappingRules.load();
  if (name.substr(0, 1) == "/") {
    path = name;
  } else if (rules != nullptr && useTyrnTableMappingRules) {
    auto mapped = rules->getTablePath(name);
    if (!mapped) return nullptr;
    path = *mapped;
  } else {
    TRACE(LibHdfsApiSupport, Err, "No rule to map table %s to TyrnDB table path",
          std::string(name).c_str());
    return nullptr;
  }
  char* out = new char[path.size() + 1];
  std::memcpy(out, path.c_str(), path.size() + 1);
  return out;
}

int getModeBits(int mode) { return mode & ~globalUmask.load(); }

unsigned getTableOpenThresholdSec() {
  return static_cast<unsigned>(clientInitParams->tableOpenThresholdSec);
}

}  // namespace tyrn::fs
