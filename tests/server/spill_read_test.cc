// The readers of key entries and stored map records, and the time checks.
#include "fs/server/db/spill_read.h"

#include <gtest/gtest.h>

#include <string>

#include "fs/server/common/coding.h"
#include "fs/server/db/spill_key_entry.h"

namespace tyrn::fs {
namespace {

// A version-2 entry: nFam values of length 1 in their streams, inline bytes,
// then raw section bytes.
std::string EntryV2(uint32_t nFam, uint32_t inlineLen, const std::string& tail = "",
                    uint32_t riMask = 0) {
  std::string e(SpillKeyEntryDesc::SizeFor(nFam), '\0');
  SpillKeyEntryDesc d(e.data());
  d.setNFam(nFam);
  d.setInlineBufLen(inlineLen);
  for (uint32_t i = 0; i < nFam; i++) d.setValue(i, {i + 1, ((riMask >> i) & 1) != 0, false, 0, 1});
  return e + std::string(inlineLen, 'i') + tail;
}

std::string Fixed(std::initializer_list<uint32_t> words) {
  std::string s;
  for (uint32_t w : words) PutFixed32(&s, w);
  return s;
}

TEST(ParseKeyEntryTest, AcceptsWellFormedEntriesAndRefusesBrokenOnes) {
  std::string fifteen = EntryV2(1, 0).substr(0, 15);
  std::string shortInline = EntryV2(1, 10).substr(0, 20);
  std::string wideInline = EntryV2(1, 161);
  std::string riPastEnd = EntryV2(1, 0, Fixed({100}) + "ab", 1);
  std::string metaPastEnd = EntryV2(2, 0, Fixed({1, 50}) + "x");
  std::string good = EntryV2(2, 3, Fixed({2}) + "RI" + Fixed({1, 2}) + "abc", 2);
  SpillKeyEntry v0big;
  v0big.add_values()->set_id(1);
  v0big.set_inlinevalue(std::string(161, 'i'));
  SpillKeyEntry v0;
  auto* fv = v0.add_values();
  fv->set_id(4);
  fv->set_offset(0);
  fv->set_length(3);
  fv->set_inlined(true);
  v0.set_inlinevalue("abc");
  struct Case {
    const char* name;
    int version;
    std::string entry;
    bool needRowIndex;
    bool ok;
    size_t used;
  } cases[] = {
      {"15 bytes", 2, fifteen, false, false, 0},
      {"16 bytes, one value", 2, EntryV2(1, 0), false, true, 16},
      {"version 1 reads as 2", 1, EntryV2(1, 0), true, true, 16},
      {"version 3", 3, EntryV2(1, 0), false, false, 0},
      {"inline past the end", 2, shortInline, false, false, 0},
      {"inline above 160", 2, wideInline, false, false, 0},
      {"160 inline bytes", 2, EntryV2(1, 160), false, true, 16},
      {"row index past the end", 2, riPastEnd, true, false, 0},
      {"row index not asked for", 2, riPastEnd, false, true, 16},
      {"meta information past the end", 2, metaPastEnd, true, false, 0},
      {"both sections", 2, good, true, true, 28 + 6 + 11},
      {"no sections asked for", 2, good, false, true, 28},
      {"version 0", 0, v0.SerializeAsString(), false, true, 16},
      {"version 0 inline above 160", 0, v0big.SerializeAsString(), false, false, 0},
      {"version 0 garbage", 0, "\xff\xff\xff", false, false, 0},
  };
  for (const auto& c : cases) {
    char kd[SpillKeyEntryDesc::kMaxSize + 64];
    char inl[160] = {};
    size_t used = 0;
    EXPECT_EQ(ParseKeyEntry(c.version, StringRef(c.entry), kd, inl, c.needRowIndex, &used), c.ok)
        << c.name;
    if (c.ok) {
      EXPECT_EQ(used, c.used) << c.name;
    }
  }
  // The sections land right after the values; the inline area apart.
  char kd[128];
  char inl[160];
  size_t used;
  ASSERT_TRUE(ParseKeyEntry(2, StringRef(good), kd, inl, true, &used));
  EXPECT_EQ(std::string(kd + 28, used - 28), Fixed({2}) + "RI" + Fixed({1, 2}) + "abc");
  EXPECT_EQ(std::string(inl, 3), "iii");
  ASSERT_TRUE(ParseKeyEntry(0, StringRef(v0.SerializeAsString()), kd, inl, false, &used));
  SpillKeyEntryDesc d(kd);
  EXPECT_EQ(d.nFam(), 1u);
  EXPECT_EQ(d.inlineBufLen(), 3u);
  EXPECT_TRUE(d.value(0).inlined);
  EXPECT_EQ(d.value(0).id, 4u);
  EXPECT_EQ(std::string(inl, 3), "abc");
  // A buffer too small for the descriptor is refused, not overrun.
  EXPECT_FALSE(ParseKeyEntry(2, StringRef(good), std::span<char>(kd, 20), inl, false, &used));
  // Meta information of a value the section does not hold.
  RowMetaInfo rmi;
  EXPECT_FALSE(RowMetaInfoRead(std::span<const char>(kd, 28), 0, 0, &rmi));
}

KvMsg Record(uint32_t key, const SpillMapEntry& sme) {
  KvMsg kv;
  kv.mutable_key()->set_intkey(key);
  kv.set_value(sme.SerializeAsString());
  return kv;
}

TEST(FillSpillMapEntryTest, ChecksEntriesAndExtensions) {
  SpillMapEntry base;
  base.mutable_fid()->set_cid(1);
  base.mutable_fid()->set_cinum(2);
  base.mutable_fid()->set_uniq(3);
  base.add_families()->set_id(5);
  SpillMapEntry noFid = base;
  noFid.clear_fid();
  SpillMapEntry noFamilyId = base;
  noFamilyId.add_families()->set_offset(1);
  SpillMapEntry wideFamily = base;
  wideFamily.mutable_families(0)->set_offset(0xFFFFFF00u);
  wideFamily.mutable_families(0)->set_length(0x1000);
  SpillMapEntry bigIndexBlock = base;
  bigIndexBlock.set_keyidxlength(10);
  bigIndexBlock.set_ldbidxlength(11);
  SpillMapEntry extn;
  *extn.mutable_fid() = base.fid();
  extn.set_bloom("bits");
  SpillMapEntry otherFid = extn;
  otherFid.mutable_fid()->set_uniq(4);
  SpillMapEntry noBloom = extn;
  noBloom.clear_bloom();
  KvMsg garbage;
  garbage.mutable_key()->set_intkey(9);
  garbage.set_value("\xff\xff");
  const uint32_t x = 9 | 0x80000000u;
  struct Case {
    const char* name;
    KvMsg kv;
    bool ok;
  } mains[] = {{"entry", Record(9, base), true},
               {"other index", Record(8, base), false},
               {"no fid", Record(9, noFid), false},
               {"no family id", Record(9, noFamilyId), false},
               {"family past 4 GiB", Record(9, wideFamily), false},
               {"index block past the key index", Record(9, bigIndexBlock), false},
               {"garbage", garbage, false}},
    extns[] = {{"extension", Record(x, extn), true},
               {"extension of another fid", Record(x, otherFid), false},
               {"extension without bloom", Record(x, noBloom), false},
               {"extension of another index", Record(8 | 0x80000000u, extn), false}};
  for (const auto& c : mains) {
    SpillMapEntry sme;
    EXPECT_EQ(FillSpillMapEntry(c.kv, 9, &sme), c.ok) << c.name;
  }
  for (const auto& c : extns) {
    SpillMapEntry sme;
    ASSERT_TRUE(FillSpillMapEntry(Record(9, base), 9, &sme));
    EXPECT_EQ(FillSpillMapEntry(c.kv, 9, &sme), c.ok) << c.name;
    if (c.ok) {
      EXPECT_EQ(sme.bloom(), "bits");
    }
  }
  SpillMapEntry empty;
  EXPECT_FALSE(FillSpillMapEntry(Record(x, extn), 9, &empty));  // extension before its entry
}

SpillMapEntry EntryWithRanges(std::vector<std::tuple<int, int64_t, int64_t>> families) {
  SpillMapEntry sme;
  for (auto [id, lo, hi] : families) {
    auto* fe = sme.add_families();
    fe->set_id(id);
    if (lo <= hi) {
      fe->mutable_timerange()->set_mints(lo);
      fe->mutable_timerange()->set_maxts(hi);
    }
  }
  return sme;
}

TEST(TimeCheckTest, FamilyLookupStartsAtTheHintAndWraps) {
  SpillMapEntry sme = EntryWithRanges({{1, 0, 0}, {2, 0, 0}, {3, 0, 0}});
  int hint = 3;
  const SpillMapEntry::FamilyEntry* fe = FindFamilyEntry(sme, 1, &hint);
  ASSERT_NE(fe, nullptr);
  EXPECT_EQ(hint, 1);
  EXPECT_EQ(FindFamilyEntry(sme, 3, &hint)->id(), 3);
  EXPECT_EQ(hint, 3);
  EXPECT_EQ(FindFamilyEntry(sme, 9, &hint), nullptr);
  EXPECT_EQ(hint, 3);
  EXPECT_EQ(FindFamilyEntry(SpillMapEntry(), 1, &hint), nullptr);

  rowfmt::DBTimeRange tr;
  ComputeTimeRangeForSpillEntries({}, &tr);
  EXPECT_EQ(tr.mints_, INT64_MAX);
  EXPECT_EQ(tr.maxts_, INT64_MIN);
  std::vector<SpillMapEntry> entries = {EntryWithRanges({{1, 5, 9}, {2, 1, 0}}),
                                        EntryWithRanges({{1, 2, 4}, {3, 7, 20}})};
  ComputeTimeRangeForSpillEntries(entries, &tr);
  EXPECT_EQ(tr.mints_, 2);
  EXPECT_EQ(tr.maxts_, 20);
}

TEST(TimeCheckTest, ExpiryAndOverlapFollowTheFamilyRanges) {
  // The read asks for families 1 and 2; the spill holds 1 [10, 20], 2 with
  // no range (cells without timestamps) and 3 [0, 100].
  rowfmt::RowColDecoder::FamilyConstraint fc[2];
  fc[0].familyId = 2;
  fc[1].familyId = 1;
  const ReadConstraint rc{2, fc};
  const SpillMapEntry sme = EntryWithRanges({{1, 10, 20}, {2, 1, 0}, {3, 0, 100}});
  struct Case {
    const char* name;
    std::vector<std::tuple<int, int64_t, int64_t>> tc;
    bool expired;
    bool overlaps;
  } cases[] = {
      {"no families", {}, true, false},
      {"range ends before the minimum", {{1, 21, 30}}, true, false},
      {"touches at the end", {{1, 20, 30}}, false, true},
      {"touches at the start", {{1, 0, 10}}, false, true},
      {"before the range", {{1, 0, 9}}, false, false},
      {"no range may overlap", {{2, 500, 600}}, false, true},
      {"family the read does not ask for", {{3, 50, 60}}, true, false},
      {"family the spill lacks", {{4, 0, 1}}, true, false},
  };
  for (const auto& c : cases) {
    TimeConstraint tc;
    tc.Init(static_cast<int>(c.tc.size()));
    for (size_t i = 0; i < c.tc.size(); i++) {
      auto [id, lo, hi] = c.tc[i];
      tc.Family(static_cast<int>(i))->familyId = id;
      tc.Family(static_cast<int>(i))->timeRange = {lo, hi};
    }
    EXPECT_EQ(CheckExpired(rc, sme, tc), c.expired) << c.name;
    EXPECT_EQ(CheckOverlapAndUpdateTimeConstraint(rc, sme, &tc), c.overlaps) << c.name;
    if (!c.tc.empty()) {
      EXPECT_EQ(tc.Family(0)->overlaps, c.overlaps) << c.name;
      if (c.overlaps) {
        EXPECT_EQ(tc.Family(0)->timeRange.maxts_, INT64_MAX) << c.name;
      }
    }
  }
  // More families than the inline room.
  TimeConstraint many;
  many.Init(6);
  for (int i = 0; i < 6; i++) many.Family(i)->familyId = i == 5 ? 1 : 100 + i;
  many.Family(5)->timeRange = {15, 16};
  EXPECT_FALSE(CheckExpired(rc, sme, many));
}

}  // namespace
}  // namespace tyrn::fs
