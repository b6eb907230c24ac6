// Spill files: positions, the header, the map entry, the bloom filter, and
// a spill written and read back through the entry readers.
#include "fs/server/db/spill_writer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "fs/server/common/coding.h"
#include "fs/server/db/bloom.h"
#include "fs/server/db/family_info.h"
#include "fs/server/db/spill.h"
#include "fs/server/db/spill_read.h"
#include "tests/server/spill_fixture.h"

namespace tyrn::fs {
namespace {

using testing::Hex;
using testing::MakeFid;
using testing::TestSchema;
using testing::WriteSpill;

constexpr int kLz4 = 1;
constexpr int kPlain = 2;
constexpr int kMem = 3;

// A spill of the families above, with its family-info builder.
struct Load {
  explicit Load(TestSchema* schema, std::vector<int> ids = {kLz4, kPlain, kMem})
      : ids(std::move(ids)),
        spill(this->ids.data(), static_cast<int>(this->ids.size()), schema, true, nullptr, false) {
    info.Init(this->ids.data(), static_cast<int>(this->ids.size()));
  }
  // Adds a row; ts widens the families' ranges unless it is the default
  // version of a cell without a timestamp.
  void Row(const std::string& key, std::vector<std::pair<int, std::string>> values,
           int64_t ts = INT64_MAX) {
    spill.StartRow(StringRef(key));
    for (auto& [id, v] : values) {
      spill.AddData(id, StringRef(v), nullptr);
      if (ts == INT64_MAX) continue;
      FamilyInfoBuilder::Info* i = info.Find(id);
      i->timeRange.mints_ = std::min(i->timeRange.mints_, ts);
      i->timeRange.maxts_ = std::max(i->timeRange.maxts_, ts);
    }
    spill.FinishRow({});
  }
  std::unique_ptr<SpillWriter> Writer(bool sortedBucket, const StringRef* uuid = nullptr) {
    auto w = std::make_unique<SpillWriter>();
    bool create = false;
    w->Init(&spill, true, nullptr, 0, nullptr, 0, 0, &info, false, false, sortedBucket, uuid,
            &create);
    EXPECT_TRUE(create);
    return w;
  }

  std::vector<int> ids;
  Spill spill;
  FamilyInfoBuilder info;
};

class SpillWriterTest : public ::testing::Test {
 protected:
  SpillWriterTest() {
    schema_.AddFamily(kLz4, false, FCT_LZ4);
    schema_.AddFamily(kPlain, false, FCT_OFF);
    schema_.AddFamily(kMem, true, FCT_OFF);
  }
  TestSchema schema_;
  const FidMsg fid_ = MakeFid(7, 8, 9);
};

TEST_F(SpillWriterTest, MapEntriesOfBothKindsHaveTheirBytes) {
  const StringRef uuid("u1");
  for (bool bucket : {false, true}) {
    Load load(&schema_, {kPlain});
    load.Row("r", {{kPlain, std::string(40, 'd')}}, 5);
    load.Row("s", {{kPlain, std::string(40, 'e')}}, 6);
    auto w = load.Writer(bucket, &uuid);
    testing::WrittenSpill out = WriteSpill(w.get(), fid_);
    ASSERT_EQ(out.err, 0);
    // Key index: a 20-byte index block and two 20-byte entries, restarts
    // and the empty block.
    ASSERT_EQ(w->GetSpillMapEntry()->keyidxlength(), 76u);
    const std::string families =
        "3a0e"
        "0802"
        "18808020"
        "2050"
        "2a0408051006";
    const std::string want = bucket ? "0a0a08ffffffff0f10081809"
                                      "1807"
                                      "2014"
                                      "280c"
                                      "304c" +
                                          families +
                                          "4802"
                                          "658a000000"
                                          "68e807"
                                          "72027531"  // filter at 12 + 76 + 50
                                    : "0a06080710081809"
                                      "18a01f"
                                      "2014"
                                      "280c"
                                      "304c" +
                                          families +
                                          "4802"
                                          "72027531";
    const uint16_t smeSize = bucket ? 50 : 39;
    EXPECT_EQ(w->GetSpillHeader().smeSize, smeSize);
    EXPECT_EQ(Hex(out.file.substr(12 + 76, smeSize)), want) << bucket;
    EXPECT_EQ(Hex(out.file.substr(0, 12)),
              bucket ? "5350494c4c00000000320000" : "5350494c4c00000000270000");
  }
}

TEST_F(SpillWriterTest, ASpillReadsBackThroughItsIndexAndEntries) {
  Load load(&schema_);
  std::vector<std::pair<std::string, std::vector<std::pair<int, std::string>>>> rows;
  for (int i = 0; i < 300; i++) {
    char key[16];
    std::snprintf(key, sizeof(key), "row%05d", i * 7);
    rows.push_back({key,
                    {{kLz4, std::string(100 + i, static_cast<char>('a' + i % 26))},
                     {kPlain, std::string(i % 40 + 1, 'p')},
                     {kMem, std::string(i % 3 == 0 ? 200 : 20, 'm')}}});
    load.Row(rows.back().first, rows.back().second, 1000 + i);
  }
  auto w = load.Writer(false);
  testing::WrittenSpill out = WriteSpill(w.get(), fid_, 3);
  ASSERT_EQ(out.err, 0);
  const SpillMapEntry& sme = *w->GetSpillMapEntry();

  // What the file holds equals what the import sends, less the later fields.
  uint32_t kis = sme.keyidxlength();
  SpillMapEntry inFile;
  ASSERT_TRUE(inFile.ParseFromString(out.file.substr(12 + kis, w->GetSpillHeader().smeSize)));
  SpillMapEntry sent = sme;
  sent.clear_usage();
  sent.clear_bloom();
  EXPECT_EQ(inFile.SerializeAsString(), sent.SerializeAsString());
  EXPECT_EQ(sme.usage().numrows(), 300);
  EXPECT_EQ(sme.usage().numphysicalblocks(), 6);  // two flushes of 3
  EXPECT_EQ(sme.usage().numlogicalblocks(), 0);
  EXPECT_TRUE(sme.usage().has_numrowswithdelete() && sme.usage().has_numsegments());
  EXPECT_EQ(sme.bloom().size(), 1000u);

  testing::KeyIndex ki = testing::ReadKeyIndex(out.file.substr(12, kis), sme.ldbidxlength());
  ASSERT_TRUE(ki.ok);
  ASSERT_EQ(ki.rows.size(), rows.size());
  BloomFilter bloom;
  std::string bits = sme.bloom();
  std::string copy = bits;
  bloom.Init(copy.data(), 1000, static_cast<int>(sme.bloombitsperkey()));
  std::memcpy(copy.data(), bits.data(), bits.size());
  for (size_t r = 0; r < rows.size(); r++) {
    ASSERT_EQ(ki.rows[r].first, rows[r].first);
    EXPECT_TRUE(bloom.KeyMayMatch(rows[r].first));
    char kd[SpillKeyEntryDesc::kMaxSize];
    char inl[Spill::kInlineBufferSize];
    ASSERT_TRUE(ParseKeyEntry(2, StringRef(ki.rows[r].second), kd, inl, true));
    SpillKeyEntryDesc d(kd);
    ASSERT_EQ(d.nFam(), 3u);
    for (uint32_t i = 0; i < 3; i++) {
      SpillKeyEntryDesc::FamilyValue v = d.value(i);
      std::string got;
      if (v.inlined) {
        got.assign(inl + v.offset, v.length);
      } else {
        int hint = 0;
        const SpillMapEntry::FamilyEntry* fe = FindFamilyEntry(sme, static_cast<int>(v.id), &hint);
        ASSERT_NE(fe, nullptr);
        got = out.file.substr(fe->offset() + v.offset, v.length);
      }
      EXPECT_EQ(got, rows[r].second[i].second) << r << " " << i;
    }
  }
  // Regions: the compressible family at 512 KiB, the plain one after its
  // padding, the in-memory one after that.
  ASSERT_EQ(sme.families_size(), 3);
  EXPECT_EQ(sme.families(0).offset(), 524288u);
  EXPECT_EQ(sme.families(1).offset() % 65536, 0u);
  EXPECT_EQ(sme.families(2).offset(), sme.families(1).offset() + sme.families(1).length());
  EXPECT_EQ(sme.families(0).timerange().mints(), 1000);
  EXPECT_EQ(sme.families(0).timerange().maxts(), 1299);
}

TEST_F(SpillWriterTest, RegionsFollowEachOtherWithPaddingOnlyAfterCompressibleOnes) {
  for (bool clientCompression : {false, true}) {
    schema_.clientCompression_ = clientCompression;
    Load load(&schema_);
    load.Row("a", {{kLz4, std::string(70000, 'l')}, {kPlain, std::string(1000, 'p')}});
    load.Row("b", {{kMem, std::string(10, 'm')}});  // all inline: entry, no region
    auto w = load.Writer(false);
    testing::WrittenSpill out = WriteSpill(w.get(), fid_);
    ASSERT_EQ(out.err, 0);
    const SpillWriteRegion& lz4 = out.regions[0];
    const SpillWriteRegion& plain = out.regions[1];
    EXPECT_EQ(lz4.offset, 524288u);
    EXPECT_EQ(lz4.len, 70000u);
    EXPECT_EQ(lz4.canCompress, !clientCompression);
    EXPECT_EQ(lz4.markCompressFailed, clientCompression);
    EXPECT_EQ(lz4.compressorType, clientCompression ? 0 : FCT_LZ4);
    EXPECT_EQ(lz4.padLen, clientCompression ? 0u : 61072u);
    EXPECT_EQ(plain.offset, clientCompression ? 524288u + 70000 : 655360u);
    EXPECT_FALSE(plain.canCompress);
    EXPECT_TRUE(out.regions[2].needFlush && out.regions[2].len == 0);
    const SpillMapEntry& sme = *w->GetSpillMapEntry();
    ASSERT_EQ(sme.families_size(), 3);
    EXPECT_EQ(sme.families(2).id(), kMem);
    EXPECT_FALSE(sme.families(2).has_offset() || sme.families(2).has_length());
    // Header at 0, key index at 12, map entry right after it.
    EXPECT_EQ(out.regions[3].offset, 0u);
    EXPECT_EQ(out.regions[4].offset, 12u);
    EXPECT_EQ(out.regions[5].offset, 12u + sme.ldbidxlength());
    EXPECT_EQ(out.regions[7].offset, 12u + sme.keyidxlength());
    EXPECT_EQ(out.regions[7].len, w->GetSpillHeader().smeSize);
    EXPECT_TRUE(out.regions.back().writeDone);
  }
}

TEST_F(SpillWriterTest, FamilyDataStartsPastALargeKeyIndex) {
  Load load(&schema_);
  for (int i = 0; i < 600; i++) {
    char prefix[8];
    std::snprintf(prefix, sizeof(prefix), "%05d", i);
    load.Row(prefix + std::string(1000, 'k'), {{kPlain, std::string(100, 'p')}});
  }
  auto w = load.Writer(false);
  testing::WrittenSpill out = WriteSpill(w.get(), fid_);
  ASSERT_EQ(out.err, 0);
  uint32_t kis = w->GetSpillMapEntry()->keyidxlength();
  ASSERT_GT(kis + 2028, 524288u);
  EXPECT_EQ(w->GetSpillMapEntry()->families(0).offset(), (kis + 2028 + 65535) / 65536 * 65536);
}

TEST_F(SpillWriterTest, ASecondSpillOfTheSameContainerJoinsTheOldFile) {
  Load load(&schema_);
  load.Row("a", {{kPlain, std::string(40, 'v')}});
  const FidMsg seg = MakeFid(7, 1, 1);
  const FidMsg old = MakeFid(7, 50, 2);
  const FidMsg elsewhere = MakeFid(8, 50, 2);
  struct Case {
    const FidMsg* oldFid;
    uint32_t spillId, oldKeyIdxEnd, oldCFEnd;
    bool create;
    uint32_t keyIdxOffset, cfOffset;
  } cases[] = {{&old, 2, 100, 0, false, 8192 + 12, 524288},
               {&old, 2, 9000, 524288 + 10, false, 16384 + 12, 524288 + 65536},
               {&old, 1, 100, 0, true, 12, 524288},
               {&elsewhere, 2, 100, 0, true, 12, 524288},
               {&old, 2, 520000, 0, true, 12, 524288},
               {&old, 2, 100, 0x400000, true, 12, 524288}};
  for (const auto& c : cases) {
    SpillWriter w;
    bool create = true;
    w.Init(&load.spill, true, &seg, c.spillId, c.oldFid, c.oldKeyIdxEnd, c.oldCFEnd, &load.info,
           false, false, false, nullptr, &create);
    EXPECT_EQ(create, c.create) << c.oldKeyIdxEnd;
    if (create) w.UpdateSpillFid(fid_);
    EXPECT_EQ(w.GetSpillMapEntry()->keyidxoffset(), c.keyIdxOffset) << c.oldKeyIdxEnd;
    SpillWriteRegion r;
    ASSERT_EQ(w.GetNextWriteRegion(&r), 0);
    EXPECT_EQ(r.offset, c.cfOffset) << c.oldKeyIdxEnd;
    EXPECT_EQ(w.GetSpillMapEntry()->fid().cinum(), create ? 8u : 50u);
  }
}

TEST_F(SpillWriterTest, BloomFiltersAreSizedByKindAndRowCount) {
  struct Case {
    bool bucket;
    int rows;
    uint32_t bitsPerKey, bytes;
    int probes;
  } cases[] = {{false, 1, 8000, 1000, 30}, {false, 2, 4000, 1000, 30}, {false, 8001, 0, 1000, 1},
               {true, 1, 7, 1000, 4},      {true, 1143, 7, 1000, 4},   {true, 1144, 7, 1001, 4}};
  for (const auto& c : cases) {
    Load load(&schema_);
    for (int i = 0; i < c.rows; i++) {
      char key[16];
      std::snprintf(key, sizeof(key), "k%06d", i);
      load.Row(key, {{kPlain, "v"}});
    }
    auto w = load.Writer(c.bucket);
    testing::WrittenSpill out = WriteSpill(w.get(), MakeFid(7, 8, 9));
    ASSERT_EQ(out.err, 0);
    const SpillMapEntry& sme = *w->GetSpillMapEntry();
    EXPECT_EQ(sme.bloombitsperkey(), c.bitsPerKey) << c.rows;
    EXPECT_EQ(w->BloomLength(), c.bytes) << c.rows;
    EXPECT_EQ(BloomFilter::ProbesFor(static_cast<int>(c.bitsPerKey)), c.probes);
    if (c.bucket) {
      // The filter follows the map entry, whose fid is made local.
      EXPECT_EQ(sme.bloomlength(), c.bytes);
      EXPECT_EQ(static_cast<uint32_t>(sme.bloomoffset()),
                12 + sme.keyidxlength() + w->GetSpillHeader().smeSize);
      EXPECT_EQ(sme.fid().cid(), 0xFFFFFFFFu);
      const SpillWriteRegion& bloom = out.regions[out.regions.size() - 2];
      EXPECT_EQ(bloom.offset, static_cast<uint32_t>(sme.bloomoffset()));
      EXPECT_EQ(bloom.len, c.bytes);
      EXPECT_TRUE(bloom.needFlush && bloom.markCompressFailed);
    } else {
      EXPECT_FALSE(sme.has_bloomoffset() || sme.has_bloomlength());
      EXPECT_EQ(sme.fid().cid(), 7u);
    }
  }
}

TEST_F(SpillWriterTest, BloomBitsOfGivenKeys) {
  auto bitsOf = [](const std::string& bytes) {
    std::vector<int> set;
    for (size_t i = 0; i < bytes.size() * 8; i++) {
      if (static_cast<uint8_t>(bytes[i / 8]) & (1u << (i % 8))) set.push_back(static_cast<int>(i));
    }
    return set;
  };
  Load one(&schema_);
  one.Row("row1", {{kPlain, "v"}});
  auto w = one.Writer(false);
  ASSERT_EQ(WriteSpill(w.get(), fid_).err, 0);
  EXPECT_EQ(bitsOf(w->GetSpillMapEntry()->bloom()),
            (std::vector<int>{640,  720,  792,  872,  944,  1016, 1096, 1168, 1248, 1320,
                              3256, 3408, 3488, 3560, 3632, 3712, 3784, 3864, 3936, 4088,
                              6024, 6104, 6176, 6256, 6328, 6400, 6480, 6552, 6632, 6704}));
  Load two(&schema_);
  two.Row("a", {{kPlain, "v"}});
  two.Row("b", {{kPlain, "v"}});
  auto b = two.Writer(true);
  testing::WrittenSpill out = WriteSpill(b.get(), fid_);
  ASSERT_EQ(out.err, 0);
  EXPECT_EQ(bitsOf(out.file.substr(b->GetSpillMapEntry()->bloomoffset(), 1000)),
            (std::vector<int>{544, 648, 2021, 2360, 3114, 3688, 4591, 5016}));
}

TEST_F(SpillWriterTest, FamiliesWithoutTimestampsGoWithoutARange) {
  Load load(&schema_);
  load.Row("a", {{kLz4, std::string(50, 'x')}}, 42);
  load.Row("b", {{kPlain, std::string(50, 'y')}});  // cells of the default version
  auto w = load.Writer(false);
  ASSERT_EQ(WriteSpill(w.get(), fid_).err, 0);
  const SpillMapEntry& sme = *w->GetSpillMapEntry();
  ASSERT_EQ(sme.families_size(), 2);
  EXPECT_TRUE(sme.families(0).has_timerange());
  EXPECT_FALSE(sme.families(1).has_timerange());
  // A read bounded in time still finds the spill.
  rowfmt::RowColDecoder::FamilyConstraint fc[1];
  fc[0].familyId = kPlain;
  ReadConstraint rc{1, fc};
  TimeConstraint tc;
  tc.Init(1);
  tc.Family(0)->familyId = kPlain;
  tc.Family(0)->timeRange = {100, 200};
  EXPECT_FALSE(CheckExpired(rc, sme, tc));
}

TEST_F(SpillWriterTest, AnEntryTooLargeForItsRoomOrAFamilyGoneFailsTheWrite) {
  std::vector<int> ids;
  for (int i = 0; i < 64; i++) {
    ids.push_back(100000 + i);
    schema_.AddFamily(100000 + i, false, FCT_OFF);
  }
  {
    Load load(&schema_, ids);
    std::vector<std::pair<int, std::string>> values;
    for (int id : ids) values.emplace_back(id, std::string(40, 'v'));
    load.Row("a", values, INT64_MIN + 1);
    load.Row("b", values, INT64_MAX - 1);
    const std::string longUuid(400, 'u');
    const StringRef uuid(longUuid);
    auto w = load.Writer(false, &uuid);
    EXPECT_EQ(WriteSpill(w.get(), fid_).err, E2BIG);
  }
  {
    Load load(&schema_, {kLz4, kPlain});
    load.Row("a", {{kPlain, std::string(40, 'v')}});
    auto w = load.Writer(false);
    schema_.RemoveFamily(kPlain);
    EXPECT_EQ(WriteSpill(w.get(), fid_).err, ENOENT);
  }
}

TEST_F(SpillWriterTest, ASplitEntryMergesBackFromItsStoredRecords) {
  std::vector<int> ids;
  for (int i = 0; i < 64; i++) {
    ids.push_back(200 + i);
    schema_.AddFamily(200 + i, false, FCT_OFF);
  }
  Load load(&schema_, ids);
  std::vector<std::pair<int, std::string>> values;
  for (int id : ids) values.emplace_back(id, std::string(40, 'v'));
  load.Row("a", values, 10);
  auto w = std::make_unique<SpillWriter>();
  bool create;
  const FidMsg seg = MakeFid(7, 1, 1);
  w->Init(&load.spill, true, &seg, 3, nullptr, 0, 0, &load.info, true, true, false, nullptr,
          &create);
  ASSERT_EQ(WriteSpill(w.get(), fid_).err, 0);
  const SpillMapEntry* main = w->GetSpillMapEntry();
  const SpillMapEntry* extn = w->GetSpillMapEntryExtn();
  ASSERT_NE(extn, nullptr);
  EXPECT_FALSE(main->has_bloom());
  EXPECT_EQ(main->fid().cid(), 0xFFFFFFFFu);  // localised: same container as the segment
  EXPECT_EQ(extn->fid().cid(), 0xFFFFFFFFu);
  KvMsg kvMain, kvExtn;
  kvMain.mutable_key()->set_intkey(3);
  kvMain.set_value(main->SerializeAsString());
  kvExtn.mutable_key()->set_intkey(3 | 0x80000000u);
  kvExtn.set_value(extn->SerializeAsString());
  SpillMapEntry read;
  ASSERT_TRUE(FillSpillMapEntry(kvMain, 3, &read));
  ASSERT_TRUE(FillSpillMapEntry(kvExtn, 3, &read));
  EXPECT_EQ(read.bloom(), extn->bloom());
  EXPECT_EQ(read.families_size(), 64);
}

}  // namespace
}  // namespace tyrn::fs
