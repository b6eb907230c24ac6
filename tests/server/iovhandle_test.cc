#include "fs/server/common/iovhandle.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace tyrn::fs {
namespace {

// Pages of the given lengths over one string whose byte at position p is
// Byte(p), so that any range can be checked against the string.
char Byte(size_t p) { return static_cast<char>('a' + p * 7 % 26); }

struct Pages {
  explicit Pages(std::vector<size_t> lens) {
    size_t p = 0;
    for (size_t len : lens) {
      bytes.emplace_back(len, '\0');
      for (char& c : bytes.back()) c = Byte(p++);
    }
    for (std::string& b : bytes) iov.push_back({b.data(), b.size()});
    total = static_cast<int>(p);
    h.Wrap(iov.data(), static_cast<int>(iov.size()), total);
  }
  char* Base(int i) { return bytes[static_cast<size_t>(i)].data(); }
  std::vector<std::string> bytes;
  std::vector<iovec> iov;
  int total = 0;
  IOVHandler h;
};

void ExpectCursor(const IOVHandler& h, int off, int idx, int inIov) {
  EXPECT_EQ(h.curOff_, off);
  EXPECT_EQ(h.curIdx_, idx);
  EXPECT_EQ(h.curoffInIov_, inIov);
}

TEST(IOVHandlerTest, SeekToAPageBoundaryStandsAtTheNextPage) {
  Pages p({8192, 8192, 100});
  p.h.SeekToOffset(8192);
  ExpectCursor(p.h, 8192, 1, 0);
  p.h.SeekToOffset(8191);
  ExpectCursor(p.h, 8191, 0, 8191);
  p.h.SeekToOffset(16383 + 100);
  ExpectCursor(p.h, 16483, 2, 99);
}

TEST(IOVHandlerTest, MapCutsAtPagesAndGoesOnFromTheCursor) {
  Pages p({8192, 8192, 100});
  iovec out[4];
  int n = -1;
  ASSERT_EQ(p.h.Map(8000, 400, out, &n), 0);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(out[0].iov_base, p.Base(0) + 8000);
  EXPECT_EQ(out[0].iov_len, 192u);
  EXPECT_EQ(out[1].iov_base, p.Base(1));
  EXPECT_EQ(out[1].iov_len, 208u);
  ExpectCursor(p.h, 8400, 1, 208);

  ASSERT_EQ(p.h.Map(8400, 100, out, &n), 0);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(out[0].iov_base, p.Base(1) + 208);
  EXPECT_EQ(out[0].iov_len, 100u);

  // A range ending at the string's end, then one before the cursor.
  ASSERT_EQ(p.h.Map(16000, 484, out, &n), 0);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(out[1].iov_base, p.Base(2));
  EXPECT_EQ(out[1].iov_len, 100u);
  ExpectCursor(p.h, 16484, 3, 0);
  ASSERT_EQ(p.h.Map(10, 5, out, &n), 0);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(out[0].iov_base, p.Base(0) + 10);
}

TEST(IOVHandlerTest, MapIntoTooFewEntriesStopsAtTheFirstByteNotMapped) {
  Pages p({8192, 8192, 100});
  iovec out[1];
  int n = -1;
  EXPECT_EQ(p.h.Map(8000, 400, out, &n), E2BIG);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(out[0].iov_len, 192u);
  ExpectCursor(p.h, 8192, 1, 0);
  // The rest maps from there.
  ASSERT_EQ(p.h.Map(8192, 208, out, &n), 0);
  EXPECT_EQ(out[0].iov_base, p.Base(1));
}

TEST(IOVHandlerTest, EmptyPagesGiveNoEntries) {
  Pages p({10, 0, 0, 10});
  iovec out[2];
  int n = -1;
  ASSERT_EQ(p.h.Map(5, 10, out, &n), 0);
  ASSERT_EQ(n, 2);
  EXPECT_EQ(out[0].iov_base, p.Base(0) + 5);
  EXPECT_EQ(out[1].iov_base, p.Base(3));
  EXPECT_EQ(out[1].iov_len, 5u);
  p.h.SeekToOffset(10);
  ExpectCursor(p.h, 10, 1, 0);
  ASSERT_EQ(p.h.Map(10, 1, out, &n), 0);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(out[0].iov_base, p.Base(3));
}

TEST(IOVHandlerTest, EmptyRangesDoNothingAnywhereInTheString) {
  Pages p({8192, 100});
  iovec out[1];
  int n = -1;
  // At the end while the cursor stands elsewhere, and with no room at all.
  EXPECT_EQ(p.h.Map(p.total, 0, std::span<iovec>(), &n), 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(p.h.Map(300, 0, out, &n), 0);
  p.h.CopyOut(nullptr, 0, p.total);
  p.h.CopyIn(nullptr, 0, 5);
  ExpectCursor(p.h, 0, 0, 0);
}

// Bytes written across a cut read back the same, and a copy out of a range
// followed by a copy in of it changes nothing.
TEST(IOVHandlerTest, CopiesCrossPagesByteForByte) {
  Pages p({3, 4, 2});
  p.h.CopyIn("WXYZ", 4, 2);
  EXPECT_EQ(p.bytes[0], "ahW");
  EXPECT_EQ(p.bytes[1], "XYZq");
  char out[9] = {};
  p.h.CopyOut(out, 9, 0);
  EXPECT_EQ(std::string(out, 9), "ahWXYZqxe");

  Pages q({8192, 8192, 100});
  std::string range(9000, '\0');
  q.h.CopyOut(range.data(), 9000, 7000);
  for (size_t i = 0; i < range.size(); ++i) ASSERT_EQ(range[i], Byte(7000 + i)) << i;
  q.h.CopyIn(range.data(), 9000, 7000);
  for (int i = 0; i < q.total; ++i) {
    ASSERT_EQ(q.bytes[static_cast<size_t>(i / 8192)][static_cast<size_t>(i % 8192)], Byte(i));
  }
  ExpectCursor(q.h, 16000, 1, 16000 - 8192);
}

TEST(IOVHandlerTest, AllocInitMakesFullPagesButTheLast) {
  struct Case {
    int bytes;
    std::vector<size_t> lens;
  };
  for (const Case& c : std::vector<Case>{
           {20000, {8192, 8192, 3616}}, {0, {}}, {8192, {8192}}, {8193, {8192, 1}}, {1, {1}}}) {
    IOVHandler h;
    h.AllocInit(c.bytes);
    EXPECT_TRUE(h.allocVec_);
    EXPECT_EQ(h.totalLen_, c.bytes);
    ASSERT_EQ(h.niov_, static_cast<int>(c.lens.size())) << c.bytes;
    for (size_t i = 0; i < c.lens.size(); ++i) EXPECT_EQ(h.iov_[i].iov_len, c.lens[i]);
    ExpectCursor(h, 0, 0, 0);
    if (c.bytes > 2) {
      h.CopyIn("xyz", 3, c.bytes - 3);
      char back[3];
      h.CopyOut(back, 3, c.bytes - 3);
      EXPECT_EQ(std::string(back, 3), "xyz");
    }
    h.ReleaseMem();
    EXPECT_EQ(h.iov_, nullptr);
    EXPECT_FALSE(h.allocVec_);
  }
}

TEST(IOVHandlerTest, ReleaseOrRewrapOfAWrappedArrayFreesNothing) {
  Pages p({16, 16});
  p.h.ReleaseMem();
  EXPECT_EQ(p.h.iov_, p.iov.data());
  EXPECT_EQ(p.iov[0].iov_base, p.Base(0));
  // An owned array is released when the handler takes another.
  p.h.AllocInit(100);
  p.h.Wrap(p.iov.data(), 2, 32);
  EXPECT_FALSE(p.h.allocVec_);
  p.h.AllocInit(10);
  p.h.AllocInit(20);
  EXPECT_EQ(p.h.niov_, 1);
}

// Positions near 2^31 - 1 over iovecs that are never read: the range checks
// must not wrap around.
TEST(IOVHandlerTest, PositionsNearTheLimitDoNotOverflow) {
  constexpr size_t kGiB = size_t{1} << 30;
  static char anchor;
  char* base = &anchor;
  iovec big[3] = {{base, kGiB}, {base, kGiB}, {base, kGiB}};
  IOVHandler h;
  h.Wrap(big, 3, INT_MAX);
  iovec out[2];
  int n = -1;
  ASSERT_EQ(h.Map(INT_MAX - 5, 5, out, &n), 0);
  ASSERT_EQ(n, 1);
  EXPECT_EQ(out[0].iov_len, 5u);
  ExpectCursor(h, INT_MAX, 1, static_cast<int>(kGiB) - 1);
  ASSERT_EQ(h.Map(static_cast<int>(kGiB) - 1, 2, out, &n), 0);
  EXPECT_EQ(n, 2);
  EXPECT_DEATH(h.Map(INT_MAX - 5, 10, out, &n), "totalLen_");
  EXPECT_DEATH(h.Map(INT_MAX, 1, out, &n), "totalLen_");
  EXPECT_DEATH(h.Map(-1, 1, out, &n), "offset >= 0");
  EXPECT_DEATH(h.Map(1, -1, out, &n), "byteCount >= 0");
}

TEST(IOVHandlerTest, RangesBeyondTheStringOrItsIovecsStopTheProcess) {
  Pages p({8192, 100});
  iovec out[2];
  int n = -1;
  EXPECT_DEATH(p.h.Map(8200, 100, out, &n), "totalLen_");
  EXPECT_DEATH(p.h.SeekToOffset(p.total), "offset < totalLen_");
  // A string longer than its iovecs.
  p.h.Wrap(p.iov.data(), 2, p.total + 10);
  EXPECT_DEATH(p.h.CopyIn("0123456789ab", 12, p.total - 2), "curIdx_ < niov_");
}

}  // namespace
}  // namespace tyrn::fs
