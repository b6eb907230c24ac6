// The stand-in's own spill reader against what the client's spill writer
// makes: every spill of a table of writer cases reads back row for row, and
// one byte changed in its header, key index, filter, map entry or a family
// region makes it refuse the spill.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "fs/common/rowfmt/cell_encoder.h"
#include "fs/common/rowfmt/row_index.h"
#include "fs/proto/table_spill.pb.h"
#include "fs/server/db/family_info.h"
#include "fs/server/db/spill.h"
#include "fs/server/db/spill_writer.h"
#include "standin/cluster/spill_reader.h"
#include "tests/server/spill_fixture.h"
#include "tests/support/one_cell.h"

namespace tyrn::fs::testing {
namespace {

using standin::ReadSpillFile;
using standin::SpillContents;
using standin::SpillExpect;

std::string Key(int i) {
  char b[16];
  std::snprintf(b, sizeof b, "k%06d", i);
  return b;
}

struct WriterCase {
  const char* name;
  int families;
  bool sortedBucket;
  int rows;
  FileCompressionType compression;  // of the even families
  bool inMemory;                    // the first family is kept in memory
  bool emptyFamily;                 // the last family gets no value
  bool json;                        // documents with row meta information
  bool timed;                       // cells carry times
};

const WriterCase kCases[] = {
    {"OnePlainFamily", 1, false, 100, FCT_OFF, false, false, false, true},
    {"OneRowBucket", 1, true, 1, FCT_OFF, false, false, false, true},
    {"InMemoryCompressedAndEmpty", 4, false, 300, FCT_LZ4, true, true, false, true},
    {"ManyRowsBucket", 3, true, 5000, FCT_ZLIB, true, false, false, true},
    {"UntimedCells", 2, false, 50, FCT_OFF, false, false, false, false},
    {"SixtyFourFamilies", 64, true, 20, FCT_OFF, false, false, false, false},
    {"JsonWithRowMetaInfo", 2, false, 40, FCT_OFF, false, false, true, false},
};

// A spill of the case written into a file, with what its rows hold.
class ReaderTest : public ::testing::TestWithParam<WriterCase> {
 protected:
  void SetUp() override {
    const WriterCase& c = GetParam();
    dbRowMetaInfoEnabled = true;
    for (int i = 1; i <= c.families; ++i) {
      ids_.push_back(i);
      schema_.AddFamily(i, c.inMemory && i == 1, i % 2 == 0 ? c.compression : FCT_OFF);
    }
    spill_ = std::make_unique<Spill>(ids_.data(), c.families, &schema_, true, nullptr, c.json);
    info_.Init(ids_.data(), c.families);
    rowfmt::RowIndexInfo meta;
    meta.rowIdxHeader->mutable_baserowtime()->set_time(5000);
    meta.rowIdxHeader->mutable_rootinfo()->mutable_createtime()->set_time(4000);
    for (int r = 0; r < c.rows; ++r) {
      std::vector<std::pair<int, std::string>> row;
      const int used = c.emptyFamily && c.families > 1 ? c.families - 1 : c.families;
      for (int f = 1; f <= used; ++f) {
        const int64_t ts = c.timed ? 100 + r : rowfmt::kRowColDefaultVersion;
        // Short values are held aside or inlined, long ones go to the stream.
        const std::string v =
            std::to_string(r * 100 + f) + std::string((r + f) % 3 == 0 ? 60 : 3, 'x');
        row.emplace_back(f, c.json ? "doc" + v : OneCell("q", v, ts));
      }
      const std::string key = Key(r);
      spill_->StartRow(StringRef(key));
      for (auto& [f, v] : row) {
        spill_->AddData(f, StringRef(v), c.json ? &meta : nullptr);
        if (c.timed) {
          FamilyInfoBuilder::Info* i = info_.Find(f);
          i->timeRange.mints_ = std::min<int64_t>(i->timeRange.mints_, 100 + r);
          i->timeRange.maxts_ = std::max<int64_t>(i->timeRange.maxts_, 100 + r);
        }
      }
      spill_->FinishRow({});
      rows_.push_back({key, std::move(row)});
    }
    writer_ = std::make_unique<SpillWriter>();
    bool create = false;
    const std::string uuid = "uuid";
    const StringRef u(uuid);
    writer_->Init(spill_.get(), true, nullptr, 0, nullptr, 0, 0, &info_, false, false,
                  c.sortedBucket, &u, &create);
    fid_ = MakeFid(2049, 77, 5);
    WrittenSpill w = WriteSpill(writer_.get(), fid_, 3);
    ASSERT_EQ(w.err, 0);
    file_ = w.file;
    entry_ = *writer_->GetSpillMapEntry();
    entry_.set_smesize(writer_->GetSpillHeader().smeSize);
    expect_.sortedBucket = c.sortedBucket;
    expect_.requested = &entry_;
    expect_.bucketFid = fid_;
    expect_.startKey = rows_.front().first;
    expect_.endKey = rows_.back().first;
    expect_.readCells = !c.json;
  }

  bool Read(const std::string& file, std::string* why) {
    SpillContents out;
    return ReadSpillFile(file, expect_, &out, why);
  }

  std::vector<int> ids_;
  TestSchema schema_;
  std::unique_ptr<Spill> spill_;
  FamilyInfoBuilder info_;
  std::unique_ptr<SpillWriter> writer_;
  FidMsg fid_;
  std::string file_;
  SpillMapEntry entry_;
  SpillExpect expect_;
  std::vector<std::pair<std::string, std::vector<std::pair<int, std::string>>>> rows_;
};

TEST_P(ReaderTest, AcceptsTheWritersSpillAndGivesBackEveryRow) {
  SpillContents out;
  std::string why;
  ASSERT_TRUE(ReadSpillFile(file_, expect_, &out, &why)) << why;
  ASSERT_EQ(out.rows.size(), rows_.size());
  for (size_t r = 0; r < rows_.size(); ++r) {
    ASSERT_EQ(out.rows[r].key, rows_[r].first);
    ASSERT_EQ(out.rows[r].families.size(), rows_[r].second.size()) << r;
    for (size_t f = 0; f < rows_[r].second.size(); ++f) {
      EXPECT_EQ(out.rows[r].families[f].id, rows_[r].second[f].first);
      EXPECT_EQ(out.rows[r].families[f].bytes, rows_[r].second[f].second);
      if (expect_.readCells) {
        EXPECT_EQ(out.rows[r].families[f].cells.size(), 1u);
      }
    }
  }
  EXPECT_EQ(out.entry.hasrowmetainfo(), GetParam().json);
}

TEST_P(ReaderTest, RefusesTheSpillWithOneByteChangedInEachPart) {
  const uint32_t keyIdxLength = entry_.keyidxlength();
  const size_t smeAt = 12 + keyIdxLength;
  struct Change {
    const char* part;
    size_t at;
    char to;
  };
  std::vector<Change> changes = {
      {"header magic", 0, 'X'},
      {"header key index length", 4, static_cast<char>(file_[4] + 1)},
      {"index block: a restart entry that shares its key", 12, 1},
      {"map entry", smeAt, static_cast<char>(0xFF)},
      {"trailing empty block", 12 + keyIdxLength - 4, 2},
  };
  if (expect_.sortedBucket) {
    // The entry opens with the fid: tag, length, the local container as a
    // five-byte varint, then the inode number's tag and value.
    const size_t cinumAt = smeAt + 2 + 6 + 1;
    ASSERT_EQ(static_cast<uint8_t>(file_[cinumAt]), fid_.cinum());
    changes.push_back({"map entry's fid", cinumAt, static_cast<char>(fid_.cinum() + 1)});
  } else {
    const size_t last = smeAt + entry_.smesize() - 1;
    changes.push_back({"map entry's last byte", last, static_cast<char>(file_[last] ^ 0x40)});
  }
  if (expect_.sortedBucket) {
    const size_t bloomAt = static_cast<uint32_t>(entry_.bloomoffset());
    size_t set = bloomAt;
    while (file_[set] == 0) ++set;
    changes.push_back({"filter", set, 0});
  }
  if (expect_.readCells) {
    for (const SpillMapEntry::FamilyEntry& fe : entry_.families()) {
      if (fe.has_offset()) {
        changes.push_back({"family region", fe.offset(), 0x10});
        break;
      }
    }
  }
  for (const Change& c : changes) {
    std::string damaged = file_;
    ASSERT_NE(damaged[c.at], c.to) << c.part;
    damaged[c.at] = c.to;
    std::string why;
    EXPECT_FALSE(Read(damaged, &why)) << c.part;
    EXPECT_FALSE(why.empty()) << c.part;
  }
  // A segment's filter travels in the request's map entry.
  if (!expect_.sortedBucket) {
    std::string* bloom = entry_.mutable_bloom();
    size_t set = 0;
    while ((*bloom)[set] == 0) ++set;
    (*bloom)[set] = 0;
    std::string why;
    EXPECT_FALSE(Read(file_, &why));
    EXPECT_EQ(why, "bloom filter misses a key");
  }
}

TEST_P(ReaderTest, RefusesRequestsThatDisagreeWithTheFile) {
  std::string why;
  expect_.endKey += "x";
  EXPECT_FALSE(Read(file_, &why));
  EXPECT_EQ(why, "first or last key differs from the request's");
  expect_.endKey = rows_.back().first;
  if (expect_.sortedBucket) {
    expect_.bucketFid.set_uniq(6);
    EXPECT_FALSE(Read(file_, &why));
    EXPECT_EQ(why, "map entry does not name the bucket");
  } else {
    entry_.mutable_usage()->set_numrows(entry_.usage().numrows() + 1);
    EXPECT_FALSE(Read(file_, &why));
    EXPECT_EQ(why, "row count differs from the map entry's");
    entry_.mutable_usage()->set_numrows(entry_.usage().numrows() - 1);
    entry_.set_keyidxfmtversion(0);
    EXPECT_FALSE(Read(file_, &why));
    EXPECT_EQ(why, "map entry differs from the request's");
  }
  EXPECT_FALSE(Read(file_.substr(0, file_.size() - 1), &why));
}

INSTANTIATE_TEST_SUITE_P(Writers, ReaderTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<WriterCase>& i) {
                           return std::string(i.param.name);
                         });

TEST(StandinBloom, ShapesFollowTheRowCount) {
  const struct {
    bool bucket;
    uint64_t rows;
    uint32_t bytes;
    uint32_t bits;
  } cases[] = {{false, 1, 1000, 8000},     {false, 8001, 1000, 0},    {true, 1143, 1000, 7},
               {true, 1144, 1001, 7},      {true, 599186, 524287, 7}, {true, 599187, 524288, 7},
               {true, 10000000, 524288, 7}};
  for (const auto& c : cases) {
    uint32_t bytes = 0, bits = 0;
    standin::BloomShape(c.bucket, c.rows, &bytes, &bits);
    EXPECT_EQ(bytes, c.bytes) << c.rows;
    EXPECT_EQ(bits, c.bits) << c.rows;
  }
}

}  // namespace
}  // namespace tyrn::fs::testing
