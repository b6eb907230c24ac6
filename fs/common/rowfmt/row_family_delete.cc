#include "fs/common/rowfmt/row_family_delete.h"

#include <mutex>

#include "fs/common/arena.h"
#include "fs/common/rowfmt/cell_encoder.h"
#include "fs/common/rowfmt/doc.h"
#include "fs/common/trace/trace.h"

namespace tyrn::fs::rowfmt {

TYRN_TRACE_FILE(FileId::FS_CLIENT_FILECLIENT_CC_PUTBUFFER_CC);

const char* jsondeleteCFBuf = nullptr;
int jsondeleteCFBufSize = 0;

Arena* jsonArena() {
  static auto* arena = new Arena();
  return arena;
}

namespace {

void BuildJsonCFDeleteBuf() {
  Arena* arena = jsonArena();
  Document* doc = Document::Alloc(arena, true, false);
  doc->timeDescriptor_.SetUpdateTime(kPlaceholderTime);
  doc->timeDescriptor_.SetDeleteTime(kPlaceholderTime);
  doc->SortChildren();
  WriteContext ctx;
  RowColEncoder enc;
  enc.Init(WriteContextPrinter, &ctx, 0, false, true, false, nullptr);
  enc.SetJsonDoc(doc);
  auto size = static_cast<uint32_t>(enc.JsonDocGetSerializedSize());
  ctx.out = arena->Allocate(size);
  ctx.capacity = size;
  if (size == 0 || enc.SerializeJsonDoc(static_cast<RowIndexInfo*>(nullptr)) != 0 || ctx.overflow ||
      ctx.offset != size) {
    TRACE(Client, Err, "Serialize failed for family delete\n");
    return;
  }
  jsondeleteCFBuf = ctx.out;
  jsondeleteCFBufSize = static_cast<int>(size);
}

}  // namespace

void initJsonCFDeleteBuf() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (jsondeleteCFBuf == nullptr) BuildJsonCFDeleteBuf();
  });
}

}  // namespace tyrn::fs::rowfmt
