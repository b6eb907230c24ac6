// Compression of serialised documents: the root header stays readable, its
// has-compression bit set, and the body is replaced by the chunked
// compressed form. The body is never parsed.
#include <cstring>

#include "fs/common/arena.h"
#include "fs/common/compress/compression_type.h"
#include "fs/common/rowfmt/compressed_row.h"
#include "fs/common/rowfmt/doc.h"

namespace tyrn::fs::rowfmt {

namespace {

constexpr size_t kMinCompressedInput = 32;
constexpr size_t kMaxCompressedInput = 268435456;
constexpr uint32_t kDocChunkSize = 8192;

// Parses the header of `in` into a temporary root; the header length in
// *headerLen.
int ParseHeader(const StringRef& in, Arena* arena, bool storeFullTs, Document** docp,
                uint32_t* headerLen) {
  Document* doc = Document::Alloc(arena, true, false);
  DocumentSerializeContext ctx;
  doc->InitContext(storeFullTs, &ctx);
  ctx.fullDecode_ = false;
  ByteReader reader(in.data(), in.size());
  int err = doc->ParseFromRowColWithCtx(&reader, &ctx);
  *docp = doc;
  *headerLen = static_cast<uint32_t>(reader.offset());
  return err;
}

// Writes the root descriptor, with the has-compression bit as given, and
// the document's time descriptor.
void WriteHeader(Document* doc, bool storeFullTs, bool compressed, ByteWriter* writer) {
  DocumentSerializeContext ctx;
  doc->InitContext(storeFullTs, &ctx);
  bool saved = doc->rootTimeDescriptor_.HasCompression();
  doc->rootTimeDescriptor_.SetHasCompression(compressed);
  doc->rootTimeDescriptor_.GetRowColSerializedSize(&ctx);
  doc->rootTimeDescriptor_.RowColSerialize(writer, &ctx);
  doc->timeDescriptor_.GetRowColSerializedSize(&ctx);
  doc->timeDescriptor_.RowColSerialize(writer, &ctx);
  doc->rootTimeDescriptor_.SetHasCompression(saved);
}

}  // namespace

StringRef Document::CompressSerializedDoc(const StringRef& in, bool storeFullTs,
                                          uint32_t compressionType, Arena* arena) {
  if (compressionType == CompressionType::OFF || in.size() < kMinCompressedInput ||
      in.size() > kMaxCompressedInput) {
    return in;
  }
  Document* doc = nullptr;
  uint32_t headerLen = 0;
  if (ParseHeader(in, arena, storeFullTs, &doc, &headerLen) != 0 ||
      doc->rootTimeDescriptor_.HasCompression()) {
    return in;
  }
  uint32_t len = static_cast<uint32_t>(in.size());
  uint64_t cap = (uint64_t{len} + kDocChunkSize - 1) / kDocChunkSize * kDocChunkSize + headerLen +
                 RowColCompressionDesc::ComputeSerializedSize(len);
  char* out = arena->Allocate(cap);
  WriteContext wc;
  wc.out = out;
  wc.capacity = headerLen;
  ByteWriter writer(WriteContextPrinter, &wc);
  WriteHeader(doc, storeFullTs, true, &writer);
  if (wc.overflow) return in;
  uint64_t used = 0;
  std::span<const char> body(in.data() + headerLen, in.size() - headerLen);
  if (RowColCompressor::Compress(body, compressionType, kDocChunkSize, out + wc.offset,
                                 cap - wc.offset, &used) != 0) {
    return in;
  }
  return StringRef(out, wc.offset + used);
}

int Document::ComputeSizePostUncompression(const StringRef& in, bool* isCompressedp,
                                           uint32_t* retSzp) {
  Arena arena;
  Document* doc = nullptr;
  uint32_t headerLen = 0;
  int err = ParseHeader(in, &arena, true, &doc, &headerLen);
  if (err != 0) return err;
  if (doc->rootTimeDescriptor_.HasCompression()) {
    *isCompressedp = true;
    *retSzp = doc->uncompressedDocBodySize_ + headerLen;
  } else {
    *isCompressedp = false;
    *retSzp = static_cast<uint32_t>(in.size());
  }
  return 0;
}

int Document::DecompressSerializedDoc(const StringRef& in, char* outBuf, uint32_t outBufSz,
                                      uint32_t* usedSzp) {
  Arena arena;
  Document* doc = nullptr;
  uint32_t headerLen = 0;
  int err = ParseHeader(in, &arena, true, &doc, &headerLen);
  if (err != 0) return err;
  if (!doc->rootTimeDescriptor_.HasCompression()) {
    if (in.size() > outBufSz) return EINVAL;
    if (!in.empty()) std::memcpy(outBuf, in.data(), in.size());
    *usedSzp = static_cast<uint32_t>(in.size());
    return 0;
  }
  WriteContext wc;
  wc.out = outBuf;
  wc.capacity = headerLen < outBufSz ? headerLen : outBufSz;
  ByteWriter writer(WriteContextPrinter, &wc);
  WriteHeader(doc, true, false, &writer);
  if (wc.overflow) return EINVAL;
  ByteReader body(in.data() + headerLen, in.size() - headerLen);
  uint64_t used = 0;
  err = RowColCompressor::Decompress(&body, outBuf + wc.offset, outBufSz - wc.offset, &used);
  if (err != 0) return err;
  *usedSzp = static_cast<uint32_t>(wc.offset + used);
  return 0;
}

}  // namespace tyrn::fs::rowfmt
