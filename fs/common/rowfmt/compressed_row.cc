#include "fs/common/rowfmt/compressed_row.h"

#include <sys/uio.h>

#include <cstring>
#include <memory>

#include "fs/common/compress/compressor.h"
#include "fs/common/trace/trace.h"

namespace tyrn::fs::rowfmt {

TYRN_TRACE_FILE(FileId::FS_COMMON_COMPRESSION_CC);

namespace {

constexpr uint32_t kHeaderFixed = 6;
constexpr uint32_t kMaxChunks = UINT16_MAX;

// Traces why a header or body is refused; EINVAL.
template <class... Args>
int Refuse(const char* fmt, const Args&... args) {
  TRACE(FSCommon, Err, fmt, args...);
  return EINVAL;
}

// Whole chunks for size bytes; none for chunk size 0.
uint64_t ChunksFor(uint64_t size, uint32_t chunkSize) {
  return chunkSize == 0 ? 0 : (size + chunkSize - 1) / chunkSize;
}

}  // namespace

RowColCompressionDesc::~RowColCompressionDesc() {
  if (chunkInfos_ != inlineChunkInfos_) delete[] chunkInfos_;
}

void RowColCompressionDesc::AddChunk(uint16_t uncompressedSz, uint16_t compressedSz) {
  if (nChunks_ == nallocedChunks_) {
    auto* grown = new ChunkInfo[nallocedChunks_ + MaxInlineChunks];
    std::memcpy(grown, chunkInfos_, nChunks_ * sizeof(ChunkInfo));
    if (chunkInfos_ != inlineChunkInfos_) delete[] chunkInfos_;
    chunkInfos_ = grown;
    nallocedChunks_ += MaxInlineChunks;
  }
  chunkInfos_[nChunks_++] = {compressedSz, uncompressedSz};
}

uint64_t RowColCompressionDesc::TotalCompressedSize() const {
  uint64_t sum = 0;
  for (uint32_t i = 0; i < nChunks_; i++) sum += chunkInfos_[i].clen;
  return sum;
}

uint64_t RowColCompressionDesc::TotalUncompressedSize() const {
  uint64_t sum = 0;
  for (uint32_t i = 0; i < nChunks_; i++) sum += chunkInfos_[i].ulen;
  return sum;
}

uint32_t RowColCompressionDesc::ComputeSerializedSize(uint32_t inputSz) {
  return kHeaderFixed + 2 * static_cast<uint32_t>(ChunksFor(inputSz, kChunkUnit));
}

uint32_t RowColCompressionDesc::Serialize(char* outBuf, uint32_t outBufSz) const {
  WriteContext ctx{outBuf, outBufSz, 0, false};
  ByteWriter w(WriteContextPrinter, &ctx);
  w.WriteU8(kMagic);
  w.WriteU8(EncodeFlags(compressionType_, chunkSize_));
  w.WriteLE(nChunks_, 2);
  w.WriteLE(nChunks_ == 0 ? 0 : chunkInfos_[nChunks_ - 1].ulen, 2);
  for (uint32_t i = 0; i < nChunks_; i++) w.WriteLE(chunkInfos_[i].clen, 2);
  return ctx.offset;
}

int RowColCompressionDesc::Deserialize(ByteReader* reader) {
  uint8_t magic = 0;
  if (reader->Left() > 0) magic = reader->PeekByte();
  if (reader->Left() == 0 || magic != kMagic) {
    return Refuse("invalid magic in compression desc, expected %x found %x", kMagic, magic);
  }
  reader->Skip(1);
  uint8_t flags = 0;
  if (reader->Left() > 0) {
    flags = reader->PeekByte();
    reader->Skip(1);
  }
  uint32_t type, chunkSize;
  DecodeFlags(flags, &type, &chunkSize);
  if (!IsValidCompressionType(type)) {
    return Refuse("invalid compressionType %u from flags %u", type, flags);
  }
  if (!IsValidChunkSize(chunkSize)) {
    return Refuse("invalid chunkSize %u from flags %u", chunkSize, flags);
  }
  compressionType_ = type;
  chunkSize_ = static_cast<uint16_t>(chunkSize);
  nChunks_ = 0;
  uint16_t n = 0, lastSz = 0;
  if (reader->ReadUint16Bytes(&n, 2) != 0) return Refuse("input buf insufficient for nchunks");
  if (reader->ReadUint16Bytes(&lastSz, 2) != 0) {
    return Refuse("input buf insufficient for uncompressedSz of last chunk");
  }
  if (lastSz > chunkSize) {
    return Refuse("uncompressedSz %u of last chunk is > chunkSize %u", lastSz, chunkSize);
  }
  for (uint32_t i = 0; i < n; i++) {
    uint16_t clen = 0;
    if (reader->ReadUint16Bytes(&clen, 2) != 0) {
      return Refuse("input buf insufficient for compressedSz for chunk %d", i);
    }
    uint32_t ulen = i + 1 == n ? lastSz : chunkSize;
    if (clen > chunkSize) {
      return Refuse("compressedSz %u of chunk at index %u is > chunkSize %u", clen, i, chunkSize);
    }
    if (clen > ulen) {
      return Refuse("compressedSz %u of chunk at index %u is > uncompressedSz %u", clen, i, ulen);
    }
    AddChunk(static_cast<uint16_t>(ulen), clen);
  }
  return 0;
}

uint64_t RowColCompressor::CompressBound(uint64_t inputSz, uint32_t chunkSize) {
  uint64_t chunks = ChunksFor(inputSz, chunkSize);
  return kHeaderFixed + 2 * chunks + chunks * chunkSize;
}

int RowColCompressor::Compress(std::span<const char> input, uint32_t compressionType,
                               uint32_t chunkSize, char* outBuf, uint64_t outBufSz,
                               uint64_t* usedSz) {
  using Desc = RowColCompressionDesc;
  uint64_t chunks = ChunksFor(input.size(), chunkSize);
  if (!Desc::IsValidCompressionType(compressionType) || !Desc::IsValidChunkSize(chunkSize) ||
      chunks > kMaxChunks || outBufSz < CompressBound(input.size(), chunkSize)) {
    return EINVAL;
  }
  const uint64_t headerSz = kHeaderFixed + 2 * chunks;
  Desc desc(compressionType, static_cast<uint16_t>(chunkSize));
  // The codecs work on 8192 bytes: larger chunks are stored as they are.
  const bool codecFits = chunkSize <= Desc::kCodecChunkSize;
  std::unique_ptr<char[]> padded;
  uint64_t pos = headerSz;
  for (uint64_t in = 0; in < input.size();) {
    auto ulen = static_cast<uint32_t>(std::min<uint64_t>(chunkSize, input.size() - in));
    const char* src = input.data() + in;
    uint16_t clen = 0;
    int rc = -1;
    if (codecFits) {
      if (ulen < chunkSize) {
        // Servers expect the last chunk padded with zeros to a whole chunk.
        if (!padded) padded = std::make_unique<char[]>(chunkSize);
        std::memcpy(padded.get(), src, ulen);
        std::memset(padded.get() + ulen, 0, chunkSize - ulen);
        src = padded.get();
      }
      iovec out{outBuf + pos, chunkSize};
      rc = Compressor::Compress(compressionType, {reinterpret_cast<const uint8_t*>(src), chunkSize},
                                {&out, 1}, &clen, nullptr);
    }
    if (rc < 0 || clen >= ulen) {
      std::memcpy(outBuf + pos, input.data() + in, ulen);
      clen = static_cast<uint16_t>(ulen);
    }
    desc.AddChunk(static_cast<uint16_t>(ulen), clen);
    pos += clen;
    in += ulen;
  }
  desc.Serialize(outBuf, static_cast<uint32_t>(headerSz));
  *usedSz = pos;
  return 0;
}

int RowColCompressor::Decompress(ByteReader* reader, char* outBuf, uint64_t outBufSz,
                                 uint64_t* usedSz) {
  RowColCompressionDesc desc(0, 0);
  if (int rc = desc.Deserialize(reader); rc != 0) return rc;
  const uint32_t chunkSize = desc.chunkSize();
  const uint64_t needed = ChunksFor(desc.TotalUncompressedSize(), chunkSize) * chunkSize;
  if (outBufSz < needed) {
    return Refuse("output buffer insufficient for decompression, expected %d found %d",
                  static_cast<int>(needed), static_cast<int>(outBufSz));
  }
  uint64_t off = 0;
  for (uint32_t i = 0; i < desc.nChunks(); i++) {
    uint32_t clen = desc.compressedSize(i);
    uint32_t ulen = desc.uncompressedSize(i);
    if (reader->Left() < clen) {
      return Refuse("input buffer incomplete for decompression of chunk %u expected %d found %d", i,
                    static_cast<int>(clen), static_cast<int>(reader->Left()));
    }
    if (clen == ulen) {
      std::memcpy(outBuf + off, reader->Current(), ulen);
    } else if (chunkSize > RowColCompressionDesc::kCodecChunkSize) {
      return Refuse("compressed chunk %u of size %u is beyond the codecs' chunk size", i,
                    chunkSize);
    } else {
      iovec in{const_cast<char*>(reader->Current()), clen};
      int r = Compressor::Decompress(desc.compressionType(), {&in, 1},
                                     reinterpret_cast<uint8_t*>(outBuf + off),
                                     static_cast<int>(chunkSize));
      if (r < 0) {
        TRACE(FSCommon, Err, "decompress failed %d for chunk %d clen %d ulen %d", r, i,
              static_cast<int>(clen), static_cast<int>(ulen));
        return -r;
      }
    }
    reader->Skip(clen);
    off += ulen;
  }
  *usedSz = off;
  return 0;
}

}  // namespace tyrn::fs::rowfmt
