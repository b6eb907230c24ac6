#include "tests/vardel/stream_put.h"

#include <cstring>
#include <span>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/table/table_state.h"
#include "fs/client/fileclient/cc/table/tablet_entry.h"
#include "fs/client/vardel/cc/vardelclient.h"
#include "fs/common/arena.h"
#include "fs/common/compress/xor_crc32.h"
#include "fs/common/rowfmt/cell_encoder.h"
#include "fs/common/rowfmt/doc.h"
#include "fs/common/rowfmt/doc_value.h"

namespace tyrn::fs::testing {

namespace {

StringRef Name(const char* s) { return StringRef(s, std::strlen(s)); }

}  // namespace

std::string SerializeDocument(const std::function<void(rowfmt::Document*)>& fill) {
  Arena arena;
  rowfmt::Document* doc = rowfmt::Document::Alloc(&arena, true, false);
  fill(doc);
  std::string out;
  rowfmt::RowColEncoder enc;
  enc.Init([](void* arg, const char* b, size_t n) { static_cast<std::string*>(arg)->append(b, n); },
           &out, 0, false, true, false, &arena);
  enc.SetJsonDoc(doc);
  if (enc.SerializeJsonDoc(static_cast<rowfmt::RowIndexInfo*>(nullptr)) != 0) return "";
  return out;
}

std::string MessageRowOf(int count, const std::string& value) {
  Arena arena;
  return SerializeDocument([&](rowfmt::Document* doc) {
    std::vector<rowfmt::JsonValue*> msgs;
    for (int i = 0; i < count; i++) {
      rowfmt::Document* m = rowfmt::Document::Alloc(&arena, false, false);
      static const unsigned char kKey[] = "key";
      if (i == 0) m->set(Name("k"), kKey, 3);
      m->set(Name("v"), reinterpret_cast<const unsigned char*>(value.data()),
             static_cast<unsigned>(value.size()));
      rowfmt::JsonValue* v = rowfmt::JsonValueAlloc(&arena);
      v->SetDocument(m);
      msgs.push_back(v);
    }
    doc->setArray(Name("m"), msgs.data(), count);
    doc->set(Name("c"), static_cast<signed char>(count));
    // The document refers to the text until it is serialised, after fill.
    static std::string producer = "me";
    doc->set(Name("p"), producer);
  });
}

int PutStreamRows(VardelStreamInfo* stream, const std::vector<StreamRow>& rows, PutResponse* resp) {
  FenClient* c = stream->fenclient_;
  TableState* ts = TableStateOf(stream->inode_);
  TabletEntry te;
  if (int err =
          ts->GetTabletEntry(c, StringRef(rows[0].key.data(), rows[0].key.size()), &te, false)) {
    return err;
  }
  PutRequest req;
  req.set_schemaversion(ts->schemaVersion());
  if (int err = c->AddCredentials(req.mutable_creds(), nullptr, nullptr)) return err;
  std::vector<std::string> payloads;
  for (const StreamRow& r : rows) {
    std::string p = r.key;
    CompressedRow* cr = req.add_compressedrows();
    for (const auto& [id, bytes] : r.families) {
      FamilyValueIndex* f = cr->add_families();
      f->set_id(id);
      f->set_length(static_cast<uint32_t>(bytes.size()));
      p += bytes;
    }
    cr->set_compressedkeylength(static_cast<uint32_t>(r.key.size()));
    cr->set_payloadlength(static_cast<uint32_t>(p.size()));
    cr->set_crc(XorCrc32::Compute(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(p.data()), p.size())));
    payloads.push_back(std::move(p));
  }
  std::vector<iovec> iov;
  for (std::string& p : payloads) iov.push_back({p.data(), p.size()});
  return c->DBPutRPC(stream->inode_, te.fid_, &req, resp, static_cast<int>(iov.size()), iov.data());
}

}  // namespace tyrn::fs::testing
