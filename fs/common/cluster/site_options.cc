#include "fs/common/cluster/site_options.h"

#include <strings.h>
#include <tinyxml2.h>

#include <cerrno>
#include <cstdlib>

#include "fs/common/cluster/tyrn_home.h"
#include "fs/common/trace/trace.h"

namespace tyrn::fs {

TYRN_TRACE_FILE(FileId::FS_CLIENT_FILECLIENT_CC_LIBHDFS_API_SUPPORT_CC);

namespace {

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The text of a child element: unset without the element, "" when it is empty.
std::optional<std::string> ChildText(const tinyxml2::XMLElement* parent, const char* name) {
  const tinyxml2::XMLElement* child = parent->FirstChildElement(name);
  if (child == nullptr) return std::nullopt;
  const char* text = child->GetText();
  return std::string(text != nullptr ? text : "");
}

int LoadError(const std::string& path, const tinyxml2::XMLDocument& doc) {
  switch (doc.ErrorID()) {
    case tinyxml2::XML_ERROR_FILE_NOT_FOUND:
      TRACE(LibHdfsApiSupport, Debug, "no site options file %s", path);
      return ENOENT;
    case tinyxml2::XML_ERROR_FILE_COULD_NOT_BE_OPENED:
    case tinyxml2::XML_ERROR_FILE_READ_ERROR:
      TRACE(LibHdfsApiSupport, Err, "cannot read site options file %s", path);
      return EIO;
    default:
      TRACE(LibHdfsApiSupport, Err, "site options file %s is not well-formed XML (%s) at line %d",
            path, doc.ErrorName(), doc.ErrorLineNum());
      return EINVAL;
  }
}

}  // namespace

bool SiteProperty::Is(std::string_view key) const { return EqualsNoCase(name, key); }

bool SiteProperty::ValueIs(std::string_view word) const {
  return value && EqualsNoCase(*value, word);
}

int64_t SiteProperty::Integer() const { return value ? strtoll(value->c_str(), nullptr, 10) : 0; }

std::string SiteOptionsPath(std::string_view home) { return JoinPath(home, kSiteOptionsFile); }

int ReadSiteOptions(const std::string& path, std::vector<SiteProperty>* props) {
  props->clear();
  tinyxml2::XMLDocument doc;
  if (doc.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS) return LoadError(path, doc);
  const tinyxml2::XMLElement* root = doc.RootElement();
  if (root == nullptr) {
    TRACE(LibHdfsApiSupport, Err, "site options file %s has no root element", path);
    return EINVAL;
  }
  if (const tinyxml2::XMLElement* second = root->NextSiblingElement()) {
    TRACE(LibHdfsApiSupport, Err, "site options file %s has a second root element at line %d", path,
          second->GetLineNum());
    return EINVAL;
  }
  for (const tinyxml2::XMLElement* e = root->FirstChildElement(); e != nullptr;
       e = e->NextSiblingElement()) {
    std::optional<std::string> name = ChildText(e, "name");
    if (!name || name->empty()) {
      TRACE(LibHdfsApiSupport, Err, "site options file %s:%d: property without a name, skipped",
            path, e->GetLineNum());
      continue;
    }
    props->push_back({std::move(*name), ChildText(e, "value"), e->GetLineNum()});
  }
  return 0;
}

}  // namespace tyrn::fs
