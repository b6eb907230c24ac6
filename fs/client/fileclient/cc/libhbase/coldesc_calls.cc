// Column-family descriptors.
#include <cerrno>

#include "fs/client/fileclient/cc/libhbase/admin.h"
#include "fs/client/fileclient/cc/libhbase/send_checks.h"
#include "fs/common/export.h"
#include "fs/common/trace/trace.h"
#include "tyrn/hbase.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_LIBHBASE_TYDB_COLDESC_CC);

using namespace tyrn::fs;
using namespace tyrn::fs::db;

namespace {

constexpr int64_t kMillisPerSecond = 1000;

// The settings of the descriptor behind `c`, or null (traced).
SchemaFamily* SettingsOf(void* c) {
  auto* d = liveHandleOrTrace<TyrnDBColDescHandle>(
      c, COLDESC, INVAL_OP, "column descriptor handle is NULL", "column descriptor");
  if (d == nullptr) return nullptr;
  return d->schFamily.mutable_schfamily();
}

}  // namespace

extern "C" TYRN_EXPORT int32_t tydb_coldesc_create(const byte_t* family, size_t family_len,
                                                   tydb_columndesc* col_desc) {
  if (!NameGiven(family, &family_len, "family name is NULL", "family name len is 0") ||
      !Given(col_desc, "column descriptor handle pointer is NULL")) {
    return EINVAL;
  }
  *col_desc = handOut(new TyrnDBColDescHandle(family, family_len));
  return 0;
}

extern "C" TYRN_EXPORT int32_t tydb_coldesc_destroy(tydb_columndesc c) {
  auto* d = handleAs<TyrnDBColDescHandle>(c, COLDESC);
  if (d == nullptr || !endHandle(c, HandleKind(COLDESC))) {
    traceNotLive(c, "column descriptor handle is NULL", "column descriptor");
    return EINVAL;
  }
  delete d;
  return 0;
}

extern "C" TYRN_EXPORT int32_t tydb_coldesc_set_maxversions(tydb_columndesc c,
                                                            int32_t max_versions) {
  SchemaFamily* f = SettingsOf(c);
  if (f == nullptr) return EINVAL;
  f->set_maxversions(max_versions);
  return 0;
}

extern "C" TYRN_EXPORT int32_t tydb_coldesc_set_minversions(tydb_columndesc c,
                                                            int32_t min_versions) {
  SchemaFamily* f = SettingsOf(c);
  if (f == nullptr) return EINVAL;
  f->set_minversions(min_versions);
  return 0;
}

extern "C" TYRN_EXPORT int32_t tydb_coldesc_set_ttl(tydb_columndesc c, int32_t ttl) {
  SchemaFamily* f = SettingsOf(c);
  if (f == nullptr) return EINVAL;
  f->set_ttl(static_cast<int64_t>(ttl) * kMillisPerSecond);
  return 0;
}

extern "C" TYRN_EXPORT int32_t tydb_coldesc_set_inmemory(tydb_columndesc c, int32_t in_memory) {
  SchemaFamily* f = SettingsOf(c);
  if (f == nullptr) return EINVAL;
  f->set_inmemory(in_memory != 0);
  return 0;
}
