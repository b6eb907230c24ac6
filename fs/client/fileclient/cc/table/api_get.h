// The batched get: single-row gets of one table read in one call.
//
// Consecutive keys of one tablet share a request of at most 100 rows. The
// first request runs on the calling thread, every other one as a job on the
// process write queue; rows that did not fit into their reply or that left
// their tablet are sent again, grouped by the tablet they now go to. All
// reply data lands in arenas, one per request, which the caller frees with
// apiCommonFreeArenas once it is done with the results.
#pragma once

#include <vector>

#include "fs/client/fileclient/cc/process/async_req_buffer.h"

namespace tyrn::fs {

class ApiCommonGet;
class Arena;
class FenClient;
class Inode;

// Rows of one get request at most.
inline constexpr int kMaxRowsPerGet = 100;

// Reads `gets` (keys of `table`). With `shouldFlush`, the table's buffered
// puts of each key's range are flushed first. Results may be allocated from
// `userArena` (may be null).
//
// 0 when every get object got batchOp/batchIdx (for rows that came back)
// and setResult, and the first one setAllocator with the chain of arenas
// holding the data. Otherwise the error, and no arena is left: after a
// failing batch no setResult is made; after a failing setResult the other
// gets are still served, but what they were given must not be used. Errors
// are positive codes or, for rows the server refused, negative ones: -22
// for a reply of another row count, -27 when no row of a request fits into
// a reply, -s for a row status s (status 22 on a JSON table is 11, to be
// retried). An empty vector is 0 and calls no object.
int apiCommonGet(std::vector<ApiCommonGet*>& gets, bool shouldFlush, Inode* table,
                 FenClient* client, Arena* userArena);

// Runs the batch `op` (a BatchedGetOp) and every retry it spawns, as the
// call's user; the write-queue job of a batch. `env` is not used.
void BatchedGetCB(JNIEnv* env, void* op, int);

// Frees a chain of arenas that apiCommonGet handed out.
void apiCommonFreeArenas(Arena* head);

}  // namespace tyrn::fs
