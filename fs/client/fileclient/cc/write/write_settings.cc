#include "fs/client/fileclient/cc/write/write_settings.h"

namespace tyrn::fs {

std::atomic<bool> confFlushInline{false};
std::atomic<bool> confFastLocalDirectIO{false};

}  // namespace tyrn::fs
