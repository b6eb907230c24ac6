// Feeds key files to the key file reader.
#include <cstddef>
#include <cstdint>

#include "fs/common/security/key_stores.h"
#include "fuzz/fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tyrn::fs;
  std::string text = FuzzText(data, size, "");
  KeyStore store;
  MutexLock lock(&security_mtx);
  store.LoadKeyText(static_cast<int>(size % 6), text, "fuzz");
  return 0;
}
