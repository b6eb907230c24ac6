#include "fs/client/fileclient/cc/fuse/fuse_state.h"

#include "fs/common/export.h"

extern "C" {
TYRN_EXPORT uint32_t maxRASessions = 0;
TYRN_EXPORT uint32_t curRASessions = 0;
TYRN_EXPORT pthread_spinlock_t raSessionsLock;
TYRN_EXPORT uint32_t libIndex = 0;
}
