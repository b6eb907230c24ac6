#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "fs/common/arena.h"
#include "fs/common/rowfmt/cell_decoder.h"
#include "fs/common/rowfmt/cell_encoder.h"
#include "fs/common/rowfmt/doc.h"
#include "fs/common/rowfmt/row_family_delete.h"
#include "fs/common/rowfmt/row_index.h"
#include "fs/proto/table_spill.pb.h"
#include "tests/common/rowfmt_cell_fixture.h"

namespace tyrn::fs::rowfmt {
namespace {

StringRef Ref(const char* s) { return StringRef(s, std::strlen(s)); }

TEST(RowColEncoderJsonTest, WritesTheDocumentThroughTheCallback) {
  Arena arena;
  Document* doc = Document::Alloc(&arena, true, false);
  doc->set(Ref("a.b"), int64_t{5});
  doc->set(Ref("c"), int64_t{6});
  std::string out;
  RowColEncoder enc;
  enc.Init(StringPrinter, &out, 0, false, true, false, &arena);
  enc.SetJsonDoc(doc);
  uint64_t size = enc.JsonDocGetSerializedSize();
  ASSERT_EQ(enc.SerializeJsonDoc(static_cast<RowIndexInfo*>(nullptr)), 0);
  EXPECT_EQ(out.size(), size);

  // Read back through the decoder, with a row time that the header lacks.
  Document* back = nullptr;
  TimeAndUniq rowTs{5000, 2};
  ASSERT_EQ(
      RowColDecoder::DecodeJsonDocFromBuffer(&arena, out.data(), out.size(), true, &rowTs, &back),
      0);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->RowTime(), rowTs);
  EXPECT_EQ(back->GetValueAtPath("a.b", 3)->INT64Value(), 5);
  EXPECT_EQ(back->GetValueAtPath("c", 1)->INT64Value(), 6);

  // Without a document there is nothing to write.
  RowColEncoder none;
  none.Init(StringPrinter, &out, 0, false, true, false, &arena);
  EXPECT_NE(none.SerializeJsonDoc(static_cast<RowIndexInfo*>(nullptr)), 0);
  EXPECT_EQ(none.JsonDocGetSerializedSize(), 0u);
}

TEST(RowColDecoderJsonTest, RefusesADamagedDocument) {
  Arena arena;
  Document* back = nullptr;
  std::string bad = FromHex("00 15 07 01 05 00 61 05 00");  // ends inside the value
  EXPECT_NE(
      RowColDecoder::DecodeJsonDocFromBuffer(&arena, bad.data(), bad.size(), true, nullptr, &back),
      0);
  EXPECT_NE(back, nullptr);  // the document stays, for the caller to drop
}

TEST(RowColDecoderJsonTest, ReadsTheRowIndexHeaderOfADocument) {
  Arena arena;
  Document* doc = Document::Alloc(&arena, true, false);
  doc->rootTimeDescriptor_.SetRowTime({0x123456789AB, 7});
  doc->set(Ref("a"), int64_t{1});
  std::string out;
  RowColEncoder enc;
  enc.Init(StringPrinter, &out, 0, false, true, true, &arena);
  enc.SetJsonDoc(doc);
  RowIndexInfo info;
  ASSERT_EQ(enc.SerializeJsonDoc(&info), 0);
  RowIndexHeader header;
  ASSERT_EQ(
      RowColDecoder::DecodeRowIndexHeader(out.data(), static_cast<uint32_t>(out.size()), &header),
      0);
  EXPECT_EQ(header.baserowtime().time(), 0x123456789ABu);
  EXPECT_EQ(header.baserowtime().uniq(), 7u);
  Document* fromHeader = nullptr;
  ASSERT_EQ(RowColDecoder::DecodeJsonDocFromRowIndexHeader(&arena, header, &fromHeader), 0);
  ASSERT_NE(fromHeader, nullptr);
  EXPECT_TRUE(fromHeader->isParsedFromRowIndexHeader_);
}

TEST(RowColDecoderJsonTest, JoinsTheProjectedPiecesOfADocument) {
  Arena arena;
  Document* doc = Document::Alloc(&arena, true, false);
  std::deque<std::string> keep;
  for (int i = 0; i < 40; i++) {
    char name[8];
    std::snprintf(name, sizeof(name), "k%d", 100 + i);
    keep.emplace_back(name);
    keep.push_back(std::string(5000, static_cast<char>('a' + i % 26)));
    doc->set(StringRef(keep[keep.size() - 2].data(), 4), keep.back());
  }
  std::string out;
  RowColEncoder enc;
  enc.Init(StringPrinter, &out, 0, false, true, false, &arena);
  enc.SetJsonDoc(doc);
  RowIndexInfo info;
  ASSERT_EQ(enc.SerializeJsonDoc(&info), 0);
  ASSERT_GE(info.rowIdx_.size(), 1u);

  // One projected field, read from the first index entry in a window of two
  // fields and a part.
  const RowIndexEntry* rie = info.rowIdx_[0];
  std::string path(info.rowIdxKeys_[0].data(), info.rowIdxKeys_[0].size());
  const char* fields[] = {path.data()};
  size_t fieldLens[] = {path.size()};
  RowColDecoder::FamilyConstraint constraint;
  constraint.familyId = 1;
  constraint.nFields = 1;
  constraint.fields = fields;
  constraint.fieldLens = fieldLens;
  RowColDecoder::PartialReadInfo piece;
  piece.buf = out.data() + rie->offset();
  piece.readOffset = rie->offset();
  piece.readLen = 12000;
  piece.startRIE = rie;
  piece.startKey = &info.rowIdxKeys_[0];
  piece.rowIdxHdr = info.rowIdxHeader;
  std::vector<RowColDecoder::PartialReadInfo*> pieces = {&piece};
  Document* merged = nullptr;
  TimeAndUniq rowTs{7000, 1};
  ASSERT_EQ(RowColDecoder::DecodePartialJsonDocFromBuffer(&arena, constraint, pieces, true, &rowTs,
                                                          false, &merged),
            0);
  ASSERT_NE(merged, nullptr);
  EXPECT_EQ(merged->RowTime(), rowTs);
  ASSERT_EQ(merged->NumChildren(), 1u);
  DocKeyValue* field = merged->GetKeyValueAtIndex(0);
  EXPECT_EQ(std::string(field->key_, field->keySize_), path);
  EXPECT_EQ(field->value_->value.v_utf8->len, 5000u);
}

TEST(RowFamilyDeleteTest, IsAnEmptyRootDeletedAtThePlaceholderTime) {
  initJsonCFDeleteBuf();
  ASSERT_NE(jsondeleteCFBuf, nullptr);
  const char* first = jsondeleteCFBuf;
  initJsonCFDeleteBuf();  // a second call changes nothing
  EXPECT_EQ(jsondeleteCFBuf, first);
  Arena arena;
  Document* back = nullptr;
  ASSERT_EQ(
      RowColDecoder::DecodeJsonDocFromBuffer(
          &arena, jsondeleteCFBuf, static_cast<size_t>(jsondeleteCFBufSize), true, nullptr, &back),
      0);
  EXPECT_EQ(back->numChild_, 0u);
  EXPECT_EQ(back->timeDescriptor_.GetUpdateTime(), kPlaceholderTime);
  EXPECT_EQ(back->timeDescriptor_.GetDeleteTime(), kPlaceholderTime);
  EXPECT_FALSE(back->timeDescriptor_.GetCreateTime().IsValid());
}

TEST(RowFamilyDeleteTest, IsWhatTheSplitGivesAFamilyBehindAScalar) {
  initJsonCFDeleteBuf();
  Arena arena;
  Document* doc = Document::Alloc(&arena, true, false);
  doc->set(Ref("a"), int64_t{4});
  doc->set(Ref("z"), int64_t{5});
  FamilyPathMap paths = {{1, Ref("")}, {2, Ref("a.b")}};
  SerFamInfo** parts = getPerFamilySerBuffers(&arena, doc, paths, {1, 2}, nullptr);
  ASSERT_NE(parts, nullptr);
  ASSERT_EQ(parts[1]->action, DeleteCF);
  EXPECT_EQ(std::string(parts[1]->serBuf, parts[1]->serBufSize),
            std::string(jsondeleteCFBuf, static_cast<size_t>(jsondeleteCFBufSize)));
}

}  // namespace
}  // namespace tyrn::fs::rowfmt
