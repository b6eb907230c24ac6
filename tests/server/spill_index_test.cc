// The sorted key index: integer coding, chunked streams, key shortening and
// the byte layout of blocks and tables.
#include <gtest/gtest.h>

#include <string>

#include "fs/server/common/coding.h"
#include "fs/server/common/fixed_iov_writer.h"
#include "fs/server/db/ldb/block_builder.h"
#include "fs/server/db/ldb/comparator.h"
#include "fs/server/db/ldb/table_builder.h"
#include "fs/server/db/ldb/table_writer.h"
#include "fs/server/db/ldb/write_region.h"
#include "tests/server/spill_fixture.h"

namespace tyrn::fs {
namespace {

using testing::Hex;

std::string Contents(const FixedIOVWriter& f) {
  std::string s(f.CurrentOffset(), '\0');
  EXPECT_EQ(f.CopyOut(s.data(), s.size()), s.size());
  return s;
}

TEST(SpillCodingTest, VarintsAndFixedIntegersHaveTheirBytes) {
  struct Case {
    uint32_t v;
    const char* hex;
  } cases[] = {{0, "00"},
               {127, "7f"},
               {128, "8001"},
               {16383, "ff7f"},
               {16384, "808001"},
               {(1u << 21) - 1, "ffff7f"},
               {1u << 28, "8080808001"},
               {0xffffffff, "ffffffff0f"}};
  for (const auto& c : cases) {
    char buf[5];
    char* end = EncodeVarint32(buf, c.v);
    std::string bytes(buf, end - buf);
    EXPECT_EQ(Hex(bytes), c.hex) << c.v;
    uint32_t back = 1;
    EXPECT_EQ(GetVarint32Ptr(bytes.data(), bytes.data() + bytes.size(), &back),
              bytes.data() + bytes.size());
    EXPECT_EQ(back, c.v);
    // Cut short by one byte it does not decode.
    EXPECT_EQ(GetVarint32Ptr(bytes.data(), bytes.data() + bytes.size() - 1, &back), nullptr);
  }
  const std::string sixBytes("\x80\x80\x80\x80\x80\x01", 6);
  uint32_t v;
  EXPECT_EQ(GetVarint32Ptr(sixBytes.data(), sixBytes.data() + 6, &v), nullptr);

  char fixed[4];
  EncodeFixed32(fixed, 0x4C495053);
  EXPECT_EQ(std::string(fixed, 4), "SPIL");
  EXPECT_EQ(DecodeFixed32(fixed), 0x4C495053u);
  EncodeFixed16(fixed, 0x1234);
  EXPECT_EQ(Hex(std::string(fixed, 2)), "3412");
}

TEST(FixedIOVWriterTest, KeepsFullChunksAndReadsBackAcrossThem) {
  FixedIOVWriter f;
  f.Init(16);
  std::string want;
  for (int i = 0; i < 300; i++) want += static_cast<char>('a' + i % 26) + std::string(i % 7, 'x');
  for (size_t at = 0; at < want.size(); at += 13)
    f.CopyIn(want.data() + at, std::min<size_t>(13, want.size() - at));
  ASSERT_EQ(f.CurrentOffset(), want.size());
  // More than the 32 inline iovecs: every chunk but the last is full.
  ASSERT_GT(f.NumVecs(), FixedIOVWriter::kNumInlineVecs);
  for (int i = 0; i + 1 < f.NumVecs(); i++) EXPECT_EQ(f.vecs()[i].iov_len, 16u);
  EXPECT_EQ(Contents(f), want);
  std::string piece(20, '\0');
  ASSERT_TRUE(f.ReadAt(30, piece.data(), piece.size()));
  EXPECT_EQ(piece, want.substr(30, 20));
  EXPECT_FALSE(f.ReadAt(want.size() - 3, piece.data(), 4));
  f.ReleaseMem();
  EXPECT_EQ(f.CurrentOffset(), 0u);
  EXPECT_EQ(f.NumVecs(), 0);
}

TEST(KeyShorteningTest, SeparatorsAndSuccessorsFollowTheByteRules) {
  struct Case {
    std::string start, limit, want;
  } seps[] = {{"abcd", "abzz", "abd"},
              {"abc", "abd", "abc"},
              {"ab", "abc", "ab"},
              {std::string("a\xff", 2), "b", std::string("a\xff", 2)},
              {"a\x10", "a\x20", "a\x11"}};
  for (auto& c : seps) {
    std::string s = c.start;
    FindShortestSeparator(&s, c.limit);
    EXPECT_EQ(s, c.want) << c.start;
  }
  std::string k("\xff\xff\x41\x42", 4);
  FindShortSuccessor(&k);
  EXPECT_EQ(k, std::string("\xff\xff\x42", 3));
  std::string ff("\xff\xff", 2);
  FindShortSuccessor(&ff);
  EXPECT_EQ(ff, std::string("\xff\xff", 2));
  EXPECT_EQ(Compare("ab", "abc"), -1);
  EXPECT_EQ(Compare("\x80", "\x7f"), 1);
  EXPECT_EQ(Compare("x", "x"), 0);
}

TEST(BlockBuilderTest, SixEntriesRestartAtTheFifth) {
  FixedIOVWriter f;
  f.Init(8);  // chunks smaller than the block
  LDBBlockBuilder b;
  b.InitBlockBuilder(&f);
  EXPECT_TRUE(b.IsEmpty());
  for (const char* key : {"a1", "a2", "a3", "a4", "a5", "b"}) b.Add(key, "x");
  EXPECT_EQ(b.CurrentSizeEstimate(), 31u + 12u);
  BlockHandle h;
  b.Finish(&h);
  EXPECT_EQ(Hex(Contents(f)),
            "000201613178"      // a1, whole
            "0101013278"        // a2 after the shared "a"
            "0101013378"        // a3
            "0101013478"        // a4
            "0101013578"        // a5
            "0001016278"        // b at a restart: whole
            "000000001a000000"  // restarts 0 and 26
            "02000000");
  EXPECT_EQ(h.offset(), 0u);
  EXPECT_EQ(h.size(), 43u);
}

TEST(BlockBuilderTest, ManyRestartsGrowPastTheInlineArray) {
  FixedIOVWriter f;
  f.Init(8192);
  LDBBlockBuilder b;
  b.InitBlockBuilder(&f);
  char key[8];
  for (int i = 0; i < 200; i++) {
    std::snprintf(key, sizeof(key), "k%04d", i);
    b.Add(key, "v");
  }
  b.Finish(nullptr);
  testing::Block blk = testing::DecodeBlock(Contents(f));
  ASSERT_TRUE(blk.ok);
  EXPECT_EQ(blk.entries.size(), 200u);
  EXPECT_EQ(blk.restarts.size(), 40u);
  EXPECT_EQ(blk.entries[199].first, "k0199");
}

struct BuiltTable {
  uint32_t size;
  std::string index;
  std::string data;
};

BuiltTable Build(LDBTableBuilder* t) {
  uint32_t size = t->Finish();
  return {size, Contents(*t->idxFiov()), Contents(*t->dataFiov())};
}

TEST(TableBuilderTest, EmptyAndOneRowTablesHaveTheirBytes) {
  LDBTableBuilder empty(8192);
  BuiltTable e = Build(&empty);
  EXPECT_EQ(e.size, 16u);
  EXPECT_EQ(Hex(e.index), "0000000001000000");
  EXPECT_EQ(Hex(e.data), "0000000001000000");

  LDBTableBuilder one(8192);
  one.Add("k", "v");
  BuiltTable o = Build(&one);
  // Index key: the short successor of "k"; handle {0, 13}.
  EXPECT_EQ(Hex(o.index),
            "0001086c000000000d000000"
            "0000000001000000");
  EXPECT_EQ(Hex(o.data),
            "0001016b76"
            "0000000001000000"
            "0000000001000000");
  EXPECT_EQ(o.size, o.index.size() + o.data.size());
}

TEST(TableBuilderTest, BlocksCloseAtTheirSizeOnlyOnceTheyHoldTenEntries) {
  LDBTableBuilder t(8192);
  const std::string value(1000, 'v');
  char key[8];
  for (int i = 0; i < 25; i++) {
    std::snprintf(key, sizeof(key), "key%02d", i);
    t.Add(key, value);
  }
  EXPECT_EQ(t.NumEntries(), 25u);
  BuiltTable b = Build(&t);
  testing::KeyIndex ki = testing::ReadKeyIndex(b.index + b.data, b.index.size());
  ASSERT_TRUE(ki.ok);
  ASSERT_EQ(ki.rows.size(), 25u);
  // Nine entries pass 8192 bytes; the tenth closes the block.
  EXPECT_EQ(ki.indexKeys, (std::vector<std::string>{"key09", "key19", "l"}));
  EXPECT_EQ(ki.rows[24].first, "key24");
  EXPECT_EQ(ki.rows[24].second, value);
}

TEST(TableWriterTest, HandsOutTheIndexBlockThenTheDataArea) {
  LDBTableBuilder t(8192);
  t.Add("k", "v");
  t.Finish();
  LDBTableWriter w;
  BlockHandle idx;
  w.Init(&t, testing::MakeFid(1, 2, 3), 12, &idx);
  SpillWriteRegion r;
  w.GetNextWriteRegion(&r);
  EXPECT_STREQ(w.GetState(), "StateGetIndexBlock");
  EXPECT_EQ(r.offset, 12u);
  EXPECT_EQ(r.len, t.IndexSize());
  EXPECT_TRUE(r.markCompressFailed);
  EXPECT_FALSE(r.writeDone || r.canCompress || r.needFlush);
  EXPECT_EQ(idx.offset(), 12u);
  EXPECT_EQ(idx.size(), t.IndexSize());
  w.GetNextWriteRegion(&r);
  EXPECT_STREQ(w.GetState(), "StateGetDataBlock");
  EXPECT_EQ(r.offset, 12u + t.IndexSize());
  EXPECT_EQ(r.len, t.DataSize());
  EXPECT_TRUE(r.writeDone && r.markCompressFailed);
}

}  // namespace
}  // namespace tyrn::fs
