// The security mutex, apart so that every store of the security object can
// name it in its lock annotations.
#pragma once

#include "fs/common/mutex.h"

namespace tyrn::fs {

// Guards every instance's key and ticket stores, cluster option lists and
// ticket file state, and the making of instances. Lock order: a binding
// registry's mutex may be held while taking this one, never the reverse.
// Never destroyed.
extern Mutex security_mtx;

}  // namespace tyrn::fs
