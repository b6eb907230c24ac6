#include "fs/common/rowfmt/row_byte_stream.h"

#include <string>

namespace tyrn::fs::rowfmt {

void WriteContextPrinter(void* context, const char* bytes, size_t len) {
  auto* ctx = static_cast<WriteContext*>(context);
  if (ctx->overflow || len > ctx->capacity - ctx->offset) {
    ctx->overflow = true;
    return;
  }
  CopyBytes(ctx->out + ctx->offset, bytes, len);
  ctx->offset += static_cast<uint32_t>(len);
}

void StringPrinter(void* arg, const char* bytes, size_t len) {
  static_cast<std::string*>(arg)->append(bytes, len);
}

}  // namespace tyrn::fs::rowfmt
