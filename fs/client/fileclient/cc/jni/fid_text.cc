#include "fs/client/fileclient/cc/jni/fid_text.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "fs/common/trace/trace.h"
#include "fs/proto/common.pb.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_JNI_COMMON_CC);

namespace tyrn::fs {

namespace {

// sscanf's %u would take a sign and wrap; a fid text has digits only.
bool ParseThree(const char* s, uint32_t* out) {
  while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\v' || *s == '\f' || *s == '\r') s++;
  for (int i = 0; i < 3; i++) {
    if (i > 0 && *s++ != '.') return false;
    if (*s < '0' || *s > '9') return false;
    uint64_t v = 0;
    while (*s >= '0' && *s <= '9') {
      v = v * 10 + static_cast<uint64_t>(*s++ - '0');
      if (v > UINT32_MAX) return false;
    }
    out[i] = static_cast<uint32_t>(v);
  }
  return true;
}

void SetFid(const uint32_t* v, FidMsg* f) {
  f->set_cid(v[0]);
  f->set_cinum(v[1]);
  f->set_uniq(v[2]);
}

}  // namespace

int createFidFromStr(const char* name, FidMsg* f) {
  uint32_t v[3];
  if (name == nullptr || !ParseThree(name, v)) {
    TRACE(JniCommon, Err, "Could not parse fid %s", name != nullptr ? name : "(null)");
    return EINVAL;
  }
  SetFid(v, f);
  return 0;
}

int getFidFromName(const char* name, size_t len, FidMsg* f) {
  if (name == nullptr || len <= kTyrnFidPrefixLen ||
      std::strncmp(name, TyrnFidPrefix, kTyrnFidPrefixLen) != 0) {
    return 0;
  }
  // The text after the prefix, cut at len.
  std::string rest(name + kTyrnFidPrefixLen, len - kTyrnFidPrefixLen);
  uint32_t v[3];
  if (!ParseThree(rest.c_str(), v)) return 0;
  SetFid(v, f);
  return 1;
}

std::string FidText(const FidMsg& f) {
  char buf[3 * 11];
  std::snprintf(buf, sizeof buf, "%" PRIu32 ".%" PRIu32 ".%" PRIu32, f.cid(), f.cinum(), f.uniq());
  return buf;
}

}  // namespace tyrn::fs
