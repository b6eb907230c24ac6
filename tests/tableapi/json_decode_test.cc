// Merging a JSON row's family parts, written by the real split, back into
// one document.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fs/client/fileclient/cc/tableapi/jsoncodec.h"
#include "fs/common/arena.h"
#include "fs/common/compress/compression_type.h"
#include "fs/common/rowfmt/jsonrecord.h"
#include "tests/common/trace_capture.h"

namespace tyrn::fs {
namespace {

using rowfmt::Document;
using rowfmt::JsonRecord;
using rowfmt::SerFamInfo;

StringRef Ref(const char* s) { return StringRef(s, std::strlen(s)); }

class JsonDecodeTest : public ::testing::Test {
 protected:
  // The row every test splits: fields of the default family, of `a`, of
  // `a.b` nested in it, and of `p`.
  Document* Row() {
    Document* d = Document::Alloc(&arena_, true, false);
    d->set(Ref("x"), int64_t{1});
    d->set(Ref("a.z"), int64_t{2});
    d->set(Ref("a.b.c"), int64_t{3});
    d->set(Ref("a.b.e.f"), int64_t{4});
    d->set(Ref("p.q"), int64_t{5});
    // Long enough for the parts to be compressed.
    d->set(Ref("s"), filler_);
    d->set(Ref("a.b.s"), filler_);
    return d;
  }

  // Splits `doc` over the families of `paths_` and keeps the parts that
  // hold something, in id order; `original` gets a copy made first.
  void Split(Document* doc, Document** original, uint32_t compression = CompressionType::OFF) {
    *original = doc->CopyToArena(&arena_);
    std::vector<uint32_t> ids;
    for (auto& [id, path] : paths_) ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    SerFamInfo** si = getPerFamilySerBuffers(&arena_, doc, paths_, ids, nullptr);
    ASSERT_NE(si, nullptr);
    parts_.clear();
    for (size_t i = 0; i < ids.size(); i++) {
      if (si[i]->serBuf == nullptr) continue;
      StringRef bytes(si[i]->serBuf, si[i]->serBufSize);
      if (compression != CompressionType::OFF) {
        StringRef packed = Document::CompressSerializedDoc(bytes, false, compression, &arena_);
        // Parts of 31 bytes or less stay as they are.
        EXPECT_TRUE(bytes.size() <= 31 || packed.data() != bytes.data());
        bytes = packed;
      }
      parts_.push_back({static_cast<int32_t>(ids[i]), bytes});
    }
  }

  // Decodes the parts in the order of `order` (indexes into parts_).
  int Decode(const std::vector<int>& order, JsonRecord* record) {
    std::vector<PerCFRowCol*> ptrs;
    for (int i : order) ptrs.push_back(&parts_[i]);
    return JsonCoDec::decode(&arena_, paths_, ptrs.data(), static_cast<int>(ptrs.size()), record);
  }

  bool SameDocument(Document* a, Document* b) {
    a->SortRecursive();
    b->SortRecursive();
    return a->Equals(b);
  }

  rowfmt::FamilyPathMap paths_ = {{1, Ref("")}, {2, Ref("a")}, {3, Ref("a.b")}, {4, Ref("p")}};
  std::vector<PerCFRowCol> parts_;
  std::string filler_ = std::string(200, 'w');
  Arena arena_;
};

TEST_F(JsonDecodeTest, NestedFamiliesMergeWholeInEveryOrder) {
  for (uint32_t compression : {uint32_t{CompressionType::OFF}, uint32_t{CompressionType::LZ4}}) {
    Document* original = nullptr;
    Split(Row(), &original, compression);
    ASSERT_EQ(parts_.size(), 4u);
    std::vector<int> order = {0, 1, 2, 3};
    do {
      SCOPED_TRACE(::testing::PrintToString(order) + " compression " + std::to_string(compression));
      JsonRecord r("k", 1, &arena_, true, false, false);
      ASSERT_EQ(Decode(order, &r), 0);
      ASSERT_NE(r.getDocument(), nullptr);
      int64_t v = 0;
      EXPECT_EQ(r.getLong(Ref("a.b.e.f"), v), 0);
      EXPECT_EQ(v, 4);
      EXPECT_TRUE(SameDocument(r.getDocument(), original));
    } while (std::next_permutation(order.begin(), order.end()));
  }
}

TEST_F(JsonDecodeTest, DefaultPartAloneReproducesTheDocument) {
  paths_ = {{1, Ref("")}};
  Document* original = nullptr;
  Split(Row(), &original);
  ASSERT_EQ(parts_.size(), 1u);
  JsonRecord r("k", 1, &arena_, true, false, false);
  ASSERT_EQ(Decode({0}, &r), 0);
  EXPECT_EQ(r.getDocument()->NumChildren(), original->NumChildren());
  EXPECT_TRUE(SameDocument(r.getDocument(), original));
}

TEST_F(JsonDecodeTest, NoPartsGiveAnEmptyDocument) {
  JsonRecord r("k", 1, &arena_, true, false, false);
  PerCFRowCol* none[1] = {nullptr};
  EXPECT_EQ(JsonCoDec::decode(&arena_, paths_, none, 0, &r), 0);
  ASSERT_NE(r.getDocument(), nullptr);
  EXPECT_EQ(r.getDocument()->NumChildren(), 0u);
  EXPECT_TRUE(r.getDocument()->isRoot_);
}

struct BadCase {
  const char* name;
  // Changes the parts (given in id order: default, a, a.b, p) or the map.
  void (*damage)(std::vector<PerCFRowCol>& parts, rowfmt::FamilyPathMap& paths);
  int err;
  const char* printed;  // a pattern in what decode prints
};

TEST_F(JsonDecodeTest, BadPartsFailWithoutADocument) {
  // A root whose one field is not "v".
  static std::string noV;
  Document* w = Document::Alloc(&arena_, true, false);
  w->set(Ref("w"), int64_t{1});
  noV.assign(w->GetRowColSerializedSize(false), '\0');
  ASSERT_EQ(
      w->SerializeToBuffer(noV.data(), static_cast<uint32_t>(noV.size()), false, nullptr, nullptr),
      0);
  const BadCase cases[] = {
      {"unknown id", [](auto& p, auto&) { p[1].cfid = 9; }, EINVAL,
       "Unknown column family id=9 @ idx 1"},
      {"negative id", [](auto& p, auto&) { p[0].cfid = -1; }, EINVAL, "id=-1 @ idx 0"},
      {"repeated id", [](auto& p, auto&) { p[3].cfid = 2; }, EINVAL,
       "id=2 given twice @ idx 1 and 3"},
      {"second default family", [](auto&, auto& m) { m[4] = StringRef("", 0); }, EINVAL,
       "Two default column families, ids 1 and 4"},
      {"bad family path", [](auto&, auto& m) { m[3] = StringRef("a..b", 4); }, EINVAL,
       "Bad JSON path a..b of column family id=3 @ idx 2"},
      {"empty part", [](auto& p, auto&) { p[2].cfRowCol.size_ = 0; }, EINVAL, "valid rowcol \\("},
      {"part without data", [](auto& p, auto&) { p[2].cfRowCol.data_ = nullptr; }, EINVAL,
       "to decode @ idx 2"},
      {"part past 4 GiB", [](auto& p, auto&) { p[2].cfRowCol.size_ = uint64_t{1} << 32; }, EINVAL,
       "too large"},
      {"truncated default part", [](auto& p, auto&) { p[0].cfRowCol.size_ /= 2; }, -1,
       "cf 0 doc parse failed for id=1"},
      {"truncated nested part", [](auto& p, auto&) { p[2].cfRowCol.size_ -= 1; }, -1,
       "cf 2 doc parse failed for id=3"},
      {"family part without v",
       [](auto& p, auto&) { p[1].cfRowCol = StringRef(noV.data(), noV.size()); }, EINVAL,
       "cf 1/2 doc did not find 'v'\n[^\n]* -> got doc sz=[0-9]+, path length 1, path:a\n"
       "([^\n]* rowcol \\(0x[0-9a-f]+/[0-9]+\\) @ idx [0-3]\\.\n){4}$"},
  };
  for (const BadCase& c : cases) {
    SCOPED_TRACE(c.name);
    paths_ = {{1, Ref("")}, {2, Ref("a")}, {3, Ref("a.b")}, {4, Ref("p")}};
    Document* original = nullptr;
    Split(Row(), &original);
    ASSERT_EQ(parts_.size(), 4u);
    c.damage(parts_, paths_);
    JsonRecord r("k", 1, &arena_, true, false, false);
    ScopedTraceCapture trace;
    ::testing::internal::CaptureStdout();
    int err = Decode({0, 1, 2, 3}, &r);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    std::string out = trace.Text();
    if (c.err > 0) {
      EXPECT_EQ(err, c.err);
    } else {
      EXPECT_NE(err, 0);
    }
    EXPECT_THAT(out, ::testing::ContainsRegex(c.printed));
    EXPECT_EQ(r.getDocument(), nullptr);
  }
}

TEST_F(JsonDecodeTest, BadArgumentsAreRefused) {
  Document* original = nullptr;
  Split(Row(), &original);
  PerCFRowCol* ptrs[] = {&parts_[0], nullptr};
  JsonRecord r("k", 1, &arena_, true, false, false);
  JsonRecord withDoc("k", 1, &arena_, true, false, true);
  struct {
    PerCFRowCol** parts;
    int n;
    JsonRecord* record;
    const char* printed;
  } cases[] = {
      {nullptr, 1, &r, "provide a rowcol to decode and non-null empty record.\n"},
      {ptrs, 1, nullptr, "provide a rowcol to decode and non-null empty record.\n"},
      {ptrs, 1, &withDoc, "ERROR: Caller should provide a record without a document set."},
      {ptrs, 2, &r, "ERROR: Caller needs to provide a valid rowcol elem @ 1 to decode.\n"},
  };
  Document* kept = withDoc.getDocument();
  for (auto& c : cases) {
    ScopedTraceCapture trace;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(JsonCoDec::decode(&arena_, paths_, c.parts, c.n, c.record), EINVAL);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    std::string out = trace.Text();
    EXPECT_NE(out.find(c.printed), std::string::npos) << out;
  }
  EXPECT_EQ(r.getDocument(), nullptr);
  EXPECT_EQ(withDoc.getDocument(), kept);
  // Without a table there is no family map.
  ScopedTraceCapture trace;
  EXPECT_EQ(JsonCoDec::decode(&arena_, static_cast<Inode*>(nullptr), ptrs, 1, &r), EINVAL);
  EXPECT_NE(trace.Text().find(" ERROR: Failed to get CF map, err 0\n"), std::string::npos);
}

}  // namespace
}  // namespace tyrn::fs
