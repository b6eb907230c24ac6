// Whole JSON documents in a JSON table: put, get (whole rows or projected
// to field paths), delete, conditional put and delete, and the next row of
// a scan, on JsonRecord objects, each call on the table's inode (which
// the caller holds open) with the caller's arena and the cluster's client.
//
// Each family of a JSON table owns the subtree at its JSON path; a write
// splits a record's document into one part per family, which detaches every
// family's subtree from the record's document (see jsonrecord.h), and a
// read merges the parts back (JsonCoDec::decode). Keys and field paths are
// bytes without terminator. Per-row error arrays, executed flags, records
// and their documents come from the caller's arena; a record read from the
// table refers to memory chained behind that arena, freed with the chain
// (apiCommonFreeArenas). Diagnostics go to standard output.
#pragma once

#include <cstdint>

#include "fs/common/rowfmt/jsonrecord.h"
#include "fs/common/string_ref.h"

namespace tyrn::fs {

class Arena;
class FenClient;
class FilterMsg;
class Inode;
class RowConstraint;
class Scanner;

using rowfmt::JsonRecord;

// A put's outcomes: errs[k] belongs to the record at index indexes[k] of the
// caller's array; `count` of each.
using cbJsonFunc = void (*)(void* ctx, int* errs, int* indexes, int count);

// Splits each record into its family parts and hands them to the table's
// put buffers, which write them later; returns 0 when every record that
// encodes was submitted, else the submission error. Every record's outcome
// reaches `cb`, in batches of at most 21 and a last one at the final
// completion, one at a time (the callback must not put for the same call).
// Outcomes arrive on flusher threads; records that do not encode, and puts
// the buffers did not take, ride along (when nothing was submitted, in one
// call before the return). The record arrays and parts stay in `arena`,
// which must outlive the final callback and which nothing else may use
// while callbacks can run: the outcome arrays come from it.
int jsonPut(Inode* inode, Arena* arena, FenClient* client, JsonRecord** recs, uint32_t n,
            cbJsonFunc cb, void* ctx);

// Reads the rows of `ids`, projected to `fields` (none: whole rows). Every
// entry of recsOut must be null; entry i becomes key i's record, or stays
// null when the row does not exist. *errOut gets an array of the keys'
// errors (a row that does not decode has its own). Returns 0, or the error
// that failed the whole read (then every entry holds it).
int jsonGet(Inode* inode, Arena* arena, FenClient* client, const StringRef* ids, uint32_t numIds,
            const StringRef* fields, uint32_t nFields, int32_t** errOut, JsonRecord** recsOut);
int jsonGet(Inode* inode, Arena* arena, FenClient* client, const StringRef* ids, uint32_t numIds,
            int32_t** errOut, JsonRecord** recsOut);

// Deletes the rows of `ids` and waits until that is written: 0 or the error,
// which every entry of *errOut then holds.
int jsonDelete(Inode* inode, Arena* arena, FenClient* client, const StringRef* ids, uint32_t numIds,
               int32_t** errOut);

// Writes record i (or, for jsonCheckAndDelete, deletes its row) when
// condition i (may be null, as may the array) holds on the stored row, one
// request per record. *errOut gets each record's error, *executedOut whether
// its mutation was applied. Returns the last record's outcome.
int jsonCheckAndPut(Inode* inode, Arena* arena, FenClient* client, FilterMsg** conds,
                    JsonRecord** recs, uint32_t n, int32_t** errOut, bool** executedOut);
int jsonCheckAndDelete(Inode* inode, Arena* arena, FenClient* client, FilterMsg** conds,
                       JsonRecord** recs, uint32_t n, int32_t** errOut, bool** executedOut);

// The scanner's next row as a record in `arena`, or null at the end and
// after a failure, whose error the scanner then keeps (jsonScanError). The
// record refers to the scanner's fetched buffer: read it before the next
// call or the scanner's close.
JsonRecord* jsonScanNext(Scanner* scanner, Arena* arena);
// The error that ended the scanner's JSON rows, 0 when they ended at the
// end of the scan.
int jsonScanError(Scanner* scanner);

// The family of a field path: its id, the path inside the family's part
// ("v" followed by what is left of the path after the family's; the path
// unchanged in the default family) and the family's label (its JSON path,
// or "default"), texts in `arena`. A family matches when its path is the
// field path or is followed in it by "." or "["; the longest match wins.
int GetFamilyNameAndId(Inode* inode, Arena* arena, FenClient* client, const char* path,
                       uint32_t pathLen, const char** field, uint32_t* fieldLen, const char** label,
                       uint32_t* labelLen, int* familyId);

// Appends to `rc` the projection of `fields`: one qualifier per family in
// ascending id with the fields' paths inside it, at most one version. 0, or
// the first mapping error.
int getJsonRowConstraint(Inode* inode, RowConstraint* rc, Arena* arena, FenClient* client,
                         const StringRef* fields, uint32_t nFields);

// The completion of each put of jsonPut: `param` is the put's context.
void JsonPutCBImpl(int status, void* param);

}  // namespace tyrn::fs
