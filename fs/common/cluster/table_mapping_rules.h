// Where tables named without a path live. The rules come from one site
// option as a comma-separated list of glob:uri pairs, tried in order:
//
//   orders_*:/apps/sales/, audit?:/apps/audit/log, *:/apps/tables
//
// A glob matches the whole table name; '*' stands for any run of
// characters and '?' for one, every other character (a dot too) for
// itself. The first matching rule gives its uri followed by the name when
// the uri ends in '/', else the uri alone. The glob "*" alone is no rule:
// it names the default directory, under which unmatched names go.
//
// Built once by the support layer's option parsing; read-only afterwards,
// so any thread may ask.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tyrn::fs {

class TyrnTableMappingRules {
 public:
  // Reads the rules of an option value of `len` bytes. A rule without a
  // colon, glob or uri is skipped with a trace.
  TyrnTableMappingRules(const char* value, size_t len);

  // Writes each rule, then the default, to the trace ("MappingRule: %s:%s").
  void dumpAllRules() const;

  // The path of a table, or none when no rule matches and there is no
  // default directory.
  std::optional<std::string> getTablePath(std::string_view tableName) const;

  // True when the glob matches all of `name`.
  static bool GlobMatches(std::string_view glob, std::string_view name);

 private:
  struct Rule {
    std::string glob;
    std::string uri;
  };

  std::vector<Rule> rules_;
  std::optional<std::string> defaultPath_;
};

}  // namespace tyrn::fs
