#include <gtest/gtest.h>

#include <string>

#include "fs/common/rowfmt/doc_context.h"
#include "fs/common/rowfmt/time_desc.h"
#include "tests/common/doc_fixture.h"

namespace tyrn::fs::rowfmt {
namespace {

std::string WriteRoot(RootTimeDescriptor& r) {
  DocumentSerializeContext ctx;
  std::string out;
  ByteWriter w(StringPrinter, &out);
  r.GetRowColSerializedSize(&ctx);
  r.RowColSerialize(&w, &ctx);
  return out;
}

TEST(DocTimeDescTest, RootDescriptorLayouts) {
  RootTimeDescriptor r;
  r.SetRowTime({0, 5});
  EXPECT_EQ(HexOf(WriteRoot(r)), "02 05");
  r.SetRowTime({0x0000'0123'4567'89ABull, 0});
  EXPECT_EQ(HexOf(WriteRoot(r)), "01 ab 89 67 45 23 01");
  r.SetVersion(0x0D);
  EXPECT_EQ(HexOf(WriteRoot(r)).substr(0, 2), "a1");
}

struct Times {
  TimeAndUniq c, u, d;
};

std::string WriteTimes(const Times& t, const TimeAndUniq& ref, bool full, uint32_t* size) {
  TimeDescriptor td;
  td.SetCreateTime(t.c);
  td.SetUpdateTime(t.u);
  td.SetDeleteTime(t.d);
  DocumentSerializeContext ctx;
  ctx.rowTs = ref;
  ctx.parentTs = &ctx.rowTs;
  ctx.storeFullTs_ = full;
  *size = td.GetRowColSerializedSize(&ctx);
  std::string out;
  ByteWriter w(StringPrinter, &out);
  td.RowColSerialize(&w, &ctx);
  return out;
}

TEST(DocTimeDescTest, DescriptorsStoreDifferencesAgainstTheReference) {
  TimeAndUniq ref{100000, 3};
  struct Case {
    const char* name;
    Times t;
    TimeAndUniq ref;
    bool full;
    std::string bytes;
  } cases[] = {
      {"without full times everything is state 1", {{5, 1}, {9, 9}, {}}, ref, false, Bytes({0x05})},
      {"10 ms before, same uniq", {{99990, 3}, ref, {}}, ref, true, Bytes({0x06, 0x07, 0x00, 10})},
      {"placeholder is relative",
       {kPlaceholderTime, kPlaceholderTime, {}},
       ref,
       true,
       Bytes({0x05})},
      {"more than 2^32 ms away is absolute",
       {{100000 + (uint64_t{1} << 33), 3}, {}, {}},
       ref,
       true,
       Bytes({0x02, 0x04, 0x00, 0xA0, 0x86, 0x01, 0x00, 0x02, 0x00})},
      {"no reference: absolute",
       {{7, 0}, {}, {}},
       TimeAndUniq{},
       true,
       Bytes({0x02, 0x04, 0x00, 7, 0, 0, 0, 0, 0})},
  };
  for (const Case& c : cases) {
    uint32_t size = 0;
    std::string out = WriteTimes(c.t, c.ref, c.full, &size);
    EXPECT_EQ(HexOf(out), HexOf(c.bytes)) << c.name;
    EXPECT_EQ(size, out.size()) << c.name;
    TimeDescriptor back;
    DocumentSerializeContext ctx;
    ctx.rowTs = c.ref;
    ctx.parentTs = &ctx.rowTs;
    ByteReader r(out.data(), out.size());
    ASSERT_EQ(back.ParseFromRowCol(&r, &ctx), 0) << c.name;
    if (c.full) {
      EXPECT_EQ(back.GetCreateTime(), c.t.c.IsPlaceholder() ? c.ref : c.t.c) << c.name;
    }
  }
}

TEST(DocTimeDescTest, ReadingDefaultsForMissingReferenceAndBytes) {
  DocumentSerializeContext ctx;  // no reference time
  TimeDescriptor td;
  std::string one = Bytes({0x01});
  ByteReader r(one.data(), one.size());
  ASSERT_EQ(td.ParseFromRowCol(&r, &ctx), 0);
  EXPECT_EQ(td.GetCreateTime(), kPlaceholderTime);

  // An external create time 2 bytes after the reference, its uniq cut off.
  TimeAndUniq ref{1000, 0};
  ctx.rowTs = ref;
  ctx.parentTs = &ctx.rowTs;
  std::string cut = Bytes({0x02, 0x0A, 0x00, 0x05, 0x01});
  ByteReader r2(cut.data(), cut.size());
  ASSERT_EQ(td.ParseFromRowCol(&r2, &ctx), 0);
  EXPECT_EQ(td.GetCreateTime().time_, 1000u + 0x105);
  EXPECT_EQ(td.GetCreateTime().uniq_, 0u);
  std::string cutTime = Bytes({0x02, 0x03, 0x00, 0x05});
  ByteReader r3(cutTime.data(), cutTime.size());
  ASSERT_EQ(td.ParseFromRowCol(&r3, &ctx), 0);
  EXPECT_EQ(td.GetCreateTime().time_, 1000u);
}

}  // namespace
}  // namespace tyrn::fs::rowfmt
