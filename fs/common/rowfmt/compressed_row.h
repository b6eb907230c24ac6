// The compressed form of a serialised document body: a header followed by
// the body cut into fixed-size chunks, each compressed on its own or stored
// raw when compression does not pay.
//
// Stored header, little-endian, directly followed by the chunks:
//   'Z' | flags: type << 4 | chunkSize / 8192 | u16 chunk count n
//   | u16 uncompressed size of the last chunk (0 when n is 0) | n x u16 stored size
// A chunk whose stored size equals its uncompressed size is raw; any other
// inflates to a full chunk, the last one padded with zeros before
// compression (servers expect that padding).
//
// The codecs work on 8192-byte chunks. Headers with larger chunk sizes are
// valid: Compress stores such chunks raw, and Decompress refuses a chunk of
// such a header that is not raw.
//
// No shared state: any thread may call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "fs/common/rowfmt/row_byte_stream.h"

namespace tyrn::fs::rowfmt {

class RowColCompressionDesc {
 public:
  struct ChunkInfo {
    uint16_t clen;  // stored size
    uint16_t ulen;  // uncompressed size
  };
  static constexpr uint32_t MaxInlineChunks = 16;
  static constexpr uint8_t kMagic = 'Z';
  static constexpr uint32_t kChunkUnit = 8192;
  static constexpr uint32_t kMaxChunkSize = 7 * kChunkUnit;
  // The largest chunk the codecs compress.
  static constexpr uint32_t kCodecChunkSize = 8192;

  RowColCompressionDesc(uint32_t compressionType, uint16_t chunkSize)
      : compressionType_(compressionType), chunkSize_(chunkSize) {}
  ~RowColCompressionDesc();
  RowColCompressionDesc(const RowColCompressionDesc&) = delete;
  RowColCompressionDesc& operator=(const RowColCompressionDesc&) = delete;

  uint32_t compressionType() const { return compressionType_; }
  uint32_t chunkSize() const { return chunkSize_; }
  uint32_t nChunks() const { return nChunks_; }
  uint32_t compressedSize(uint32_t i) const { return chunkInfos_[i].clen; }
  uint32_t uncompressedSize(uint32_t i) const { return chunkInfos_[i].ulen; }

  void AddChunk(uint16_t uncompressedSz, uint16_t compressedSz);
  uint64_t TotalCompressedSize() const;
  uint64_t TotalUncompressedSize() const;

  // Writes the stored header into outBuf, which has room for 6 + 2n bytes;
  // returns the bytes written.
  uint32_t Serialize(char* outBuf, uint32_t outBufSz) const;
  // Reads and checks a stored header, leaving the reader just behind it: 0
  // or EINVAL, with the reason printed on standard output.
  int Deserialize(ByteReader* reader);

  // 6 + 2 x ceil(inputSz / 8192): the largest header any valid chunk size
  // gives for inputSz bytes, for sizing buffers.
  static uint32_t ComputeSerializedSize(uint32_t inputSz);
  static bool IsValidCompressionType(uint32_t type) { return type <= 3; }
  static bool IsValidChunkSize(uint32_t size) {
    return size >= kChunkUnit && size <= kMaxChunkSize && size % kChunkUnit == 0;
  }
  static uint8_t EncodeFlags(uint32_t type, uint32_t chunkSize) {
    return static_cast<uint8_t>((type << 4) + chunkSize / kChunkUnit);
  }
  // Bit 3 is ignored; low bits 0 give chunk size 0.
  static void DecodeFlags(uint8_t flags, uint32_t* type, uint32_t* chunkSize) {
    *type = flags >> 4;
    *chunkSize = (flags & 7u) * kChunkUnit;
  }

 private:
  uint32_t compressionType_;
  uint32_t nChunks_ = 0;
  uint16_t chunkSize_;
  ChunkInfo inlineChunkInfos_[MaxInlineChunks] = {};
  ChunkInfo* chunkInfos_ = inlineChunkInfos_;
  uint32_t nallocedChunks_ = MaxInlineChunks;
};

class RowColCompressor {
 public:
  // The room Compress needs for inputSz bytes in chunks of chunkSize: the
  // header, and the input rounded up to whole chunks (a codec may fill a
  // whole chunk for the padded last one before the raw copy replaces it).
  static uint64_t CompressBound(uint64_t inputSz, uint32_t chunkSize);
  // Writes header and chunks into outBuf; usedSz is the bytes written. A
  // chunk that does not shrink is stored raw. EINVAL, with nothing written,
  // for an invalid type or chunk size, more than 65535 chunks, or outBufSz
  // below CompressBound.
  static int Compress(std::span<const char> input, uint32_t compressionType, uint32_t chunkSize,
                      char* outBuf, uint64_t outBufSz, uint64_t* usedSz);
  // Reads a header and its chunks from the reader into outBuf, which must
  // hold the total rounded up to whole chunks: 0, EINVAL for a bad header,
  // short input or a small output, or the negated codec error.
  static int Decompress(ByteReader* reader, char* outBuf, uint64_t outBufSz, uint64_t* usedSz);
};

}  // namespace tyrn::fs::rowfmt
