// The engine entries of the single-row mutations that bypass the put
// buffers: check-and-put (or check-and-delete), append and increment. Each
// builds its request from the caller's operation object, finds the row's
// tablet, and sends, following the row when its tablet moves or splits
// (34, or 116 with a new tablet); 116 with the same tablet and 95 (the
// table is in bulk-load mode) are final. A response saying the schema
// version was old refreshes the table's schema after the call, also after
// a failure. They run on the caller's thread and block; the operation
// object stays the caller's.
#pragma once

#include "fs/common/string_ref.h"

namespace tyrn::fs {

class ApiCommonIncrement;
class ApiCommonPut;
class FenClient;
class Inode;

// Applies `mPut` (a put, or a whole-row delete of kind 17 or 18) to row
// `key` when the newest cell of (`familyId` when `useCf`, `column` when
// given) holds `value` (no value: when there is no such cell). With
// `shouldFlush` the put buffers holding the key are flushed first; a flush
// failure is traced and the call goes on. 0 when the server answered
// (mPut->setStatus(1) when the mutation was executed), -22 for a buffered
// kind (2, 19, 25, 29) or a row that cannot be encoded (nothing sent), or
// the lookup's or the request's error.
int apiCommonCheckAndPutOrDeleteRPC(ApiCommonPut* mPut, Inode* inode, FenClient* fenClient,
                                    bool shouldFlush, StringRef* key, int familyId,
                                    StringRef* column, StringRef* value, bool useCf);

// Appends the cells of `tyrnPut` (kind 0; another kind is -22, unsent) to
// its row. With `needResult` the new values go to the put's
// processResponse, whose error is the call's; a reply with another number
// of new values than cells is -22. With `shouldFlush` the put buffers
// holding the key are flushed first; a flush failure ends the call.
int apiCommonAppend(ApiCommonPut* tyrnPut, Inode* inode, FenClient* fenClient, bool shouldFlush,
                    bool needResult);

// Adds the amounts of `tyrnInc` to its row's counters; the object's
// processResponse gets the reply and its result is the call's. With
// `shouldFlush` as for append.
int apiCommonIncrement(ApiCommonIncrement* tyrnInc, Inode* inode, FenClient* fenClient,
                       bool shouldFlush);

}  // namespace tyrn::fs
