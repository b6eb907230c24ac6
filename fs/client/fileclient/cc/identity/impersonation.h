// Whether this process may act for other users on a cluster that is not
// secure: the switch variable must be set and the installation's proxy
// directory must name the process's user.
#pragma once

#include <string>

namespace tyrn::fs {

inline constexpr const char* kImpersonationEnv = "TYRN_IMPERSONATION_ENABLED";
// A check newer than this many seconds is not repeated.
inline constexpr int64_t kImpersonationRecheckSeconds = 300;

// The proxy directory: TYRN_HOME (else /opt/tyrn/) and "conf/proxy".
std::string ProxyDirectory();

// Whether the proxy directory is trustworthy and holds an entry named
// `userName`: owned by root, not a symbolic link, permission bits exactly
// 0755, readable and searchable by the process; the entry may be of any kind
// but a symbolic link. Traces the first rule that fails.
bool ProxyDirectoryAllows(const std::string& dir, const char* userName);

}  // namespace tyrn::fs
