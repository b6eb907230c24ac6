#include "fs/common/cluster/tyrn_home.h"

#include "fs/common/env_setting.h"

namespace tyrn::fs {

std::string TyrnHome() {
  const char* home = EnvSetting("TYRN_HOME");
  return home != nullptr && home[0] != '\0' ? home : kDefaultTyrnHome;
}

std::string JoinPath(std::string_view dir, std::string_view rel) {
  while (!dir.empty() && dir.back() == '/') dir.remove_suffix(1);
  while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
  std::string path(dir);
  path += '/';
  path += rel;
  return path;
}

}  // namespace tyrn::fs
