// The table functions that the library exports for programs which hold a
// client of their own (made through the C file-system layer) and push rows
// already encoded in the table server's row format.
//
// Calling order: OpenTable; any number of PutRow and PutMultiRows, each
// row's callback later reporting its outcome; Flush to push one writer's
// buffered rows and wait for them; GetTableAttr, ListColumnFamily,
// GetPrimaryFid and GetClientStats at any time. A record is released with
// record->closeFile(record->client_, true) and delete.
//
// A record keeps the client that opened its table (for a table behind a
// link into another cluster, that cluster's client, with a registry
// reference) and every function acts through it: the client a caller
// passes need only be non-null. A row handed over belongs to its put buffer
// until its callback has run: its record and vectors must stay valid until
// then. Any thread may call; callbacks run on the threads that complete the
// flushes.
#pragma once

#include <sys/uio.h>

#include <cstdint>

#include "fs/common/export.h"

namespace tyrn::fs {

class ColumnFamilyScanResponse;
class CompressedRow;
class FenClient;
class FidMsg;
class GetTableSchemaResponse;
class InodePlus;

// A row's completion: the caller's argument and the row's status. (The
// RPC layer names the same type alike.)
using CallbackFunc = void (*)(void* cbarg, int status);

// One row of a list: its record (keylength, payloadlength, families), its
// bytes (key first) and its completion.
struct MultiPutOne {
  CompressedRow* crow;
  iovec* iov;
  int niov;
  CallbackFunc cb;
  void* cbarg;
};

// The process's client counters, laid over the statistics block.
struct ClientStats {
  uint64_t rpcsinprogress;
  uint64_t totalrpcscompleted;
  uint64_t getrpcsinprogress;
  uint64_t getrpcscompleted;
  uint64_t getnumrows;
  uint64_t putrpcsinprogress;
  uint64_t putrpcscompleted;
  uint64_t putnumrows;
  uint64_t scanrpcsinprogress;
  uint64_t scanrpcscompleted;
  uint64_t scannumrows;
  uint64_t incrrpcsinprogress;
  uint64_t incrrpcscompleted;
  uint64_t incrnumrows;
  uint64_t apprpcsinprogress;
  uint64_t apprpcscompleted;
  uint64_t appnumrows;
  uint64_t thrpoolsize;
  uint64_t highprithrpoolsize;
  uint64_t writequeuesize;
  uint64_t writerpcsinprogress;
  uint64_t writerpcscompleted;
  uint64_t readrpcsinprogress;
  uint64_t readrpcscompleted;
  uint64_t createrpcsinprogress;
  uint64_t createrpcscompleted;
  uint64_t unlinkrpcsinprogress;
  uint64_t unlinkrpcscompleted;
  uint64_t messagefetchrpcscompleted;
  uint64_t messagefetchrpcsinprogress;
};

// The table record of `name` (a path; links into other clusters are
// followed), or null with the error in *perr when perr is given (0 on
// success).
TYRN_EXPORT InodePlus* OpenTable(FenClient* fenClient, const char* name, int* perr);

// Hands one row to its put buffer: 0, or the error (EINVAL for a row whose
// key length or payload length disagrees with its vectors, EIO after a
// failed background flush, E2BIG for a row too large); a refused row's
// callback is not called. fakePut is not used.
TYRN_EXPORT int PutRow(FenClient* fenClient, InodePlus* inodep, uint64_t streamId,
                       CompressedRow* crow, iovec* iov, int niov, bool fakePut, CallbackFunc cb,
                       void* cbarg);

// The rows of a list, in order, under the table's flush-wait lock: 0, or
// the error of the first row refused, whose callback and those of every
// later row then hear that error, in list order; the rows before it stay
// buffered. fakePut is not used.
TYRN_EXPORT int PutMultiRows(FenClient* fenClient, InodePlus* inodep, uint64_t streamId,
                             MultiPutOne* putList, int listSz, bool fakePut);

// Flushes the put buffers holding rows of `streamId` and waits for them.
TYRN_EXPORT int Flush(FenClient* fenClient, InodePlus* inodep, uint64_t streamId);

// The table's attributes, access-control entries and upstreams.
TYRN_EXPORT int GetTableAttr(FenClient* fenClient, InodePlus* inodep,
                             GetTableSchemaResponse* schemaResp);

// The table's column families with their access-control entries, after a
// refresh of the table's schema cache.
TYRN_EXPORT int ListColumnFamily(FenClient* fenClient, InodePlus* inodep,
                                 ColumnFamilyScanResponse* scanResp);

// The process's client counters; null before the first client start.
TYRN_EXPORT ClientStats* GetClientStats();

// The table's fid, valid while the record is open; null for no record.
TYRN_EXPORT const FidMsg* GetPrimaryFid(InodePlus* inodep);

}  // namespace tyrn::fs
