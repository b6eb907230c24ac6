// What the file fuzzers share: their set-up with a fixed key-file key, and a
// way to turn fuzzer bytes into a correctly sealed entry so that the parsers
// behind the decryption are reached too. Included by one file per fuzzer.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "fs/common/security/security.h"
#include "fs/common/security/security_log.h"

namespace tyrn::fs {

// The first byte picks the shape: odd seals the rest as one entry of a
// line, even passes the rest as it is.
inline std::string FuzzText(const uint8_t* data, size_t size, const std::string& linePrefix) {
  if (size == 0) return {};
  std::span<const uint8_t> rest(data + 1, size - 1);
  if ((data[0] & 1) == 0) return {reinterpret_cast<const char*>(rest.data()), rest.size()};
  std::string entry(Security::GetEncodedLengthForKeyFileData(static_cast<int>(rest.size())), '\0');
  int len = 0;
  if (Security::EncodeDataForWritingToKeyFile(
          rest, {reinterpret_cast<uint8_t*>(entry.data()), entry.size()}, &len) != 0) {
    std::abort();
  }
  return linePrefix + entry.substr(0, len) + "\n";
}

}  // namespace tyrn::fs

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  setenv("TYRN_KEYFILE_KEY", "8f3a5c7e9b1d2f4a6c8e0b2d4f6a8c0e1b3d5f7a9c2e4b6d8f0a1c3e5b7d9f2a", 1);
  security_logLevel = -1;  // quiet: the fuzzer prints enough
  return 0;
}
