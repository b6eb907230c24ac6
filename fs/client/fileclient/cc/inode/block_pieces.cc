#include "fs/client/fileclient/cc/inode/block_pieces.h"

#include <algorithm>

#include "fs/client/fileclient/cc/inode/file_attr.h"
#include "fs/client/fileclient/cc/inode/inode.h"

namespace tyrn::fs {

namespace {

struct Shape {
  bool regular;
  uint64_t fileSize;
  uint64_t chunkSize;
};

Shape ShapeOf(const Inode& inode) {
  FenClntFileAttr a;
  inode.CopyAttrs(&a);
  const bool regular = a.fileType == FTRegular;
  return {regular, regular ? a.fileSize : 0, a.chunkSize};
}

bool PrimaryOnly(uint64_t chunkSize, bool usePrimaryFid) {
  return usePrimaryFid || chunkSize <= BlockRange::kPrimaryBytes;
}

}  // namespace

BlockRange::BlockRange(const Inode& inode, uint64_t start, uint64_t len, bool usePrimaryFid) {
  const Shape s = ShapeOf(inode);
  regular_ = s.regular;
  fileSize_ = s.fileSize;
  chunkSize_ = s.chunkSize;
  usePrimaryFid_ = PrimaryOnly(s.chunkSize, usePrimaryFid);
  count_ = regular_ ? inode.NumChunks(start, len, usePrimaryFid_) : 1;
  start_ = offset_ = start;
  remaining_ = len;
}

BlockRange::BlockRange(uint64_t fileSize, uint64_t chunkSize, uint64_t start, uint64_t len,
                       bool usePrimaryFid, int64_t count)
    : fileSize_(fileSize),
      chunkSize_(chunkSize),
      usePrimaryFid_(PrimaryOnly(chunkSize, usePrimaryFid)),
      count_(count),
      start_(start),
      offset_(start),
      remaining_(len) {}

BlockPiece BlockRange::Next() {
  BlockPiece p;
  p.offset = offset_;
  p.lookupOffset = offset_;
  uint64_t run = 0;
  if (fileSize_ <= kPrimaryBytes || chunkSize_ == 0) {
    run = remaining_;
  } else if (offset_ >= kPrimaryBytes) {
    run = chunkSize_ - offset_ % chunkSize_;
  } else if (usePrimaryFid_) {
    run = kPrimaryBytes - offset_;
  } else {
    // The first 64 KiB go with the rest of the first chunk, whose servers
    // are those of its chunk fid.
    run = chunkSize_ - offset_ % chunkSize_;
    p.lookupOffset = kPrimaryBytes;
  }
  p.length = std::min(run, remaining_);
  offset_ += p.length;
  remaining_ -= p.length;
  return p;
}

}  // namespace tyrn::fs
