#include "fs/common/security/keyfile_key.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "fs/common/env_setting.h"
#include "fs/common/security/security_log.h"

#ifndef TYRN_KEYFILE_KEY_DEFAULT
#define TYRN_KEYFILE_KEY_DEFAULT ""
#endif

namespace tyrn::fs {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int GetKeyFileKey(std::span<uint8_t, 32> key) {
  const char* text = EnvSetting(kKeyFileKeySetting);
  if (text == nullptr || *text == '\0') text = TYRN_KEYFILE_KEY_DEFAULT;
  if (*text == '\0') {
    SecurityLog(kSecLogFailure,
                "%s is not set: ticket and key files cannot be read or written without it\n",
                kKeyFileKeySetting);
    return ENOKEY;
  }
  if (strlen(text) != 2 * key.size()) {
    SecurityLog(kSecLogFailure, "%s must be %zu hex digits\n", kKeyFileKeySetting, 2 * key.size());
    return ENOKEY;
  }
  for (size_t i = 0; i < key.size(); i++) {
    int hi = HexDigit(text[2 * i]), lo = HexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      memset(key.data(), 0, key.size());
      SecurityLog(kSecLogFailure, "%s must be %zu hex digits\n", kKeyFileKeySetting,
                  2 * key.size());
      return ENOKEY;
    }
    key[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return 0;
}

}  // namespace tyrn::fs
