// Sending a get or a mutation: the checks, the table mapping, the
// preparation and the queuing that both share. Every failure after the
// callback check reaches the callback on the calling thread.
#pragma once

#include "fs/client/fileclient/cc/libhbase/handles.h"

namespace tyrn::fs::db {

// `op` is the handle behind `handle` when it is of the right kind, else
// null. 22 for a null callback, else 0.
int32_t SendOp(void* client, void* handle, TyrnDBOpHandle* op, OpCallback cb, void* ctx,
               bool isMutation);

}  // namespace tyrn::fs::db
