// Spill contents: where each value goes and the bytes of the key entries.
#include "fs/server/db/spill.h"

#include <gtest/gtest.h>

#include <string>

#include "fs/common/rowfmt/row_index.h"
#include "fs/server/db/ldb/block_builder.h"
#include "fs/server/db/spill_data_iterator.h"
#include "fs/server/db/spill_read.h"
#include "tests/server/spill_fixture.h"

namespace tyrn::fs {
namespace {

using testing::Hex;
using testing::TestSchema;

constexpr int kInMem = 1;
constexpr int kPlain = 2;
constexpr int kOther = 3;

class SpillTest : public ::testing::Test {
 protected:
  SpillTest() {
    schema_.AddFamily(kInMem, true, FCT_OFF);
    schema_.AddFamily(kPlain, false, FCT_OFF);
    schema_.AddFamily(kOther, false, FCT_LZ4);
  }
  std::unique_ptr<Spill> MakeSpill(bool v2 = true, bool json = false) {
    const int ids[] = {kInMem, kPlain, kOther};
    return std::make_unique<Spill>(ids, 3, &schema_, v2, nullptr, json);
  }
  static SpillKeyEntryDesc Desc(const Spill::IdxEntry* e) {
    return SpillKeyEntryDesc(const_cast<char*>(e->data.data()));
  }

  TestSchema schema_;
};

TEST_F(SpillTest, AValueGoesInlineOrToItsStreamBySizeAndKind) {
  struct Value {
    int family;
    size_t size;
  };
  struct Want {
    bool inlined;
    uint32_t offset;
  };
  struct Case {
    const char* name;
    std::vector<Value> values;
    std::vector<Want> want;  // in value order
    uint32_t inlineLen;
  } cases[] = {
      {"in-memory 160 inline", {{kInMem, 160}}, {{true, 0}}, 160},
      {"in-memory 161 to stream", {{kInMem, 161}}, {{false, 0}}, 0},
      {"plain 32 held aside, then inline", {{kPlain, 32}}, {{true, 0}}, 32},
      {"plain 33 to stream", {{kPlain, 33}}, {{false, 0}}, 0},
      // In-memory values come first; held-aside ones fill what is left in
      // family order, the rest go to their streams.
      {"held aside after in-memory",
       {{kPlain, 32}, {kOther, 32}, {kInMem, 120}},
       {{true, 120}, {false, 0}, {true, 0}},
       152},
  };
  for (const auto& c : cases) {
    auto spill = MakeSpill();
    spill->StartRow(StringRef("row"));
    std::vector<std::string> bytes;
    for (const auto& v : c.values) bytes.emplace_back(v.size, static_cast<char>('a' + v.family));
    for (size_t i = 0; i < c.values.size(); i++) {
      spill->AddData(c.values[i].family, StringRef(bytes[i]), nullptr);
    }
    spill->FinishRow({});
    ASSERT_EQ(spill->NumKeys(), 1) << c.name;
    SpillKeyEntryDesc d = Desc(spill->FirstEntry());
    ASSERT_EQ(d.nFam(), c.values.size()) << c.name;
    EXPECT_EQ(d.inlineBufLen(), c.inlineLen) << c.name;
    EXPECT_EQ(spill->FirstEntry()->data.size(), d.HeadSize() + c.inlineLen) << c.name;
    for (size_t i = 0; i < c.want.size(); i++) {
      SpillKeyEntryDesc::FamilyValue v = d.value(static_cast<uint32_t>(i));
      EXPECT_EQ(v.id, static_cast<uint32_t>(c.values[i].family)) << c.name;
      EXPECT_EQ(v.inlined, c.want[i].inlined) << c.name << " value " << i;
      EXPECT_EQ(v.offset, c.want[i].offset) << c.name << " value " << i;
      EXPECT_EQ(v.length, c.values[i].size) << c.name;
    }
    EXPECT_EQ(spill->CFSize(), [&] {
      size_t n = 0;
      for (const auto& v : c.values) n += v.size;
      return n;
    }()) << c.name;
  }
}

TEST_F(SpillTest, KeyEntriesOfBothVersionsHaveTheirBytes) {
  const std::string big(40, 'z');
  auto v2 = MakeSpill(true);
  v2->StartRow(StringRef("r1"));
  v2->AddData(kPlain, StringRef(big), nullptr);
  v2->FinishRow({});
  // One value in its stream: the 16-byte minimum.
  EXPECT_EQ(Hex(v2->FirstEntry()->data.view()),
            "01000000"    // nFam 1, no inline bytes
            "02000000"    // family 2, no row index, not inlined
            "00000000"    // offset
            "28000000");  // length 40

  auto v0 = MakeSpill(false);
  v0->StartRow(StringRef("r1"));
  v0->AddData(kPlain, StringRef("abc"), nullptr);
  v0->AddData(kOther, StringRef(big), nullptr);
  v0->FinishRow({});
  EXPECT_EQ(Hex(v0->FirstEntry()->data.view()),
            "0a08"
            "0802"
            "1000"
            "1803"
            "2001"  // family 2 inline at 0, 3 bytes
            "0a08"
            "0803"
            "1000"
            "1828"
            "2000"          // family 3 in its stream at 0, 40 bytes
            "1203616263");  // the inline area
}

TEST_F(SpillTest, RowsWithoutValuesAreDroppedAndCountsFollowFinishedRows) {
  auto spill = MakeSpill();
  spill->StartRow(StringRef("a"));
  spill->AddData(kPlain, StringRef(""), nullptr);
  spill->FinishRow({});
  EXPECT_EQ(spill->NumKeys(), 0);
  EXPECT_EQ(spill->Size(), 0u);
  EXPECT_TRUE(spill->FirstKey().empty());
  spill->StartRow(StringRef("b"), 7);
  spill->AddData(kPlain, StringRef("1"), nullptr);
  spill->FinishRow({false, true});
  spill->StartRow(StringRef("cc"), 3);
  spill->AddData(kOther, StringRef("22"), nullptr);
  spill->FinishRow({});
  EXPECT_EQ(spill->NumKeys(), 2);
  EXPECT_EQ(spill->NumKeysWithDelete(), 1);
  EXPECT_EQ(spill->Size(), 3u + 3u);
  EXPECT_EQ(spill->FirstKey().view(), "b");
  EXPECT_EQ(spill->LastKey().view(), "cc");
  EXPECT_EQ(spill->LastKey().data()[2], '\0');
  EXPECT_EQ(spill->MaxVardelSeq(), 7);
  EXPECT_EQ(spill->FirstEntry()->next, spill->LastEntry());
}

TEST_F(SpillTest, ARowStartedAgainLeavesNothingForTheNext) {
  auto spill = MakeSpill();
  spill->StartRow(StringRef("a"));
  spill->AddData(kPlain, StringRef("held"), nullptr);
  spill->StartRow(StringRef("b"));
  spill->AddData(kPlain, StringRef(std::string(40, 's')), nullptr);
  spill->FinishRow({});
  ASSERT_EQ(spill->NumKeys(), 1);
  EXPECT_EQ(spill->FirstKey().view(), "b");
  SpillKeyEntryDesc d = Desc(spill->FirstEntry());
  ASSERT_EQ(d.nFam(), 1u);
  EXPECT_FALSE(d.value(0).inlined);
  EXPECT_EQ(d.value(0).offset, 0u);
  EXPECT_EQ(spill->Family(1)->fiov.CurrentOffset(), 40u);
}

TEST_F(SpillTest, IteratorYieldsTheValuesOfARowInOrderAndGrowsTheBuffer) {
  auto spill = MakeSpill();
  const std::string a(10, 'a'), b(5000, 'b'), c(9000, 'c');
  spill->StartRow(StringRef("x"));
  spill->AddData(kOther, StringRef(std::string(8200, 'p')), nullptr);  // fills past a chunk
  spill->FinishRow({});
  spill->StartRow(StringRef("y"));
  spill->AddData(kPlain, StringRef(a), nullptr);
  spill->AddData(kOther, StringRef(c), nullptr);
  spill->AddData(kInMem, StringRef(b), nullptr);
  spill->FinishRow({});
  size_t len = 100;
  char* buf = new char[len];
  SpillKeyFamilyDataIterator it(spill.get(), spill->LastEntry(), &buf, &len);
  uint32_t id;
  StringRef data;
  std::vector<std::pair<uint32_t, std::string>> got;
  while (it.GetNext(&id, &data)) got.emplace_back(id, std::string(data.view()));
  EXPECT_EQ(got,
            (std::vector<std::pair<uint32_t, std::string>>{{kPlain, a}, {kOther, c}, {kInMem, b}}));
  EXPECT_EQ(len, 2u * 9000);
  delete[] buf;
}

TEST_F(SpillTest, RowIndexAndMetaInformationTravelInTheEntryAndReadBack) {
  dbRowMetaInfoEnabled = true;
  auto spill = MakeSpill(true, true);
  rowfmt::RowIndexInfo ri;
  RowIndexHeader* h = ri.rowIdxHeader;
  h->mutable_baserowtime()->set_time(1000);
  h->mutable_baserowtime()->set_uniq(5);
  h->mutable_rootinfo()->mutable_createtime()->set_time(900);
  h->mutable_rootinfo()->mutable_createtime()->set_uniq(5);
  h->mutable_rootinfo()->mutable_updatetime()->set_time(1000);
  h->mutable_rootinfo()->mutable_updatetime()->set_uniq(2);
  h->mutable_rootinfo()->mutable_deletetime()->set_time(1000);
  h->mutable_rootinfo()->mutable_deletetime()->set_uniq(5);
  const std::string keys[] = {"a", "b"};
  for (int i = 0; i < 2; i++) {
    ri.rowIdxKeys_.push_back(StringRef(keys[i]));
    ri.rowIdx_.push_back(new RowIndexEntry());
    ri.rowIdx_.back()->set_offset(10 * (i + 1));
  }
  // A second value whose header equals its base has no root times.
  rowfmt::RowIndexInfo flat;
  flat.rowIdxHeader->mutable_baserowtime()->set_time(1000);
  RowIndexNodeInfo* flatRoot = flat.rowIdxHeader->mutable_rootinfo();
  for (RowTime* t : {flatRoot->mutable_createtime(), flatRoot->mutable_updatetime(),
                     flatRoot->mutable_deletetime()}) {
    t->set_time(1000);
  }
  spill->StartRow(StringRef("doc"));
  spill->AddData(kPlain, StringRef(std::string(50, 'j')), &ri);
  spill->AddData(kOther, StringRef(std::string(50, 'k')), &flat);
  spill->FinishRow({});
  ASSERT_TRUE(spill->HasRowMetaInfo());
  const StringRef& entry = spill->FirstEntry()->data;

  char kd[4096];
  size_t used = 0;
  ASSERT_TRUE(ParseKeyEntry(2, entry, kd, nullptr, true, &used));
  SpillKeyEntryDesc d(kd);
  EXPECT_TRUE(d.value(0).hasRowIndex);
  EXPECT_FALSE(d.value(1).hasRowIndex);  // an index without keys is not stored
  EXPECT_EQ(used, entry.size());
  // The row-index blob: header length, header, one block of (key, entry).
  std::string blob(kd + d.HeadSize() + 4, DecodeFixed32(kd + d.HeadSize()));
  std::string header;
  ASSERT_TRUE(h->SerializeToString(&header));
  ASSERT_EQ(DecodeFixed32(blob.data()), header.size());
  EXPECT_EQ(blob.substr(4, header.size()), header);
  testing::Block blk = testing::DecodeBlock(blob.substr(4 + header.size()));
  ASSERT_TRUE(blk.ok);
  ASSERT_EQ(blk.entries.size(), 2u);
  EXPECT_EQ(blk.entries[1].first, "b");
  RowIndexEntry e1;
  ASSERT_TRUE(e1.ParseFromString(blk.entries[1].second));
  EXPECT_EQ(e1.offset(), 20u);

  RowMetaInfo rmi;
  ASSERT_TRUE(RowMetaInfoRead(std::span<const char>(kd, used), 0, spill->BaseTime(), &rmi));
  const RowIndexHeader& back = rmi.rih();
  EXPECT_EQ(back.baserowtime().time(), 1000u);
  EXPECT_EQ(back.baserowtime().uniq(), 5u);
  EXPECT_EQ(back.rootinfo().createtime().time(), 900u);
  EXPECT_EQ(back.rootinfo().createtime().uniq(), 5u);
  EXPECT_EQ(back.rootinfo().updatetime().time(), 1000u);
  EXPECT_EQ(back.rootinfo().updatetime().uniq(), 2u);
  EXPECT_EQ(back.rootinfo().deletetime().time(), 1000u);

  // The stored form of the flat header: only the base, relative.
  uint32_t riLen = DecodeFixed32(kd + d.HeadSize());
  const char* meta = kd + d.HeadSize() + 4 + riLen;
  RowMetaInfo stored;
  ASSERT_TRUE(stored.ParseFromArray(meta + 8 + DecodeFixed32(meta), DecodeFixed32(meta + 4)));
  EXPECT_FALSE(stored.rih().has_rootinfo());
  EXPECT_EQ(stored.rih().baserowtime().time(), spill->BaseTime() - 1000);
  ASSERT_TRUE(RowMetaInfoRead(std::span<const char>(kd, used), 1, spill->BaseTime(), &rmi));
  EXPECT_EQ(rmi.rih().rootinfo().createtime().time(), 1000u);
  EXPECT_EQ(rmi.rih().rootinfo().deletetime().uniq(), 0u);
}

}  // namespace
}  // namespace tyrn::fs
