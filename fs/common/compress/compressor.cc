#include "fs/common/compress/compressor.h"

#include <cerrno>

#include "fs/common/compress/lz4_compressor.h"
#include "fs/common/compress/lzf.h"
#include "fs/common/compress/zlib_compressor.h"

namespace tyrn::fs {
namespace {

constinit const LZF lzf;
constinit const LZ4Compressor lz4;
constinit const ZLIBCompressor zlib;

const BaseCompressor* ForType(uint32_t type) {
  switch (type) {
    case CompressionType::OLD_LZF:
    case CompressionType::LZF:
      return &lzf;
    case CompressionType::LZ4:
      return &lz4;
    case CompressionType::ZLIB:
      return &zlib;
    default:
      return nullptr;
  }
}

}  // namespace

int Compressor::Compress(uint32_t type, std::span<const uint8_t> in, std::span<const iovec> ovec,
                         uint16_t* retLen, uint32_t* crc, CompressorScratchMem* scratch) {
  const BaseCompressor* c = ForType(type);
  if (c == nullptr) return -EINVAL;
  if (scratch == nullptr && (scratch = CreateCompressScratchMem()) == nullptr) return -ENOMEM;
  return c->Compress(in, ovec, retLen, crc, scratch);
}

int Compressor::Decompress(uint32_t type, std::span<const iovec> ivec, uint8_t* outBuf, int outLen,
                           CompressorScratchMem* scratch) {
  const BaseCompressor* c = ForType(type);
  if (c == nullptr) return -EINVAL;
  if (scratch == nullptr && (scratch = CreateCompressScratchMem()) == nullptr) return -ENOMEM;
  return c->Decompress(ivec, outBuf, outLen, scratch);
}

}  // namespace tyrn::fs
