// The file servers' data of a stand-in cluster, kept in memory: for each
// file, its chunks and their 8 KiB blocks, stored as the writer sent them.
//
// Layout. A file's first 64 KiB, and all of a file whose chunk size is 0,
// live in its primary fid. Chunk n (chunk size s, s > 0) holds the file's
// bytes n*s .. (n+1)*s - 1 at offsets 0 .. s - 1 of its chunk fid; chunk 0
// thus holds only offsets 65536 and up. A chunk fid is made by
// AllocateChunk, in a container chosen for the file (PlaceChunks; by default
// the data containers of the file's volume in turn, else the file's own), so
// a chunk's servers may differ from the file's. A fid's blocks are kept by
// block index (offset within the fid / 8192); a block never stored, and the
// part of a block past its plain length, is a hole and reads as zeros up to
// the file's size.
//
// How the write side stores into it. A write request names fid F (the
// primary fid or a chunk fid) and offset o within F, and carries one
// WriteRequestBlockInfo per 8 KiB block it touches. Its handler, for block
// i (file range first checked with Locate):
//   - takes the block's payload bytes (from the decrypted request data, or
//     for a local write from the client's page pool through PoolAt),
//   - calls StoreBlock(F, start_i, payload, form_i), where start_i is o for
//     block 0 and the next 8 KiB boundary after the previous block for the
//     others, and form_i has the block info's `iscompressed`, the request's
//     `compressortype`, the block info's `crc` and the plain length
//     (the compressed block's 8192, or the payload length),
//   - stops with the first nonzero result (EBADE for a checksum that does
//     not match, EINVAL for a block that does not fit, ESTALE for a dropped
//     chunk).
// It then raises the file's size in the namespace to the file offset of the
// write's end (FileNamespace::Extend, with Locate's file offset). A
// compressed block must start on a block boundary and stand for 8192 plain
// bytes (or the rest of the file); an uncompressed block may be partial and
// is merged into what is stored (a compressed block it lands on is
// unpacked first). Checksums are XOR lanes counted from the payload's offset
// within its block, as the client computes them.
//
// Truncation (through the namespace's set-attributes) drops every chunk
// wholly past the new size, whose fid then answers ESTALE, and cuts the
// blocks of what remains. Thread-safe; lock order: the namespace's lock,
// then this store's.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fs/common/mutex.h"
#include "fs/proto/common.pb.h"

namespace tyrn::fs::standin {

class LocationState;

inline constexpr uint64_t kBlockBytes = 8192;
inline constexpr uint64_t kPrimaryBytes = 65536;

// How a block travels and is stored.
struct BlockForm {
  bool compressed = false;
  uint32_t compressorType = 1;  // FileCompressionType: 1 LZF, 2 LZ4, 3 ZLIB
  uint32_t crc = 0;             // of the payload, lanes from its in-block offset
  uint32_t plainLength = 0;     // bytes the block stands for
};

struct StoredBlock {
  std::string payload;
  BlockForm form;
  uint32_t start = 0;  // in-block offset of the payload's first byte (uncompressed only)
};

// Where a fid's offset lies in its file.
struct Located {
  FidMsg primary;
  uint64_t chunkSize = 0;
  int64_t chunk = -1;       // -1: the primary fid
  uint64_t fileOffset = 0;  // of the fid's offset 0 (primary: 0; chunk n: n * chunkSize)
};

// XOR checksum of `bytes` whose first byte lies at in-block offset `p`.
uint32_t BlockCrc(std::string_view bytes, uint64_t p);
// Compression of one block with the stand-in's own LZF or the libraries'
// LZ4 and zlib; nullopt when the type is unknown or the input does not
// unpack to at most `limit` bytes.
std::optional<std::string> CompressBlock(uint32_t type, std::string_view plain);
std::optional<std::string> DecompressBlock(uint32_t type, std::string_view packed, size_t limit);

class FileBlocks {
 public:
  explicit FileBlocks(LocationState* locations);
  ~FileBlocks();
  FileBlocks(const FileBlocks&) = delete;
  FileBlocks& operator=(const FileBlocks&) = delete;

  // ---- What the procedures use ----
  // Records a file (on its first use by any procedure) with its chunk size.
  void Register(const FidMsg& primary, uint64_t chunkSize) EXCLUDES(mu_);
  // Where fid F lies; ESTALE for a dropped or unknown chunk fid. A fid not
  // known as a chunk is taken as a primary fid with `primaryChunkSize`, or
  // is ESTALE with kNotPrimary (the caller found no such file).
  static constexpr uint64_t kNotPrimary = ~uint64_t{0};
  int Locate(const FidMsg& fid, uint64_t primaryChunkSize, Located* out) EXCLUDES(mu_);
  // Up to `n` chunk fids from chunk `first` on, ending after the last chunk
  // that has one; a chunk without storage gives a fid of container 0.
  std::vector<FidMsg> ChunkFids(const FidMsg& primary, uint64_t first, uint32_t n) EXCLUDES(mu_);
  // The fid of chunk `chunk`, made when it has none.
  FidMsg AllocateChunk(const FidMsg& primary, uint64_t chunk) EXCLUDES(mu_);
  int StoreBlock(const FidMsg& fid, uint64_t offset, std::string_view payload,
                 const BlockForm& form) EXCLUDES(mu_);
  // The stored block of `fid` that holds `offset`, or nullopt for a hole.
  std::optional<StoredBlock> Block(const FidMsg& fid, uint64_t offset) EXCLUDES(mu_);
  // Appends to `*out` the bytes of the block of `fid` that holds `pos` as a
  // read sends them: its stored compressed payload whole when `packed`
  // allows it (`*sent` says so), else its plain bytes [pos, pos + len)
  // within the block, holes as zeros. 0, or EIO when a block does not
  // unpack.
  int AppendBlock(const FidMsg& fid, uint64_t pos, uint64_t len,
                  bool (*packed)(const BlockForm&, const void*), const void* arg, std::string* out,
                  BlockForm* sent) EXCLUDES(mu_);
  // Drops what lies at or past file offset `size`; chunks wholly past it
  // are forgotten and their fids go stale.
  void Truncate(const FidMsg& primary, uint64_t size) EXCLUDES(mu_);
  // The file's data goes with it.
  void Forget(const FidMsg& primary) EXCLUDES(mu_);

  // ---- The client's page pool, for local reads and writes ----
  // The pool segment `shmid` attached read-write (once, kept until this
  // store goes), and its size; null when it cannot be attached.
  uint8_t* PoolAt(int shmid, size_t* size) EXCLUDES(mu_);

  // ---- Test controls ----
  // New chunks of the file go to these containers in turn.
  void PlaceChunks(const FidMsg& primary, std::vector<uint32_t> cids) EXCLUDES(mu_);
  // The file's plain bytes [offset, offset + len), holes as zeros; fewer
  // when a block does not unpack.
  std::string ReadPlain(const FidMsg& primary, uint64_t chunkSize, uint64_t offset, uint64_t len)
      EXCLUDES(mu_);
  // Stores `bytes` at file offset `offset` as a writer would: whole blocks
  // past a chunk's first 64 KiB compressed with `compressorType` (0: none),
  // the rest plain. 0 or the error of StoreBlock.
  int PutPlain(const FidMsg& primary, uint64_t chunkSize, uint64_t offset, std::string_view bytes,
               uint32_t compressorType) EXCLUDES(mu_);

 private:
  struct FidKey {
    uint32_t cid;
    uint32_t cinum;
    auto operator<=>(const FidKey&) const = default;
  };
  struct Filelet {
    FidMsg fid;
    std::map<uint64_t, StoredBlock> blocks;  // by block index
  };
  struct File {
    FidMsg primary;
    uint64_t chunkSize = 0;
    std::vector<FidMsg> chunks;  // by chunk index; container 0: none
    std::vector<uint32_t> placement;
    size_t nextPlacement = 0;
  };
  struct ChunkOf {
    FidKey file;
    uint64_t chunk;
  };
  struct Segment;

  static FidKey KeyOf(const FidMsg& f) { return {f.cid(), f.cinum()}; }
  // The file's record, made when new; its chunk size set unless kNotPrimary.
  File& FileLocked(const FidMsg& primary, uint64_t chunkSize) REQUIRES(mu_);
  FidMsg AllocateLocked(File& file, uint64_t chunk) REQUIRES(mu_);
  int StoreLocked(const FidMsg& fid, uint64_t offset, std::string_view payload,
                  const BlockForm& form) REQUIRES(mu_);
  // Zeros past in-fid offset `keep` of the filelet, blocks dropped or cut.
  void CutLocked(Filelet& f, uint64_t keep) REQUIRES(mu_);

  LocationState* const locations_;
  Mutex mu_;
  std::map<FidKey, File> files_ GUARDED_BY(mu_);
  std::map<FidKey, Filelet> filelets_ GUARDED_BY(mu_);  // primary and chunk fids
  std::map<FidKey, ChunkOf> chunkOwners_ GUARDED_BY(mu_);
  std::map<FidKey, bool> stale_ GUARDED_BY(mu_);
  std::map<uint32_t, uint32_t> nextChunkInode_ GUARDED_BY(mu_);  // per container
  std::map<int, std::unique_ptr<Segment>> segments_ GUARDED_BY(mu_);
};

}  // namespace tyrn::fs::standin
