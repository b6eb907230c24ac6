// The key-file key: one 32-byte key that seals every entry of ticket and key
// files. It is a setting, never part of the source: TYRN_KEYFILE_KEY in the
// environment (64 hex digits), else the value given to the build.
#pragma once

#include <cstdint>
#include <span>

namespace tyrn::fs {

inline constexpr const char* kKeyFileKeySetting = "TYRN_KEYFILE_KEY";

// Fills `key` (32 bytes): 0, or ENOKEY when the setting is missing or is not
// 64 hex digits, after a failure line that names the setting (never its
// value).
int GetKeyFileKey(std::span<uint8_t, 32> key);

}  // namespace tyrn::fs
