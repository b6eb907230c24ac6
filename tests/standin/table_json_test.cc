// How the stand-in's table servers read a JSON row: each family's versions
// merged by their times (replacing puts, merging records, field, family and
// whole-row deletes), projected to field paths, and a lone version handed
// back as it was stored, compressed or not.
#include "standin/cluster/table_json.h"

#include <cerrno>
#include <string>
#include <vector>

#include "fs/common/rowfmt/row_family_delete.h"
#include "standin/cluster/stream_rows.h"
#include "standin/cluster/table_filters.h"
#include "standin/cluster/table_json_check.h"
#include "tests/common/doc_fixture.h"
#include "tests/standin/json_condition.h"

namespace tyrn::fs::standin::testing {
namespace {

using rowfmt::Document;

constexpr int32_t kDefault = 1;
constexpr uint32_t kLz4 = 2;

class TableJsonTest : public rowfmt::DocTest {
 protected:
  // A stored version of one family's part, arriving as number `seq`.
  static StoredVersion Version(uint64_t seq, std::string part, bool merge = false) {
    StoredVersion v;
    v.seq = seq;
    v.entryMillis = 1000 + static_cast<int64_t>(seq);
    v.jsonMerge = merge;
    v.families.push_back({kDefault, std::move(part), {}, {}});
    return v;
  }
  static StoredVersion RowDelete(uint64_t seq) {
    StoredVersion v;
    v.seq = seq;
    v.entryMillis = 1000 + static_cast<int64_t>(seq);
    v.rowDelete = true;
    v.rowDeleteTs = kDefaultVersion;
    return v;
  }
  // A part as a client writes it: fields set by path, then deleted.
  std::string Part(std::vector<std::pair<const char*, int64_t>> set,
                   std::vector<const char*> deleted = {}) {
    Document* d = NewDoc();
    for (auto& [path, v] : set) d->set(Ref(path), v);
    for (const char* path : deleted) d->setDelete(Ref(path));
    return Serialize(d);
  }
  // The merged family as "path=value" of the given paths, absent ones left
  // out, or "error N".
  std::string Read(const std::vector<StoredVersion>& versions, std::vector<const char*> fields,
                   std::vector<std::string> projection = {}) {
    std::string bytes;
    if (int32_t err = MergeJsonFamily(versions, kDefault, projection, &bytes)) {
      return "error " + std::to_string(err);
    }
    if (bytes.empty()) return "";
    stored_.push_back(bytes);
    std::string why;
    Document* d = ParseJsonPart(&arena_, stored_.back(), &why);
    if (!d) return why;
    std::string out;
    for (const char* f : fields) {
      int64_t v = 0;
      if (d->getLong(Ref(f), v) != 0) continue;
      if (!out.empty()) out += ' ';
      out.append(f).append("=").append(std::to_string(v));
    }
    return out;
  }

  // The part with a row time in its header, as the server stamps one.
  static std::string Stamped(std::string part, uint64_t millis, uint32_t uniq) {
    StampRowTime(&part, millis, uniq);
    return part;
  }

  std::vector<std::string> stored_;  // what parsed documents point into
};

TEST_F(TableJsonTest, VersionsMergeByTheirTimes) {
  const std::string xy = Part({{"x", 1}, {"y", 2}});
  struct Case {
    const char* name;
    std::vector<StoredVersion> versions;
    const char* want;
  };
  const Case cases[] = {
      {"a put replaces the family", {Version(1, xy), Version(2, Part({{"x", 3}}))}, "x=3"},
      {"a record merges into it",
       {Version(1, xy), Version(2, Part({{"x", 3}, {"z", 4}}), true)},
       "x=3 y=2 z=4"},
      {"a record's delete marker removes a field",
       {Version(1, xy), Version(2, Part({}, {"y"}), true)},
       "x=1"},
      {"a record alone makes the document", {Version(1, Part({{"x", 3}}), true)}, "x=3"},
      {"a whole-row delete drops what came before",
       {Version(1, xy), RowDelete(2), Version(3, Part({{"z", 5}}))},
       "z=5"},
      {"nothing after a whole-row delete", {Version(1, xy), RowDelete(2)}, ""},
      {"a family delete empties the family",
       {Version(1, xy),
        [] {
          rowfmt::initJsonCFDeleteBuf();
          return Version(2, std::string(rowfmt::jsondeleteCFBuf,
                                        static_cast<size_t>(rowfmt::jsondeleteCFBufSize)));
        }()},
       ""},
      {"an empty part deletes the family", {Version(1, xy), Version(2, "")}, ""},
      {"a later put after the delete stands",
       {Version(1, xy), Version(2, Part({}, {"x"}), true), Version(3, Part({{"y", 7}}))},
       "y=7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Read(c.versions, {"x", "y", "z"}), c.want);
  }
}

TEST_F(TableJsonTest, AProjectionKeepsItsPathsAndWhatLiesUnderThem) {
  const std::vector<StoredVersion> row = {
      Version(1, Part({{"a.b", 1}, {"a.c", 2}, {"d", 3}, {"e.f", 4}}))};
  const std::vector<const char*> all = {"a.b", "a.c", "d", "e.f"};
  struct Case {
    std::vector<std::string> paths;
    const char* want;
  };
  const Case cases[] = {
      {{"d", "a.c"}, "a.c=2 d=3"},
      {{"a.b", "a"}, "a.b=1 a.c=2"},
      {{"e.f", "e.f.g"}, "e.f=4"},
      {{"a", ""}, "a.b=1 a.c=2 d=3 e.f=4"},  // an empty path asks for the whole family
      {{"none"}, ""},
      {{"a..b"}, "error 22"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.paths));
    EXPECT_EQ(Read(row, all, c.paths), c.want);
  }
}

// What a read sends of a lone version is the stored part itself, so that a
// part the client compressed goes back compressed; merged with another it
// is read through.
TEST_F(TableJsonTest, ALoneVersionGoesBackAsStoredAndACompressedOneMerges) {
  std::vector<std::pair<const char*, int64_t>> many;
  std::vector<std::string> names;
  for (int i = 0; i < 40; i++) names.push_back("field" + std::to_string(i));
  for (int i = 0; i < 40; i++) many.emplace_back(names[static_cast<size_t>(i)].c_str(), i);
  const std::string plain = Part(many);
  const StringRef packed =
      Document::CompressSerializedDoc(StringRef(plain.data(), plain.size()), false, kLz4, &arena_);
  ASSERT_LT(packed.size(), plain.size());
  for (const std::string& part : {plain, std::string(packed.data(), packed.size())}) {
    std::string out;
    ASSERT_EQ(MergeJsonFamily({Version(1, part)}, kDefault, {}, &out), 0);
    EXPECT_EQ(out, part);
    EXPECT_EQ(
        Read({Version(1, part), Version(2, Part({{"field3", 33}}), true)}, {"field2", "field3"}),
        "field2=2 field3=33");
  }
  std::string out;
  EXPECT_EQ(MergeJsonFamily({Version(1, "not a document")}, kDefault, {}, &out), EIO);
}

// A lone part that the put's check found plain is handed back without
// decoding it: for every part, what the check says leads to the same bytes
// as the full merge of that part.
TEST_F(TableJsonTest, ALonePlainPartReadsAsTheFullMergeReadsIt) {
  const std::string fields = Part({{"x", 1}, {"y", 2}});
  const StringRef packed = Document::CompressSerializedDoc(StringRef(fields.data(), fields.size()),
                                                           false, kLz4, &arena_);
  Document* timed = NewDoc();
  timed->set(Ref("x"), int64_t{1});
  timed->timeDescriptor_.SetCreateTime(rowfmt::TimeAndUniq{500, 0});
  timed->timeDescriptor_.SetUpdateTime(rowfmt::TimeAndUniq{600, 0});
  struct Case {
    const char* name;
    std::string part;
    bool plain;
  };
  const std::vector<Case> cases = {
      {"fields", fields, true},
      {"compressed fields", std::string(packed.data(), packed.size()), true},
      {"no field", Part({}), false},
      {"deletes", Part({{"x", 1}}, {"y"}), false},
      {"times of its own", Serialize(timed, true), false},
      {"a row time of its own", Stamped(fields, 900, 7), false},
  };
  for (const Case& c : cases) {
    JsonPartFacts facts;
    std::string why;
    ASSERT_TRUE(CheckJsonPart(c.part, &facts, &why)) << c.name << ": " << why;
    EXPECT_EQ(facts.plain, c.plain) << c.name;
    // As stored: a stream's message row gets its row time in its header.
    for (const std::string& stored : {c.part, Stamped(c.part, 1001, 1)}) {
      StoredVersion checked = Version(1, stored);
      checked.families[0].plainJson = facts.plain;
      for (const std::vector<std::string>& projection :
           {std::vector<std::string>{}, std::vector<std::string>{"x"}}) {
        std::string full;
        std::string quick;
        ASSERT_EQ(MergeJsonFamily({Version(1, stored)}, kDefault, projection, &full), 0) << c.name;
        ASSERT_EQ(MergeJsonFamily({checked}, kDefault, projection, &quick), 0) << c.name;
        EXPECT_EQ(quick, full) << c.name << " " << projection.size();
        // Behind a merging record or a later part, the part is decoded.
        for (bool merge : {true, false}) {
          std::string after;
          std::string afterChecked;
          StoredVersion later = Version(2, Part({{"z", 3}}), merge);
          ASSERT_EQ(MergeJsonFamily({Version(1, stored), later}, kDefault, projection, &after), 0);
          ASSERT_EQ(MergeJsonFamily({checked, later}, kDefault, projection, &afterChecked), 0);
          EXPECT_EQ(afterChecked, after) << c.name << " " << merge;
        }
      }
    }
  }
}

// A conditional update applies to the row as the condition, tested on the
// merged documents, allows.
TEST_F(TableJsonTest, AConditionalUpdateAppliesWhenItsConditionHolds) {
  ReadTarget t;
  t.json = true;
  t.families.emplace_back().mutable_schfamily()->set_id(kDefault);
  struct Case {
    const char* name;
    const FilterMsg* condition;
    bool isDelete, isMutation;
    bool held;
    const char* want;
  };
  const FilterMsg holds = JsonCondition(kDefault, "x", EQUAL, 1);
  const FilterMsg fails = JsonCondition(kDefault, "x", GREATER, 1);
  const Case cases[] = {
      {"held, merged", &holds, false, true, true, "x=1 y=2"},
      {"held, replacing", &holds, false, false, true, "y=2"},
      {"held, deleting", &holds, true, false, true, ""},
      {"not held", &fails, false, true, false, "x=1"},
      {"no condition", nullptr, false, true, true, "x=1 y=2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<StoredVersion> row = {Version(1, Part({{"x", 1}}))};
    std::unique_ptr<ReadFilter> filter;
    if (c.condition) {
      ASSERT_EQ(MakeReadFilter(*c.condition, t, &filter), 0);
    }
    bool held = false;
    ASSERT_EQ(UpdateJsonRow("k", t, filter.get(), c.isDelete, c.isMutation,
                            Version(2, Part({{"y", 2}})), &row, &held),
              0);
    EXPECT_EQ(held, c.held);
    EXPECT_EQ(Read(row, {"x", "y"}), c.want);
  }
}

}  // namespace
}  // namespace tyrn::fs::standin::testing
