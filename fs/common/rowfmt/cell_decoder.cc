#include "fs/common/rowfmt/cell_decoder.h"

#include "fs/common/rowfmt/cell_parser.h"
#include "fs/common/rowfmt/row_byte_stream.h"

namespace tyrn::fs::rowfmt {
namespace {

// Reports the value the context stands on; -1 for an external file that
// nobody takes.
int ReportValue(const RowColDecoder::TokenCallbacks* cbs, const RowColParseCtx& ctx, void* cbarg) {
  if (ctx.type == kRowColMap) return 0;
  if (ctx.type == kRowColExternalFile && cbs->GetExtFile == nullptr) return -1;
  if (cbs->StartValue != nullptr) cbs->StartValue(cbarg, &ctx.rctime, ctx.isLast);
  switch (ctx.type) {
    case kRowColDeleteAll:
      if (cbs->GetDelete != nullptr) cbs->GetDelete(cbarg);
      break;
    case kRowColDeleteExact:
      if (cbs->GetDeleteExact != nullptr) cbs->GetDeleteExact(cbarg);
      break;
    case kRowColExternalFile:
      cbs->GetExtFile(cbarg, static_cast<uint32_t>(LoadLE(ctx.data, 4)),
                      static_cast<uint32_t>(LoadLE(ctx.data + 4, 4)),
                      static_cast<uint32_t>(LoadLE(ctx.data + 8, 4)));
      break;
    default:  // the binary types
      if (cbs->GetBinary != nullptr) {
        cbs->GetBinary(cbarg, ctx.data + ctx.binOffset, ctx.dataLen - ctx.binOffset);
      }
  }
  return 0;
}

}  // namespace

int RowColDecoder::Decode(const char* buf, size_t len, void* cbarg) const {
  if (isJson_) return cbs_->GetJsonDoc != nullptr ? cbs_->GetJsonDoc(cbarg, buf, len) : -1;
  RowColParseCtx ctx(buf, len, RowColTime(0, kRowColDefaultVersion, 0, 0));
  for (;;) {
    if (RowColParseNext(&ctx) != 0) return -1;
    switch (ctx.state) {
      case RowColParseCtx::kFoundField:
        if (cbs_->StartColumn != nullptr) cbs_->StartColumn(cbarg, ctx.name, ctx.nameLen);
        break;
      case RowColParseCtx::kFoundValue:
        if (ReportValue(cbs_, ctx, cbarg) != 0) return -1;
        break;
      case RowColParseCtx::kFinished:
        return 0;
      default:
        break;
    }
  }
}

void ParsedRow::Clear() {
  coff.clear();
  clen.clear();
  valoff.clear();
  isDelete.clear();
  isDeleteExact.clear();
  vallen.clear();
  ts.clear();
  versions.clear();
  currentVersions = 0;
  parseColumnCalled = false;
}

// parseColumnCalled tells whether a column is open: set by its start,
// cleared by its last value. A value with no open column is a row-level
// delete, which is a column of its own: empty, with one version.

void RowColToParsedColumn(void* arg, const char* name, size_t nameLen) {
  auto* row = static_cast<ParsedRow*>(arg);
  row->coff.push_back(static_cast<uint32_t>(name - row->baseAddr));
  row->clen.push_back(static_cast<uint32_t>(nameLen));
  row->currentVersions = 0;
  row->parseColumnCalled = true;
}

void RowColToParsedVal(void* arg, const RowColTime* time, bool isLast) {
  auto* row = static_cast<ParsedRow*>(arg);
  row->ts.push_back(time->CellTS());
  if (!row->parseColumnCalled) {
    row->coff.push_back(0);
    row->clen.push_back(0);
    row->versions.push_back(1);
    return;
  }
  row->currentVersions++;
  if (isLast) {
    row->versions.push_back(row->currentVersions);
    row->currentVersions = 0;
    row->parseColumnCalled = false;
  }
}

namespace {
void AddItem(ParsedRow* row, uint32_t off, uint32_t len, uint32_t del, uint32_t delExact) {
  row->valoff.push_back(off);
  row->vallen.push_back(len);
  row->isDelete.push_back(del);
  row->isDeleteExact.push_back(delExact);
}
}  // namespace

void RowColToParsedBin(void* arg, const char* buf, size_t len) {
  auto* row = static_cast<ParsedRow*>(arg);
  AddItem(row, static_cast<uint32_t>(buf - row->baseAddr), static_cast<uint32_t>(len), 0, 0);
}

void RowColToParsedDel(void* arg) { AddItem(static_cast<ParsedRow*>(arg), 0, 0, 1, 0); }

void RowColToParsedDelExact(void* arg) { AddItem(static_cast<ParsedRow*>(arg), 0, 0, 0, 1); }

const RowColDecoder::TokenCallbacks RowColToParsedRow = {RowColToParsedColumn,
                                                         RowColToParsedVal,
                                                         RowColToParsedDel,
                                                         nullptr,
                                                         RowColToParsedBin,
                                                         RowColToParsedDelExact,
                                                         nullptr};

}  // namespace tyrn::fs::rowfmt
