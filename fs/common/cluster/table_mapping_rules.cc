#include "fs/common/cluster/table_mapping_rules.h"

#include "fs/common/trace/trace.h"

namespace tyrn::fs {

TYRN_TRACE_FILE(FileId::FS_CLIENT_FILECLIENT_CC_LIBHDFS_API_SUPPORT_CC);

namespace {

constexpr char kDefaultGlob[] = "*";

std::string_view Trim(std::string_view s) {
  constexpr std::string_view kSpace = " \t\r\n";
  size_t start = s.find_first_not_of(kSpace);
  if (start == std::string_view::npos) return {};
  return s.substr(start, s.find_last_not_of(kSpace) - start + 1);
}

std::string UnderDirectory(std::string_view dir, std::string_view name) {
  std::string path(dir);
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

}  // namespace

TyrnTableMappingRules::TyrnTableMappingRules(const char* value, size_t len) {
  std::string_view rest(value != nullptr ? value : "", value != nullptr ? len : 0);
  while (!rest.empty()) {
    size_t comma = rest.find(',');
    std::string_view rule = rest.substr(0, comma);
    rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
    if (Trim(rule).empty()) continue;
    size_t colon = rule.find(':');
    std::string_view glob = Trim(rule.substr(0, colon));
    std::string_view uri = colon == std::string_view::npos ? "" : Trim(rule.substr(colon + 1));
    if (glob.empty() || uri.empty()) {
      TRACE(LibHdfsApiSupport, Err, "table mapping rule %s is not glob:uri, skipped", rule);
      continue;
    }
    if (glob != kDefaultGlob) {
      rules_.push_back({std::string(glob), std::string(uri)});
    } else if (!defaultPath_) {
      defaultPath_ = uri;
    } else {
      TRACE(LibHdfsApiSupport, Err, "table mapping default %s after %s, skipped", uri,
            *defaultPath_);
    }
  }
}

void TyrnTableMappingRules::dumpAllRules() const {
  for (const Rule& r : rules_) TRACE(LibHdfsApiSupport, Info, "MappingRule: %s:%s", r.glob, r.uri);
  if (defaultPath_)
    TRACE(LibHdfsApiSupport, Info, "MappingRule: %s:%s", kDefaultGlob, *defaultPath_);
}

std::optional<std::string> TyrnTableMappingRules::getTablePath(std::string_view tableName) const {
  for (const Rule& r : rules_) {
    if (!GlobMatches(r.glob, tableName)) continue;
    if (r.uri.back() == '/') return r.uri + std::string(tableName);
    return r.uri;
  }
  if (defaultPath_) return UnderDirectory(*defaultPath_, tableName);
  return std::nullopt;
}

bool TyrnTableMappingRules::GlobMatches(std::string_view glob, std::string_view name) {
  // Greedy match that backtracks only to the last '*': linear in practice,
  // at worst glob length times name length.
  size_t g = 0, n = 0;
  size_t starG = std::string_view::npos, starN = 0;
  while (n < name.size()) {
    if (g < glob.size() && glob[g] == '*') {
      starG = g++;
      starN = n;
    } else if (g < glob.size() && (glob[g] == '?' || glob[g] == name[n])) {
      g++;
      n++;
    } else if (starG != std::string_view::npos) {
      g = starG + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (g < glob.size() && glob[g] == '*') g++;
  return g == glob.size();
}

}  // namespace tyrn::fs
