// The entry through which every table front end stores or deletes rows.
#pragma once

#include <span>
#include <vector>

namespace tyrn::fs {

class ApiCommonPut;
class FenClient;
class Inode;

// Hands the row mutations of `tyrnPuts` (one table) to its put buffers: in
// single mode each element is a row; with `isRowMut` all elements are parts
// of one row (the first one's key), buffered together. With `shouldFlush` the
// buffers that took them are flushed before the call returns, and with
// `shouldBlock` as well the call waits for those flushes.
//
// A mutation without data (no cells and no delete kind) is skipped. A taken
// mutation belongs to the engine (acquireGlobalReference) until its flush.
// With `taken`, (*taken)[i] tells whether element i was taken; the others,
// a refused one or the parts of a refused row mutation included, stay the
// caller's whole, with the references they hold, for it to complete and
// free. Without `taken` a refused mutation's reference is released, and the
// parts of a row mutation refused as too large are destroyed.
//
// 0, or: EINVAL for an empty row mutation, E2BIG for a row above 0x7FFFFFFE
// bytes, the put buffers' error (EIO after a failed background flush,
// ENOMEM, ...), or the first flush error.
int apiCommonPutOrDelete(std::vector<ApiCommonPut*>& tyrnPuts, Inode* inode, FenClient* fenClient,
                         bool shouldFlush, bool shouldBlock, bool isRowMut,
                         std::vector<bool>* taken = nullptr);

// apiCommonPutOrDelete in single mode without flushing, for a run of rows of
// one table that one thread hands over together: the table's flush-wait
// lock is taken once for the run rather than once for each row (the buffers'
// waits give it up as they do for one row). Stops at the first refused row:
// its error, with *tried the rows looked at, the refused one included;
// (*taken)[i] tells whether row i was taken, and the rows not taken stay
// the caller's whole. The caller holds no other lock.
int apiCommonPutRun(std::span<ApiCommonPut* const> run, Inode* inode, FenClient* fenClient,
                    std::vector<bool>* taken, size_t* tried);

}  // namespace tyrn::fs
