// Feeds ticket files to the ticket file reader.
#include <cstddef>
#include <cstdint>

#include "fs/common/security/key_stores.h"
#include "fuzz/fuzz_entries.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tyrn::fs;
  std::string text = FuzzText(data, size, "cluster1 ");
  TicketAndKeyStore store;
  MutexLock lock(&security_mtx);
  store.LoadTicketAndKeyText(text, "fuzz", (size & 1) != 0);
  return 0;
}
