// What a stream consumer hands a scanner: how to continue after the last
// message of a partition and how to decode each fetched message row. The
// consumer drives its scanners through Scanner's feed entries
// (UpdateScanAheadBuffer, GetRowFromBuffer, MemoryUsage), which never make a
// table scan finish at the end of the data: it polls on from the key after
// the last row it received.
#pragma once

#include <cstdint>

#include "fs/common/string_ref.h"

namespace tyrn::fs {

class Arena;
class Inode;
struct ScannedRow;

// Writes into *next a new char[] holding the smallest key after `last`, and
// its length; the scanner frees it with delete[].
using GetScanNextKey = void(const StringRef& last, StringRef* next);

// Decodes one fetched message row, filling its stream fields from `scratch`
// (the buffer's arena); the result goes into the row's err.
using DecodeScannedRow = int(Inode* table, Arena* scratch, ScannedRow* row);

}  // namespace tyrn::fs
