// The engine entries of update-and-get: one conditional mutation of one
// row in one request, the server testing the condition and applying the
// mutation when it holds. Both run on the caller's thread and block,
// bypass the put buffers (they may flush the row's first: a flush failure
// ends the call), follow the row when its tablet moves or splits without
// bound, and refresh the schema after the call when a reply said it was
// old, also after a failure. 116 with the same tablet and 95 (bulk-load
// mode) are final.
#pragma once

#include <sys/uio.h>

#include <vector>

#include "fs/common/string_ref.h"

namespace tyrn::fs {

class ApiCommonPut;
class ApiCommonRowConstraint;
class ApiCommonUpdateAndGet;
class FenClient;
class Inode;
class TabletEntry;
class UpdateAndGetRequest;

// The record form, for JSON tables: row `key`, one serialized record per
// family (`recordRefs`, `mutationsFamilyIds`, `numMutationsFam` of them; a
// null record is skipped, an empty one deletes its family) or a whole-row
// delete, the serialized condition `condRef` and an optional serialized
// read constraint. `uagObj` gets the outcome: setConditionSuccess(false) for
// a condition that failed, and setStatus with the call's result. 0, 22 for
// no condition and no records or a read constraint that does not parse,
// the lookup's or the request's error, or 22 after 16 passes of rows the
// server asked to retry.
int apiCommonUpdateAndGetRPC(ApiCommonUpdateAndGet* uagObj, Inode* inode, FenClient* fenClient,
                             bool shouldFlush, StringRef* key, StringRef* recordRefs,
                             int* mutationsFamilyIds, int numMutationsFam,
                             const char* serRowConstraint, int serRowConstraintSz,
                             StringRef condRef, bool isDelete, bool isMutationRecord);

// The put form: the puts of one row `key`, applied when the row passes the
// serialized condition `filter` over the columns of `checkConstraint`, or,
// with `checkForNonExist`, when those columns do not exist. The first put
// gets setStatus(1) when the server reports the condition held, else 0. 0,
// 22 for an empty list (no outcome set), the encoding's error, the lookup's
// or the request's error, a row's update status, or 22 after 16 passes of
// the row asked to be retried or moved.
int apiCommonUpdateAndGetRPC(std::vector<ApiCommonPut*>& tyrnPuts, Inode* inode,
                             FenClient* fenClient, bool shouldFlush, StringRef* key,
                             bool checkForNonExist, ApiCommonRowConstraint* checkConstraint,
                             StringRef* filter, bool useCf);

// The retry logic of the record form over the built request and its pages;
// `tablet` is refreshed in place.
int processUaGReq(ApiCommonUpdateAndGet* uagObj, Inode* inode, FenClient* fenClient,
                  TabletEntry* tablet, StringRef key, UpdateAndGetRequest* uagReq, int niovs,
                  iovec* iovs);

}  // namespace tyrn::fs
