#include "fs/rpc/slab_group.h"

namespace tyrn::fs {

Mutex& SlabGroupMutex() {
  static auto* mu = new Mutex;  // never destroyed: RPC threads may start at any time
  return *mu;
}

}  // namespace tyrn::fs
