// What a put buffer's flush sends: one send unit (BatchedPutOp) per request,
// the first covering every row and each later one a run of rows that a
// server answered busy (11) or moved (34). A unit's data are views into the
// buffer's pages, never copies.
#pragma once

#include <google/protobuf/arena.h>
#include <sys/uio.h>

#include <cstddef>
#include <memory>

#include "fs/client/fileclient/cc/table/tablet_entry.h"
#include "fs/proto/table_rows.pb.h"

namespace tyrn::fs {

struct BatchedPutOp {
  // `iovCapacity` is the buffer's page count.
  explicit BatchedPutOp(int iovCapacity)
      : iovs(std::make_unique<iovec[]>(iovCapacity > 0 ? iovCapacity : 1)),
        iovCapacity(iovCapacity > 0 ? iovCapacity : 1) {}
  BatchedPutOp(const BatchedPutOp&) = delete;
  BatchedPutOp& operator=(const BatchedPutOp&) = delete;

  // Rows [startRow, endRow) of the sorted put vector, bytes [startOffset,
  // endOffset) of the row byte stream.
  int startRow = 0;
  int endRow = 0;
  size_t startOffset = 0;
  size_t endOffset = 0;
  TabletEntry tablet;
  std::unique_ptr<iovec[]> iovs;
  int iovCapacity;
  int iovcnt = 0;
  // A request carries a record per row: they live on the op's arena, made
  // and freed in blocks.
  google::protobuf::Arena arena;
  PutRequest& putReq = *google::protobuf::Arena::CreateMessage<PutRequest>(&arena);
  PutResponse& putResp = *google::protobuf::Arena::CreateMessage<PutResponse>(&arena);
};

// The encoder's output callback: appends to the put buffer `arg`.
void CopyFinalBytes(void* arg, const char* data, size_t len);

}  // namespace tyrn::fs
