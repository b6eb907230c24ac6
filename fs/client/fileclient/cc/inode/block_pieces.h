// How a byte range of an open file divides into the pieces that the
// block-location calls of the C and Java front ends report: one for each
// chunk that holds part of the range, with the offset whose chunk
// locations it takes. A file's first 64 KiB live with its primary fid, so
// for a file of chunks above 64 KiB they are either a piece of their own
// (`usePrimaryFid`) or part of the first chunk's piece, located by that
// chunk.
//
// A value type read from the inode once; the caller holds a reference to
// the inode while it makes one.
#pragma once

#include <cstdint>

namespace tyrn::fs {

class Inode;

struct BlockPiece {
  uint64_t offset = 0;        // where the piece starts in the file
  uint64_t length = 0;        // never more than what remains of the range
  uint64_t lookupOffset = 0;  // the offset whose chunk locations it takes
};

class BlockRange {
 public:
  static constexpr uint64_t kPrimaryBytes = 65536;

  // The range [start, start + len) of `inode`. A chunk size of at most
  // 64 KiB turns `usePrimaryFid` on. Anything but a regular file counts as
  // one piece of a file of size 0.
  BlockRange(const Inode& inode, uint64_t start, uint64_t len, bool usePrimaryFid);
  // The same from the numbers alone, with `count` pieces.
  BlockRange(uint64_t fileSize, uint64_t chunkSize, uint64_t start, uint64_t len,
             bool usePrimaryFid, int64_t count);

  bool regular() const { return regular_; }
  uint64_t fileSize() const { return fileSize_; }
  uint64_t chunkSize() const { return chunkSize_; }
  bool usePrimaryFid() const { return usePrimaryFid_; }
  // The number of pieces (Inode::NumChunks of the range for a regular file;
  // 0 when it starts past the end of a non-empty file).
  int64_t count() const { return count_; }
  // Whether the range has nothing to locate: an empty file, or a start
  // past its end.
  bool startsPastEnd() const { return regular_ && (fileSize_ == 0 || start_ > fileSize_); }

  // The next piece, from `start` on; each call moves past the one it
  // gives. Called at most count() times.
  BlockPiece Next();

 private:
  bool regular_ = true;
  uint64_t fileSize_ = 0;
  uint64_t chunkSize_ = 0;
  bool usePrimaryFid_ = false;
  int64_t count_ = 0;
  uint64_t start_ = 0;
  uint64_t offset_ = 0;
  uint64_t remaining_ = 0;
};

}  // namespace tyrn::fs
