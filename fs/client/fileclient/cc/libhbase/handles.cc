#include "fs/client/fileclient/cc/libhbase/handles.h"

#include <atomic>

namespace tyrn::fs::db {

uint64_t getNextSequenceNumber() {
  static std::atomic<uint64_t> next{0};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace tyrn::fs::db
