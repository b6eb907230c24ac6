#include <cstdio>
#include <deque>
#include <random>

#include "fs/common/compress/compression_type.h"
#include "fs/common/rowfmt/doc_flags.h"
#include "fs/common/rowfmt/row_index.h"
#include "fs/proto/table_spill.pb.h"
#include "tests/common/doc_fixture.h"

namespace tyrn::fs::rowfmt {
namespace {

class DocSplitTest : public DocTest {
 protected:
  SerFamInfo** Split(Document* d, std::vector<std::pair<uint32_t, const char*>> fams) {
    paths_.clear();
    ids_.clear();
    for (auto& [id, path] : fams) {
      paths_[id] = Ref(path);
      ids_.push_back(id);
    }
    return getPerFamilySerBuffers(&arena_, d, paths_, ids_, nullptr);
  }
  Document* Part(SerFamInfo* si) {
    Document* p = NewDoc();
    ByteReader r(si->serBuf, si->serBufSize);
    EXPECT_EQ(p->ParseFromRowCol(&r, nullptr, true), 0);
    return p;
  }
  FamilyPathMap paths_;
  std::vector<uint32_t> ids_;
};

TEST_F(DocSplitTest, FamiliesTakeTheirSubtrees) {
  Document* d = NewDoc();
  d->set(Ref("a"), int64_t{1});
  d->set(Ref("x.y"), int64_t{2});
  SerFamInfo** parts = Split(d, {{1, ""}, {2, "x"}});
  ASSERT_NE(parts, nullptr);
  EXPECT_EQ(parts[0]->action, SetBuffer);
  EXPECT_EQ(parts[1]->action, SetBuffer);
  Document* def = Part(parts[0]);
  EXPECT_NE(def->GetValueAtPath("a", 1), nullptr);
  EXPECT_EQ(def->GetValueAtPath("x", 1), nullptr);
  Document* x = Part(parts[1]);
  int64_t v = 0;
  EXPECT_EQ(x->getLong(Ref("v.y"), v), 0);
  EXPECT_EQ(v, 2);
}

TEST_F(DocSplitTest, NestedFamilyKeepsItsOwnDataWhateverTheIdOrder) {
  Document* d = NewDoc();
  d->set(Ref("a.b.c"), int64_t{3});
  d->set(Ref("a.z"), int64_t{4});
  SerFamInfo** parts = Split(d, {{1, ""}, {2, "a"}, {3, "a.b"}});
  ASSERT_NE(parts, nullptr);
  Document* a = Part(parts[1]);
  Document* ab = Part(parts[2]);
  int64_t v = 0;
  EXPECT_EQ(a->getLong(Ref("v.z"), v), 0);
  EXPECT_EQ(a->GetValueAtPath("v.b", 3), nullptr);
  EXPECT_EQ(ab->getLong(Ref("v.c"), v), 0);
  EXPECT_EQ(v, 3);
  // Every field went to other families.
  EXPECT_EQ(parts[0]->action, SetBuffer);
  EXPECT_EQ(parts[0]->serBuf, nullptr);
}

TEST_F(DocSplitTest, PathThroughAScalarDeletesTheFamily) {
  Document* d = NewDoc();
  d->set(Ref("a"), int64_t{1});
  SerFamInfo** parts = Split(d, {{2, "a.b"}, {3, "m.n"}});
  ASSERT_NE(parts, nullptr);
  EXPECT_EQ(parts[0]->action, DeleteCF);
  // The family-delete value: update and delete times, no create time, no field.
  EXPECT_EQ(HexOf(std::string(parts[0]->serBuf, parts[0]->serBufSize)), "00 14 00");
  EXPECT_EQ(parts[1]->action, NoAction);
  EXPECT_EQ(parts[1]->serBuf, nullptr);
  EXPECT_EQ(Split(d, {{2, "..b"}}), nullptr);
}

TEST_F(DocSplitTest, CompressionRoundTripsAndPassesThroughWhatItCannotUse) {
  Document* d = NewDoc();
  std::string s(20000, 'z');
  d->set(Ref("s"), s);
  std::string bytes = Serialize(d);
  StringRef in(bytes.data(), bytes.size());
  StringRef packed = Document::CompressSerializedDoc(in, false, CompressionType::LZ4, &arena_);
  ASSERT_NE(packed.data(), in.data());
  EXPECT_LT(packed.size(), in.size());
  EXPECT_EQ(Document::CompressSerializedDoc(packed, false, 2, &arena_).data(), packed.data());
  EXPECT_EQ(Document::CompressSerializedDoc(in, false, CompressionType::OFF, &arena_).data(),
            in.data());
  bool compressed = false;
  uint32_t full = 0;
  ASSERT_EQ(Document::ComputeSizePostUncompression(packed, &compressed, &full), 0);
  EXPECT_TRUE(compressed);
  EXPECT_EQ(full, bytes.size());
  std::string out(full + 8192, '\0');
  uint32_t used = 0;
  ASSERT_EQ(Document::DecompressSerializedDoc(packed, out.data(), full + 8192, &used), 0);
  EXPECT_EQ(out.substr(0, used), bytes);
  EXPECT_NE(Document::DecompressSerializedDoc(packed, out.data(), 3, &used), 0);
  int err = 0;
  std::string packedBytes(packed.data(), packed.size());
  Document* back = Parse(packedBytes, &err);
  ASSERT_EQ(err, 0);
  EXPECT_EQ(back->getString(Ref("s"))->len, 20000u);
  // Short documents and headers that do not parse pass through.
  std::string tiny(31, '\0');
  StringRef t(tiny.data(), tiny.size());
  EXPECT_EQ(Document::CompressSerializedDoc(t, false, 2, &arena_).data(), t.data());
  std::string junk = Bytes({0x10});
  EXPECT_NE(Document::ComputeSizePostUncompression(StringRef(junk.data(), 1), &compressed, &full),
            0);
  EXPECT_NE(Document::DecompressSerializedDoc(StringRef(junk.data(), 1), out.data(), 100, &used),
            0);
  std::string plain(40, 'p');
  EXPECT_EQ(Document::DecompressSerializedDoc(Ref("\x00\x00\x00"), out.data(), 2, &used), EINVAL);
}

TEST_F(DocSplitTest, ThirtyTwoBytesAreCompressedEvenWhenTheBodyDoesNotShrink) {
  Document* d = NewDoc();
  std::string s = "q7#Zk2@w9!xP4&mL1^bR8*v";  // 23 bytes that do not shrink
  d->set(Ref("s"), s);
  std::string bytes = Serialize(d);
  ASSERT_EQ(bytes.size(), 32u);
  StringRef packed = Document::CompressSerializedDoc(StringRef(bytes.data(), bytes.size()), false,
                                                     CompressionType::LZ4, &arena_);
  std::string p(packed.data(), packed.size());
  ASSERT_NE(p, bytes);
  EXPECT_EQ(p[0], 0x10);  // the has-compression bit
  // The compressed-row header, then the body stored as it was.
  EXPECT_EQ(p.substr(2, 1), "Z");
  EXPECT_EQ(p.substr(p.size() - 30), bytes.substr(2));
  bool compressed = false;
  uint32_t full = 0;
  ASSERT_EQ(Document::ComputeSizePostUncompression(packed, &compressed, &full), 0);
  EXPECT_TRUE(compressed);
  EXPECT_EQ(full, 32u);
  std::string out(full + 8192, '\0');
  uint32_t used = 0;
  ASSERT_EQ(Document::DecompressSerializedDoc(packed, out.data(), full + 8192, &used), 0);
  EXPECT_EQ(HexOf(out.substr(0, used)), HexOf(bytes));
}

TEST_F(DocSplitTest, CompressedBodyMustBePresentBeforeItIsAllocated) {
  // A header announcing 65535 chunks of 57344 bytes, with none present.
  std::string bytes = Bytes({0x10, 0x00, 'Z', 0x27, 0xFF, 0xFF, 0x00, 0x20});
  bytes += std::string(2 * 65535, '\x01');
  int err = 0;
  Parse(bytes, &err);
  EXPECT_EQ(err, EINVAL);
  // One chunk of 100 stored bytes, cut: a partial reader may come back with more.
  std::string cut = Bytes({0x10, 0x00, 'Z', 0x21, 0x01, 0x00, 0x00, 0x20, 100, 0x00, 1, 2});
  for (bool fullDecode : {false, true}) {
    Parse(cut, &err, fullDecode, true);
    EXPECT_EQ(err, kPartialInput);
    Parse(cut, &err, fullDecode, false);
    EXPECT_EQ(err, EINVAL);
  }
}

// A random document of maps, arrays and scalars.
void Fill(Document* d, std::mt19937* rng, int depth, Arena* arena, std::deque<std::string>* keep) {
  int n = static_cast<int>((*rng)() % 6) + 1;
  for (int i = 0; i < n; i++) {
    char name[8];
    std::snprintf(name, sizeof(name), "%c%u", static_cast<char>('a' + (*rng)() % 26),
                  static_cast<unsigned>((*rng)() % 50));
    keep->emplace_back(name);
    StringRef key(keep->back().data(), keep->back().size());
    switch ((*rng)() % (depth < 3 ? 6 : 4)) {
      case 0:
        d->set(key, static_cast<int64_t>((*rng)()));
        break;
      case 1:
        keep->push_back(std::string((*rng)() % 300, 'v'));
        d->set(key, keep->back());
        break;
      case 2:
        d->set(key, (*rng)() % 2 == 0);
        break;
      case 3:
        d->setDelete(key);
        break;
      case 4: {
        Document* sub = Document::Alloc(arena, false, false);
        Fill(sub, rng, depth + 1, arena, keep);
        d->set(key, sub);
        break;
      }
      default: {
        DocValue* vals[3];
        for (auto& v : vals) {
          v = DocValue::Alloc(arena);
          v->SetInt32(static_cast<int32_t>((*rng)()));
        }
        d->setArray(key, vals, 3);
        break;
      }
    }
  }
}

TEST_F(DocSplitTest, RandomDocumentsSurviveSerialiseCompressSplitAndParse) {
  std::mt19937 rng(20261228);
  for (int round = 0; round < 60; round++) {
    std::deque<std::string> keep;
    Document* d = NewDoc();
    Fill(d, &rng, 0, &arena_, &keep);
    bool fullTs = round % 3 == 0;
    if (round % 2 == 0)
      d->rootTimeDescriptor_.SetRowTime(
          {1000000 + rng() % 100000, static_cast<uint32_t>(rng() % 3)});
    std::string bytes = Serialize(d, fullTs);
    int err = 0;
    Document* back = Parse(bytes, &err);
    ASSERT_EQ(err, 0);
    if (!back->Equals(d)) {
      d->print(true);
      back->print(true);
    }
    ASSERT_TRUE(back->Equals(d)) << round;
    StringRef packed = Document::CompressSerializedDoc(StringRef(bytes.data(), bytes.size()),
                                                       fullTs, round % 4, &arena_);
    std::string packedBytes(packed.data(), packed.size());
    Document* unpacked = Parse(packedBytes, &err);
    ASSERT_EQ(err, 0);
    ASSERT_TRUE(unpacked->Equals(d)) << round;
    // Split the parsed copy by its first field (or a field inside it); the
    // parts parse back to what the split took apart.
    DocKeyValue* first = nullptr;
    for (uint32_t i = 0; i < back->NumChildren() && first == nullptr; i++) {
      first = back->GetKeyValueAtIndex(i);
    }
    std::string path(first->key_, first->keySize_);
    Document* inner = first->value_->type == FIELD_TYPE_DOCUMENT ? first->value_->Doc() : nullptr;
    if (inner != nullptr && inner->NumChildren() > 0 && inner->GetKeyValueAtIndex(0) != nullptr &&
        round % 2 == 1) {
      DocKeyValue* k = inner->GetKeyValueAtIndex(0);
      path.push_back('.');
      path.append(k->key_, k->keySize_);
      first = k;
    }
    DocValue* famValue = first->value_;
    SerFamInfo** parts = Split(back, {{1, ""}, {2, path.c_str()}});
    ASSERT_NE(parts, nullptr);
    ASSERT_EQ(parts[1]->action, SetBuffer) << path;
    Document* fam = Part(parts[1]);
    ASSERT_TRUE(fam->GetValueAtPath("v", 1)->Equals(famValue)) << round;
    if (parts[0]->serBuf != nullptr) {
      // What is left of the document, removed slots dropped.
      EXPECT_EQ(HexOf(std::string(parts[0]->serBuf, parts[0]->serBufSize)), HexOf(Serialize(back)))
          << round;
      Part(parts[0]);
    } else {
      EXPECT_FALSE(back->HasFields()) << round;
    }
  }
}

TEST_F(DocSplitTest, LargeDocumentsAreIndexedEvery64KiB) {
  Document* d = NewDoc();
  std::deque<std::string> keep;
  for (int i = 0; i < 40; i++) {
    char name[8];
    std::snprintf(name, sizeof(name), "k%d", 100 + i);
    keep.emplace_back(name);
    keep.push_back(std::string(5000, 'x'));
    d->set(StringRef(keep[keep.size() - 2].data(), 4), keep.back());
  }
  d->set(Ref("a.b.c"), int64_t{1});
  RowIndexInfo rii;
  std::string bytes = Serialize(d, false, &rii);
  ASSERT_EQ(rii.rowIdx_.size(), 2u);
  EXPECT_GT(rii.rowIdx_[0]->offset(), 65536u);
  EXPECT_GT(rii.rowIdx_[1]->offset() - rii.rowIdx_[0]->offset(), 65536u);
  EXPECT_EQ(rii.rowIdxHeader->rootinfo().createtime().time(), 1u);
  // The key of c inside b inside a.
  std::vector<DocKeyValue*> chain = {d->GetKeyValueAtPath("a", 1), d->GetKeyValueAtPath("a.b", 3)};
  DocumentSerializeContext ctx;
  uint32_t size = 0;
  char* key = getStackKey(&arena_, chain, &size, d->GetKeyValueAtPath("a.b.c", 5), &ctx, false);
  EXPECT_EQ(std::string(key, size), std::string("a\0b\0c", 5));
  EXPECT_EQ(getNumLevels(StringRef(key, size)), 4u);
  StringRef cmp;
  convertToComparable("a.b.c", 5, &cmp);
  EXPECT_EQ(std::string(cmp.data(), cmp.size()), std::string("a\0b\0c", 5));
  delete[] cmp.data();

  // Partial decoding from the first entry: the fields from there on, and a
  // field cut by the window's end is left out without error.
  const RowIndexEntry* rie = rii.rowIdx_[0];
  size_t off = rie->offset();
  size_t windowLen = 12000;  // two whole fields and part of a third
  ByteReader window(bytes.data() + off, windowLen, true);
  Document* part = ParseDocFromPartialRowCol(&window, &arena_, rie, rii.rowIdxKeys_[0], StringRef(),
                                             rii.rowIdxHeader, off);
  ASSERT_NE(part, nullptr);
  EXPECT_EQ(part->NumChildren(), 2u);
  for (uint32_t i = 0; i < part->NumChildren(); i++) {
    EXPECT_EQ(part->GetKeyValueAtIndex(i)->value_->value.v_utf8->len, 5000u);
  }

  // An entry from a server with fewer ancestors than its key has levels.
  RowIndexEntry bare;
  bare.set_offset(off);
  std::string deep("a\0b\0c", 5);
  ByteReader again(bytes.data() + off, windowLen, true);
  traceRowIndex = 1;  // the trace lines too must cope
  Document* root = ParseDocFromPartialRowCol(&again, &arena_, &bare, StringRef(deep.data(), 5),
                                             StringRef(), rii.rowIdxHeader, off);
  traceRowIndex = 0;
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(root->isRoot_);
  EXPECT_NE(root->GetKeyValueAtPath("a.b", 3), nullptr);
}

}  // namespace
}  // namespace tyrn::fs::rowfmt
