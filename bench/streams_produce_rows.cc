#include "bench/streams_produce_rows.h"

#include <sys/uio.h>

#include <cstdio>
#include <cstdlib>
#include <span>
#include <thread>

#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/table/table_state.h"
#include "fs/client/fileclient/cc/table/tablet_entry.h"
#include "fs/client/fileclient/cc/tableapi/jsoncodec.h"
#include "fs/client/fileclient/cc/tableapi/jsonops_encode.h"
#include "fs/client/vardel/cc/producer/producerrecordbatch.h"
#include "fs/client/vardel/cc/producer/vardelproducer.h"
#include "fs/client/vardel/cc/producer/vardelsendbuffer.h"
#include "fs/common/arena.h"
#include "fs/common/compress/xor_crc32.h"
#include "fs/common/rowfmt/doc.h"
#include "fs/common/rowfmt/doc_value.h"
#include "fs/common/vardel/key_format.h"
#include "fs/proto/stream_server.pb.h"
#include "fs/proto/table_rows.pb.h"

namespace tyrn::bench {
namespace {

constexpr int kBatchRecords = fs::ProducerRecordBatch::kMaxBatchRecords;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "streams_produce baseline: %s\n", what);
  std::_Exit(1);
}

fs::StringRef Name(const std::string& s) { return fs::StringRef(s.data(), s.size()); }

// A flush takes full batches until their bytes pass the flush size.
int RowsPerPut(size_t recordBytes) {
  const size_t batch = recordBytes * kBatchRecords;
  return static_cast<int>(fs::VardelSendBuffer::kFlushBytes / batch + 1);
}

// One partition's put, its rows in `data`.
struct PartitionPut {
  fs::PutRequest req;
  fs::PutResponse resp;
  std::string data;
  std::vector<iovec> iov;
  fs::FidMsg tablet;
};

class Puts final : public EncodedPuts {
 public:
  Puts(fs::Inode* stream, fs::FenClient* client, int rowsPerPut)
      : stream_(stream), client_(client), rowsPerPut_(rowsPerPut) {}

  std::vector<PartitionPut> parts;

  uint64_t Send(uint64_t messages) override {
    const uint64_t perPut = uint64_t{static_cast<uint64_t>(rowsPerPut_)} * kBatchRecords;
    const uint64_t puts = (messages + perPut - 1) / perPut;
    std::vector<std::thread> senders;
    for (size_t p = 0; p < parts.size(); p++) {
      const uint64_t mine = puts / parts.size() + (p < puts % parts.size() ? 1 : 0);
      senders.emplace_back([this, p, mine] {
        PartitionPut& put = parts[p];
        for (uint64_t i = 0; i < mine; i++) {
          put.resp.Clear();
          if (client_->DBPutRPC(stream_, put.tablet, &put.req, &put.resp,
                                static_cast<int>(put.iov.size()), put.iov.data()) != 0 ||
              put.resp.row_status_size() != rowsPerPut_) {
            Fail("put");
          }
          for (int32_t s : put.resp.row_status()) {
            if (s != 0) Fail("row refused");
          }
        }
      });
    }
    for (auto& t : senders) t.join();
    return puts * perPut;
  }

 private:
  fs::Inode* stream_;
  fs::FenClient* client_;
  int rowsPerPut_;
};

// The document of one row, as a flush builds it: the messages, their
// count and the producer's id.
fs::StringRef EncodeRow(fs::Inode* inode, fs::FenClient* client, fs::Arena* arena,
                        const std::string& clientId, const std::vector<std::string>& keys,
                        size_t* nextKey, const std::string& value, int familyId) {
  const fs::VardelInternalDefaults* d = fs::VardelDefaults();
  fs::rowfmt::Document* root = fs::rowfmt::Document::Alloc(arena, true, false);
  auto** msgs = reinterpret_cast<fs::rowfmt::DocValue**>(
      arena->AllocateAligned(sizeof(fs::rowfmt::DocValue*) * kBatchRecords));
  for (int n = 0; n < kBatchRecords; n++) {
    fs::rowfmt::Document* m = fs::rowfmt::Document::Alloc(arena, false, false);
    if (!keys.empty()) {
      const std::string& k = keys[(*nextKey)++ % keys.size()];
      m->set(Name(d->fmsgskey()), reinterpret_cast<const unsigned char*>(k.data()),
             static_cast<uint32_t>(k.size()));
    }
    m->set(Name(d->fmsgsvalue()), reinterpret_cast<const unsigned char*>(value.data()),
           static_cast<uint32_t>(value.size()));
    msgs[n] = fs::rowfmt::DocValue::Alloc(arena);
    msgs[n]->SetDocument(m);
  }
  root->setArray(Name(d->fmsgslist()), msgs, kBatchRecords);
  root->set(Name(d->fmsgscount()), static_cast<signed char>(kBatchRecords));
  fs::StringRef id = Name(clientId);
  root->set(Name(d->fmsgsprod()), id);
  std::vector<fs::PerCFRowCol> parts;
  if (fs::EncodeJsonDocument(inode, client, arena, root, &parts) != 0 || parts.size() != 1 ||
      parts[0].cfid != familyId) {
    Fail("encode");
  }
  return parts[0].cfRowCol;
}

}  // namespace

std::unique_ptr<EncodedPuts> EncodePuts(fs::VardelProducer* producer, const std::string& stream,
                                        const std::string& topic,
                                        const std::vector<std::string>& keys,
                                        const std::string& value) {
  fs::VardelStreamInfo* sinfo = nullptr;
  if (producer->OpenStream(Name(stream), true, &sinfo) != 0) Fail("open stream");
  fs::Inode* inode = sinfo->inode_;
  fs::FenClient* client = sinfo->fenclient_;
  fs::TableState* table = fs::TableStateOf(inode);
  const fs::VardelKeyFormat* format = producer->keyFormat();
  fs::StringRef metaKey;
  format->EncodeTopicMetaKey(Name(topic), &metaKey);
  fs::VardelTopicMetaEntry meta;
  const int looked = producer->LookupTopicMetaEntry(sinfo, metaKey, nullptr, false, &meta);
  metaKey.FreeCopy();
  if (looked != 0) Fail("topic meta");
  int familyId = 0;
  const std::string& family = fs::VardelDefaults()->cfmessages();
  if (table->GetFamilyId(client, family.data(), family.size(), &familyId) != 0) Fail("family");
  fs::CredentialsMsg creds;
  if (client->AddCredentials(&creds, nullptr, nullptr) != 0) Fail("credentials");

  const int rowsPerPut = RowsPerPut(value.size() + (keys.empty() ? 0 : keys.front().size()));
  auto puts = std::make_unique<Puts>(inode, client, rowsPerPut);
  puts->parts.resize(static_cast<size_t>(meta.feedids_size()));
  size_t nextKey = 0;
  for (int p = 0; p < meta.feedids_size(); p++) {
    fs::StringRef rowKey;
    if (format->EncodeMsgKey(Name(topic), meta.feedids(p), meta.topicuniq(), &rowKey) != 0) {
      Fail("row key");
    }
    PartitionPut& put = puts->parts[static_cast<size_t>(p)];
    fs::TabletEntry tablet;
    if (table->GetTabletEntry(client, rowKey, &tablet, false) != 0) Fail("tablet");
    put.tablet = tablet.fid_;
    *put.req.mutable_tablet() = put.tablet;
    put.req.set_schemaversion(table->schemaVersion());
    *put.req.mutable_creds() = creds;
    fs::Arena arena;
    std::vector<size_t> ends;
    for (int r = 0; r < rowsPerPut; r++) {
      const fs::StringRef doc = EncodeRow(inode, client, &arena, producer->config().clientId_, keys,
                                          &nextKey, value, familyId);
      const size_t start = put.data.size();
      put.data.append(rowKey.data(), rowKey.size());
      put.data.append(doc.data(), doc.size());
      fs::CompressedRow* row = put.req.add_compressedrows();
      row->set_compressedkeylength(static_cast<uint32_t>(rowKey.size()));
      fs::FamilyValueIndex* f = row->add_families();
      f->set_id(familyId);
      f->set_length(static_cast<uint32_t>(doc.size()));
      row->set_payloadlength(static_cast<uint32_t>(rowKey.size() + doc.size()));
      row->set_crc(fs::XorCrc32::Compute(std::span<const uint8_t>(
          reinterpret_cast<const uint8_t*>(put.data.data() + start), put.data.size() - start)));
      ends.push_back(put.data.size());
    }
    size_t at = 0;
    for (size_t end : ends) {
      put.iov.push_back({put.data.data() + at, end - at});
      at = end;
    }
    rowKey.FreeCopy();
  }
  producer->CloseStream(sinfo, 0);
  return puts;
}

}  // namespace tyrn::bench
