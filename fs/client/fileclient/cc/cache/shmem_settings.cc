#include "fs/client/fileclient/cc/cache/shmem_settings.h"

#include <charconv>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "fs/common/env_setting.h"
#include "fs/common/trace/trace.h"

TYRN_TRACE_FILE(tyrn::fs::FileId::FS_CLIENT_FILECLIENT_CC_CLIENT_CC);

namespace tyrn::fs {

namespace {

// The decimal value of environment variable `name`: nullopt when it is
// unset; `bad` when it is set to anything but a whole decimal int.
std::optional<int> EnvInt(const char* name, bool* bad) {
  *bad = false;
  const char* text = EnvSetting(name);
  if (text == nullptr) return std::nullopt;
  const char* end = text + strlen(text);
  int value = 0;
  auto [stop, ec] = std::from_chars(text, end, value);
  if (ec != std::errc() || stop != end || stop == text) *bad = true;
  return value;
}

}  // namespace

ShmemSize getEnvShMemVariables(int defSize) {
  ShmemSize size{defSize, 0};
  bool bad;
  std::optional<int> pages = EnvInt("TYRN_CLIENT_SHMEM", &bad);
  if (pages.has_value()) {
    if (!bad && *pages >= kMinShmemPages) {
      size.numTotalPages = *pages;
    } else {
      TRACE(Client, Err, "Minimum value for TYRN_CLIENT_SHMEM is 2560 pages (i.e, 20 MB)");
    }
  }
  int percent = 0;
  std::optional<int> share = EnvInt("TYRN_CLIENT_RASHARE", &bad);
  if (share.has_value()) {
    if (!bad && *share >= 0 && *share <= kMaxRAPercent) {
      percent = *share;
    } else {
      TRACE(Client, Err,
            "Invalid value for env variable TYRN_CLIENT_RASHARE, value should be between 0 to 100 "
            "percentage");
    }
  }
  size.numRAPages = static_cast<int>(static_cast<float>(size.numTotalPages) *
                                     (static_cast<float>(percent) / 100.0f));
  return size;
}

}  // namespace tyrn::fs
