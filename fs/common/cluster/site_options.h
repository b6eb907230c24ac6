// The site options file: an XML document whose root holds one element per
// property, each with a "name" and an optional "value" child:
//
//   <configuration>
//     <property><name>fs.tyrn.threads</name><value>16</value></property>
//   </configuration>
//
// ReadSiteOptions loads it and hands back the properties in file order;
// what a property means is up to each reader (the support layer's option
// parsing, the clusters-file parser). Any thread may call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tyrn::fs {

// Relative to the installation directory.
inline constexpr char kSiteOptionsFile[] = "hadoop/hadoop-0.20.2/conf/core-site.xml";

struct SiteProperty {
  std::string name;
  // Unset without a "value" element; an empty element gives "".
  std::optional<std::string> value;
  int line = 0;  // of the property's element, for messages

  // Keys and the words "true" and "false" compare without case.
  bool Is(std::string_view key) const;
  bool ValueIs(std::string_view word) const;
  // A value that exists and is not empty.
  bool HasValue() const { return value && !value->empty(); }
  // The value's leading decimal number as strtoll reads it (blanks and a
  // sign first; no digits, or no value, give 0; out of range saturates).
  int64_t Integer() const;
};

// The site options file under an installation directory.
std::string SiteOptionsPath(std::string_view home);

// Reads every property of `path` into *props, in file order. A property
// without a name, or with an empty one, is skipped with a trace naming the
// file and line. Returns 0; ENOENT when the file does not exist; EINVAL
// when it is not well-formed XML or has no single root element, traced with the
// file and line of the fault; EIO when it cannot be read. On an error
// *props is left empty.
int ReadSiteOptions(const std::string& path, std::vector<SiteProperty>* props);

}  // namespace tyrn::fs
