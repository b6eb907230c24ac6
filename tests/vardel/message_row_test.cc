// A message row written straight from its records must be the very bytes
// that the document path stores for the same batch.
#include "fs/client/vardel/cc/producer/message_row.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fs/client/vardel/cc/producer/producerrecord.h"
#include "fs/common/arena.h"
#include "fs/common/compress/compression_type.h"
#include "fs/common/rowfmt/doc.h"
#include "fs/common/rowfmt/row_index.h"
#include "fs/proto/stream_server.pb.h"

namespace tyrn::fs {
namespace {

// The row as the table's JSON path makes it for a family at the root.
std::string ThroughDocument(const VardelInternalDefaults& names, const RecordCallbackCtx* records,
                            uint32_t n, const std::string& client, uint32_t compression) {
  Arena arena;
  rowfmt::Document* doc = BuildMessageDocument(names, records, n, client, &arena);
  rowfmt::FamilyPathMap paths{{1, StringRef("", 0)}};
  std::vector<uint32_t> ids{1};
  std::vector<uint32_t> types{compression};
  rowfmt::SerFamInfo** split = rowfmt::getPerFamilySerBuffers(&arena, doc, paths, ids, &types);
  if (split == nullptr || split[0]->serBuf == nullptr) return "split failed";
  StringRef part(split[0]->serBuf, split[0]->serBufSize);
  part = rowfmt::Document::CompressSerializedDoc(part, false, compression, &arena);
  return std::string(part.data(), part.size());
}

std::string Straight(const MessageRowWriter& w, const RecordCallbackCtx* records, uint32_t n,
                     const std::string& client, uint32_t compression) {
  Arena arena;
  StringRef row = w.Encode(records, n, client, compression, &arena);
  return std::string(row.data(), row.size());
}

// A batch of records chained as the producer chains them.
struct Batch {
  std::vector<std::string> keys;
  std::vector<std::string> values;
  std::vector<std::unique_ptr<ProducerRecordC>> recs;

  void Chain() {
    for (size_t i = 0; i < keys.size(); i++) {
      const auto* k = reinterpret_cast<const uint8_t*>(keys[i].data());
      const auto* v = reinterpret_cast<const uint8_t*>(values[i].data());
      recs.push_back(std::make_unique<ProducerRecordC>(nullptr, keys[i].empty() ? nullptr : k,
                                                       static_cast<uint32_t>(keys[i].size()), v,
                                                       static_cast<uint32_t>(values[i].size())));
    }
    for (size_t i = 0; i + 1 < recs.size(); i++) recs[i]->cbCtx_.next_ = &recs[i + 1]->cbCtx_;
  }
  const RecordCallbackCtx* head() const { return &recs[0]->cbCtx_; }
};

// Lengths around the inline limits and escapes of the stored format.
size_t PickLength(std::mt19937& rng) {
  static const size_t kEdges[] = {0, 1, 11, 12, 100, 251, 252, 255, 256, 65535, 65536, 70000};
  if (rng() % 4 == 0) return kEdges[rng() % std::size(kEdges)];
  return rng() % 300;
}

std::string Bytes(std::mt19937& rng, size_t n, bool repetitive) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = static_cast<char>(repetitive ? 'a' + i % 7 : rng());
  return s;
}

Batch RandomBatch(std::mt19937& rng) {
  Batch b;
  const uint32_t n = 1 + rng() % 64;
  const bool repetitive = rng() % 2 == 0;
  for (uint32_t i = 0; i < n; i++) {
    // Keys absent, present, or mixed within one batch.
    const bool keyed = rng() % 3 != 0;
    b.keys.push_back(keyed ? Bytes(rng, 1 + rng() % 40, repetitive) : std::string());
    b.values.push_back(Bytes(rng, rng() % 8 == 0 ? 0 : PickLength(rng), repetitive));
  }
  b.Chain();
  return b;
}

VardelInternalDefaults Names(const char* list, const char* key, const char* value,
                             const char* client, const char* count) {
  VardelInternalDefaults d;
  d.set_fmsgslist(list);
  d.set_fmsgskey(key);
  d.set_fmsgsvalue(value);
  d.set_fmsgsprod(client);
  d.set_fmsgscount(count);
  return d;
}

TEST(MessageRowTest, WrittenRowsEqualTheDocumentPathOnRandomBatches) {
  const VardelInternalDefaults namings[] = {
      VardelInternalDefaults(),
      // Stored in another order than they are set, and long enough to
      // need length escapes.
      Names("zlist", "value_key_sorted_after", "a", "client", "count_field_name_long"),
      Names("m", "", "v", "", "c"),
  };
  const uint32_t compressions[] = {CompressionType::OFF, CompressionType::LZ4};
  const std::string clients[] = {"", "p1", std::string(300, 'c')};
  std::mt19937 rng(20261230);
  for (const VardelInternalDefaults& names : namings) {
    const MessageRowWriter writer(names);
    ASSERT_TRUE(writer.usable());
    for (int round = 0; round < 120; round++) {
      const Batch b = RandomBatch(rng);
      const auto n = static_cast<uint32_t>(b.recs.size());
      const std::string& client = clients[rng() % std::size(clients)];
      for (uint32_t compression : compressions) {
        SCOPED_TRACE("round " + std::to_string(round) + ", " + std::to_string(n) +
                     " messages, compression " + std::to_string(compression) + ", list name " +
                     names.fmsgslist());
        const std::string want = ThroughDocument(names, b.head(), n, client, compression);
        ASSERT_EQ(Straight(writer, b.head(), n, client, compression), want);
        if (compression == CompressionType::OFF) {
          ASSERT_EQ(writer.Size(b.head(), n, client), want.size());
        }
      }
    }
  }
}

TEST(MessageRowTest, NamesThatAreFieldPathsTakeTheDocumentPath) {
  EXPECT_FALSE(MessageRowWriter(Names("a.b", "k", "v", "p", "c")).usable());
  EXPECT_FALSE(MessageRowWriter(Names("m", "k[0]", "v", "p", "c")).usable());
  EXPECT_FALSE(MessageRowWriter(Names("m", "k", "v", "m", "c")).usable());
  EXPECT_FALSE(MessageRowWriter(Names("m", "v", "v", "p", "c")).usable());
  EXPECT_FALSE(MessageRowWriter(Names("", "k", "v", "", "")).usable());
  const MessageRowWriter w(VardelInternalDefaults{});
  EXPECT_TRUE(w.RootHasField("m"));
  EXPECT_TRUE(w.RootHasField("p"));
  EXPECT_FALSE(w.RootHasField("topicMeta"));
}

}  // namespace
}  // namespace tyrn::fs
