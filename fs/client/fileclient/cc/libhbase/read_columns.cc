#include "fs/client/fileclient/cc/libhbase/read_columns.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "fs/client/fileclient/cc/tableapi/tyrn_c_cells.h"
#include "fs/client/fileclient/cc/tableapi/tyrn_c_filtser.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_LIBHBASE_TYDB_GET_CC);

namespace tyrn::fs::db {

void addReadColumn(TyrnCRowConstraint* rc, const char* family, size_t familyLen,
                   const byte_t* qualifier, size_t qualLen) {
  TyrnCColumnFamily* f = rc->findFamily(family, familyLen);
  if (f == nullptr) {
    rc->columnFamilies.push_back(std::make_unique<TyrnCColumnFamily>(family, familyLen, 0, false));
    f = rc->columnFamilies.back().get();
  }
  if (qualifier == nullptr || qualLen == 0) return;
  const auto* q = reinterpret_cast<const char*>(qualifier);
  for (const auto& kv : f->kvs) {
    if (kv->qualLength == qualLen && std::memcmp(kv->qualifier, q, qualLen) == 0) return;
  }
  f->addCell(q, qualLen, nullptr, 0, 0, false);
}

int setReadFilter(std::unique_ptr<FilterSerializer>* slot, const byte_t* filter, int32_t filterLen,
                  bool withText) {
  slot->reset();
  if (filter != nullptr && filterLen >= 0) {
    auto ser = std::make_unique<FilterSerializer>(reinterpret_cast<const char*>(filter),
                                                  static_cast<uint32_t>(filterLen));
    if (ser->parseFilter() != nullptr) {
      *slot = std::move(ser);
      return 0;
    }
  }
  if (withText) {
    const size_t n = filter != nullptr && filterLen > 0 ? static_cast<size_t>(filterLen) : 0;
    TRACE(LibHdfsApi, Err, "Could not serialize filter string: %s",
          std::string(reinterpret_cast<const char*>(filter), n).c_str());
  } else {
    TRACE(LibHdfsApi, Err, "Could not serialize filter string");
  }
  return EINVAL;
}

}  // namespace tyrn::fs::db
