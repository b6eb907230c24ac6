// The consumer's direct row decoder against the decoder that parses the
// whole document: the same messages, producer, time and position for rows
// as producers write them, and the same refusals for damaged ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/table/scanned_row.h"
#include "fs/client/vardel/cc/listener/message_row.h"
#include "fs/common/arena.h"
#include "fs/common/compress/compression_type.h"
#include "fs/common/rowfmt/doc.h"
#include "fs/common/rowfmt/doc_value.h"
#include "tests/vardel/stream_put.h"
#include "tests/vardel/stream_rows_fixture.h"

namespace tyrn::fs::testing {
namespace {

StringRef Name(const char* s) { return StringRef(s, std::strlen(s)); }

struct Message {
  bool keyed = false;
  std::string key;
  std::string value;
};

std::string RandomBytes(std::mt19937* rng, size_t max) {
  std::string s(std::uniform_int_distribution<size_t>(0, max)(*rng), '\0');
  for (char& c : s) c = static_cast<char>((*rng)() & 0xFF);
  return s;
}

// A message row as the producer's document path writes it.
std::string RowOf(const std::vector<Message>& msgs, const std::string* producer, bool lz4) {
  Arena arena;
  std::string doc = SerializeDocument([&](rowfmt::Document* root) {
    std::vector<rowfmt::JsonValue*> values;
    for (const Message& m : msgs) {
      rowfmt::Document* d = rowfmt::Document::Alloc(&arena, false, false);
      if (m.keyed) {
        d->set(Name("k"), reinterpret_cast<const unsigned char*>(m.key.data()),
               static_cast<uint32_t>(m.key.size()));
      }
      d->set(Name("v"), reinterpret_cast<const unsigned char*>(m.value.data()),
             static_cast<uint32_t>(m.value.size()));
      rowfmt::JsonValue* v = rowfmt::JsonValueAlloc(&arena);
      v->SetDocument(d);
      values.push_back(v);
    }
    root->setArray(Name("m"), values.data(), static_cast<int>(values.size()));
    root->set(Name("c"), static_cast<signed char>(msgs.size()));
    if (producer != nullptr) {
      StringRef p(producer->data(), producer->size());
      root->set(Name("p"), p);
    }
  });
  if (!lz4) return doc;
  StringRef packed = rowfmt::Document::CompressSerializedDoc(
      StringRef(doc.data(), doc.size()), false, uint32_t{CompressionType::LZ4}, &arena);
  return std::string(packed.data(), packed.size());
}

struct Decoded {
  int err = 0;
  ScannedRow row;
  std::vector<std::string> keys, values;
  std::string producer, topic;
};

Decoded Decode(int (*decoder)(StringRef, StringRef, Arena*, ScannedRow*), const std::string& key,
               const std::string& doc, Arena* arena) {
  Decoded d;
  d.err =
      decoder(StringRef(key.data(), key.size()), StringRef(doc.data(), doc.size()), arena, &d.row);
  if (d.err != 0) return d;
  d.producer.assign(d.row.producer.data(), d.row.producer.size());
  d.topic.assign(d.row.topic.data(), d.row.topic.size());
  for (int i = 0; i < d.row.numMsgs; i++) {
    const auto& k = d.row.keyBinaryValues[i];
    const auto& v = d.row.valueBinaryValues[i];
    d.keys.emplace_back(reinterpret_cast<const char*>(k.data), k.len);
    d.values.emplace_back(reinterpret_cast<const char*>(v.data), v.len);
  }
  return d;
}

// Both decoders over one row; the direct one's result.
Decoded ExpectSame(const std::string& key, const std::string& doc) {
  Arena a, b;
  Decoded whole = Decode(DecodeMessageRowAsDocument, key, doc, &a);
  Decoded direct = Decode(DecodeMessageRow, key, doc, &b);
  EXPECT_EQ(direct.err, whole.err);
  if (direct.err != 0 || whole.err != 0) return direct;
  EXPECT_EQ(direct.row.numMsgs, whole.row.numMsgs);
  EXPECT_EQ(direct.row.seq, whole.row.seq);
  EXPECT_EQ(direct.row.feedId, whole.row.feedId);
  EXPECT_EQ(direct.row.timestamp, whole.row.timestamp);
  EXPECT_EQ(direct.topic, whole.topic);
  EXPECT_EQ(direct.producer, whole.producer);
  EXPECT_EQ(direct.keys, whole.keys);
  EXPECT_EQ(direct.values, whole.values);
  return direct;
}

TEST(MessageDecodeTest, DirectDecoderReadsWhatTheDocumentDecoderReads) {
  std::mt19937 rng(20261230);
  for (int round = 0; round < 400; round++) {
    std::vector<Message> msgs(std::uniform_int_distribution<size_t>(1, 64)(rng));
    for (Message& m : msgs) {
      m.keyed = rng() % 2 == 0;
      if (m.keyed) m.key = RandomBytes(&rng, 24);
      m.value = rng() % 8 == 0 ? std::string() : RandomBytes(&rng, 200);
    }
    const std::string producer = RandomBytes(&rng, 40);
    const bool withProducer = rng() % 4 != 0;
    const bool lz4 = rng() % 2 == 0;
    const std::string key = SeqKey(static_cast<int>(rng() % 8), "topic", 7, rng() % 100000);
    const std::string doc = RowOf(msgs, withProducer ? &producer : nullptr, lz4);
    ASSERT_FALSE(doc.empty());
    SCOPED_TRACE(round);
    Decoded d = ExpectSame(key, doc);
    ASSERT_EQ(d.err, 0);
    ASSERT_EQ(d.row.numMsgs, static_cast<int>(msgs.size()));
    for (size_t i = 0; i < msgs.size(); i++) {
      EXPECT_EQ(d.keys[i], msgs[i].keyed ? msgs[i].key : std::string());
      EXPECT_EQ(d.values[i], msgs[i].value);
    }
    EXPECT_EQ(d.producer, withProducer ? producer : std::string());
  }
}

TEST(MessageDecodeTest, DirectDecoderRefusesTheDamagedRowsTheDocumentDecoderRefuses) {
  std::mt19937 rng(4242);
  int refused = 0;
  int cases = 0;
  for (int round = 0; round < 300; round++) {
    std::vector<Message> msgs(std::uniform_int_distribution<size_t>(1, 8)(rng));
    for (Message& m : msgs) {
      m.keyed = rng() % 2 == 0;
      m.key = "key";
      m.value = RandomBytes(&rng, 40);
    }
    const std::string producer = "producer";
    const std::string good = RowOf(msgs, &producer, rng() % 3 == 0);
    std::string key = SeqKey(1, "topic", 7, 42);
    for (int damage = 0; damage < 6; damage++) {
      std::string doc = good;
      switch (damage) {
        case 0:  // cut short
          doc.resize(std::uniform_int_distribution<size_t>(0, doc.size() - 1)(rng));
          break;
        case 1:  // one byte changed
        case 2: {
          const size_t at = std::uniform_int_distribution<size_t>(0, doc.size() - 1)(rng);
          doc[at] = static_cast<char>(doc[at] ^ (1 + rng() % 255));
          break;
        }
        case 3: {  // a run of spoiled bytes, as a bad disk or server leaves them
          const size_t at = std::uniform_int_distribution<size_t>(0, doc.size() - 1)(rng);
          const size_t n = std::min<size_t>(doc.size() - at, 1 + rng() % 8);
          std::fill_n(doc.begin() + static_cast<std::ptrdiff_t>(at), n, '\xff');
          break;
        }
        case 4:  // trailing garbage
          doc += RandomBytes(&rng, 16);
          break;
        case 5: {  // a key that is no message key
          const std::string bad = key.substr(0, rng() % key.size());
          SCOPED_TRACE(round);
          EXPECT_NE(ExpectSame(bad, good).err, 0);
          cases++;
          refused++;
          continue;
        }
      }
      SCOPED_TRACE(::testing::Message() << "round " << round << " damage " << damage);
      refused += ExpectSame(key, doc).err != 0 ? 1 : 0;
      cases++;
    }
  }
  // The damage reaches the refusals, not only bytes of values.
  EXPECT_GT(refused, cases / 4);
}

TEST(MessageDecodeTest, RowsWithoutMessagesOrWithFieldsOfTheWrongKindAreHandledAlike) {
  const std::string key = SeqKey(0, "t", 1, 5);
  Arena arena;
  struct Case {
    const char* name;
    std::function<void(rowfmt::Document*)> fill;
    int err;
    int msgs;
  };
  // A list of one message that `fill` makes.
  auto oneMessage = [&](rowfmt::Document* d, const std::function<void(rowfmt::Document*)>& fill) {
    rowfmt::Document* m = rowfmt::Document::Alloc(&arena, false, false);
    fill(m);
    rowfmt::JsonValue* v = rowfmt::JsonValueAlloc(&arena);
    v->SetDocument(m);
    d->setArray(Name("m"), &v, 1);
  };
  auto bytes = [](rowfmt::Document* m, const char* field) {
    m->set(Name(field), reinterpret_cast<const unsigned char*>("x"), 1);
  };
  const std::vector<Case> cases = {
      {"no list", [](rowfmt::Document* d) { d->set(Name("c"), static_cast<signed char>(0)); },
       EINVAL, 0},
      {"list not an array", [](rowfmt::Document* d) { d->set(Name("m"), int64_t{3}); }, 0, 0},
      {"producer a number",
       [&](rowfmt::Document* d) {
         oneMessage(d, [&](rowfmt::Document* m) { bytes(m, "v"); });
         d->set(Name("p"), int64_t{9});
       },
       EINVAL, 0},
      {"message without value",
       [&](rowfmt::Document* d) { oneMessage(d, [&](rowfmt::Document* m) { bytes(m, "k"); }); },
       EINVAL, 0},
      {"value a number",
       [&](rowfmt::Document* d) {
         oneMessage(d, [](rowfmt::Document* m) { m->set(Name("v"), int64_t{1}); });
       },
       EINVAL, 0},
      {"message not a map",
       [&](rowfmt::Document* d) {
         rowfmt::JsonValue* v = rowfmt::JsonValueAlloc(&arena);
         v->SetInt64(4);
         d->setArray(Name("m"), &v, 1);
       },
       EINVAL, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Decoded d = ExpectSame(key, SerializeDocument(c.fill));
    EXPECT_EQ(d.err, c.err);
    if (d.err == 0) {
      EXPECT_EQ(d.row.numMsgs, c.msgs);
    }
  }
}

}  // namespace
}  // namespace tyrn::fs::testing
