#include "fs/client/fileclient/cc/support/connect.h"

#include <strings.h>
#include <uriparser/Uri.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fs/client/fileclient/cc/support/options.h"
#include "fs/client/fileclient/cc/support/path_names.h"
#include "fs/client/fileclient/cc/support/registry.h"
#include "fs/client/fileclient/cc/support/start.h"
#include "fs/client/fileclient/cc/support/support_globals.h"
#include "fs/common/cluster/cluster_conf_parser.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_LIBHDFS_API_SUPPORT_CC);

namespace tyrn::fs {

namespace {

constexpr int kTraceSlot = 64;
constexpr char kDefault[] = "default";
constexpr char kScheme[] = "tyrnfs";

int Start() { return init(nullptr, nullptr, kTraceSlot); }

std::string Text(const UriTextRangeA& r) {
  if (r.first == nullptr || r.afterLast == nullptr) return {};
  return std::string(r.first, static_cast<size_t>(r.afterLast - r.first));
}

FenClient* ConnectNamed(const char* path) {
  std::unique_ptr<char, decltype(&free)> name(parseClusterName(path), &free);
  if (name == nullptr || name.get()[0] == '\0') return nullptr;
  return connectCluster(name.get());
}

struct UriGuard {
  UriUriA uri{};
  ~UriGuard() { uriFreeUriMembersA(&uri); }
};

}  // namespace

FenClient* connectCluster(const char* cluster, int* err) { return GetFenClient(cluster, err); }

FenClient* connectCluster(const char* cluster) {
  int err = 0;
  return GetFenClient(cluster, &err);
}

FenClient* connectCluster(const char* host, uint16_t port, bool newInstance) {
  if (Start() != 0 || host == nullptr) return nullptr;
  FCClusterConfParser* p = ccp.load();
  FCClusterConfEntry* cce = nullptr;
  if (strcasecmp(host, kDefault) == 0) {
    cce = p->GetDefaultClusterEntry();
  } else {
    cce = p->LookupCluster(host, port);
    if (cce == nullptr) cce = p->AddCluster(host, port);
  }
  int err = 0;
  FenClient* c = GetClient(cce, newInstance, &err);
  // The caller learns why; a cluster that is not there at all is ENOENT.
  if (c == nullptr) errno = err > 0 ? err : (err < 0 ? -err : ENOENT);
  return c;
}

FenClient* connectTyrnDBCluster(const char* hosts) {
  if (getDbClientConf() != 0) return nullptr;
  if (Start() != 0 || hosts == nullptr) return nullptr;
  FCClusterConfParser* p = ccp.load();
  FCClusterConfEntry* cce = nullptr;
  if (strcasecmp(hosts, kDefault) == 0) {
    cce = p->GetDefaultClusterEntry();
  } else {
    // A cluster's name first, then a host list.
    cce = p->LookupCluster(std::string_view(hosts));
    if (cce == nullptr) cce = p->LookupTyrnDBCluster(hosts);
    if (cce == nullptr) cce = p->AddTyrnDBCluster(hosts);
  }
  int err = 0;
  return GetClient(cce, false, &err);
}

FenClient* connectTyrnDBClusterDefault(const char* hosts) {
  if (Start() != 0) return nullptr;
  if (hosts != nullptr) return connectTyrnDBCluster(hosts);
  const char* name = getDefaultClusterName();
  return name != nullptr ? connectCluster(name) : nullptr;
}

FenClient* connectPath(const char* uri) {
  if (uri == nullptr || uri[0] == '\0') {
    TRACE(LibHdfsApiSupport, Err, "NULL uri");
    errno = EINVAL;
    return nullptr;
  }
  if (uri[0] == '/') return ConnectNamed(uri);
  UriGuard g;
  const char* errorPos = nullptr;
  if (uriParseSingleUriA(&g.uri, uri, &errorPos) != URI_SUCCESS) return nullptr;
  std::string scheme = Text(g.uri.scheme);
  if (strncasecmp(scheme.c_str(), kScheme, std::strlen(kScheme)) != 0) return nullptr;
  std::string host = Text(g.uri.hostText);
  if (host.empty()) {
    // The path as the path helpers read it, so that "tyrnfs:/tyrn/c1/a"
    // names c1 as "tyrnfs:///tyrn/c1/a" does.
    const char* path = parsePath(uri);
    if (path != nullptr) return ConnectNamed(path);
    if (std::strlen(uri) < std::strlen(kUriHead)) return nullptr;
    return ConnectNamed(uri + std::strlen(kUriHead));
  }
  std::string portText = Text(g.uri.portText);
  long port = portText.empty() ? 0 : strtol(portText.c_str(), nullptr, 10);
  if (port <= 0 || port > UINT16_MAX) port = kDefaultLocationPort;
  return connectCluster(host.c_str(), static_cast<uint16_t>(port), false);
}

}  // namespace tyrn::fs
