// The stand-in's conditions of JSON conditional writes, as the streams
// client builds them.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "fs/client/vardel/cc/vardelclient.h"
#include "fs/common/arena.h"
#include "fs/common/rowfmt/doc.h"
#include "standin/cluster/table_filters.h"
#include "tests/vardel/vardel_fixture.h"

namespace tyrn::fs::testing {
namespace {

constexpr int kMeta = 2;

standin::ReadRow MetaWith(const char* path, int64_t v) {
  return {{kMeta, SerializedDoc([&](rowfmt::Document* d) {
             d->set(StringRef(path, std::strlen(path)), v);
           })}};
}

TEST(StandinConditionsTest, StreamConditionsHoldAsTheirWritersExpect) {
  standin::ReadTarget t;
  t.json = true;
  t.families.resize(2);
  t.families[0].mutable_schfamily()->set_id(1);
  t.families[1].mutable_schfamily()->set_id(kMeta);
  Arena arena;
  FilterMsg absent;
  VardelClient::BuildFilterForDocExistence(&absent, false, kMeta);
  FilterMsg present;
  VardelClient::BuildFilterForDocExistence(&present, true, kMeta);
  FilterMsg seq9;
  VardelClient::BuildFilterForLongValueMatch(&seq9, EQUAL, kMeta, StringRef("v.updateSeq", 11), 9,
                                             &arena);
  FilterMsg upTo7;
  VardelClient::BuildFilterForLongValueMatch(&upTo7, LESS_OR_EQUAL, kMeta, StringRef("v.aS", 4), 7,
                                             &arena);
  FilterMsg either;
  VardelClient::BuildFilterUnion(&either, absent, seq9);

  const standin::ReadRow none;
  struct Case {
    const char* name;
    const FilterMsg* filter;
    standin::ReadRow row;
    bool passes;
  };
  const Case cases[] = {
      {"absent, no row", &absent, none, true},
      {"absent, a row", &absent, MetaWith("v.updateSeq", 9), false},
      {"present, a row", &present, MetaWith("v.updateSeq", 9), true},
      {"present, no row", &present, none, false},
      {"sequence matches", &seq9, MetaWith("v.updateSeq", 9), true},
      {"sequence moved on", &seq9, MetaWith("v.updateSeq", 10), false},
      {"sequence of no row", &seq9, none, false},
      {"sequence field missing", &seq9, MetaWith("v.other", 9), false},
      {"at most, below", &upTo7, MetaWith("v.aS", 5), true},
      {"at most, equal", &upTo7, MetaWith("v.aS", 7), true},
      {"at most, above", &upTo7, MetaWith("v.aS", 8), false},
      {"either, no row", &either, none, true},
      {"either, sequence matches", &either, MetaWith("v.updateSeq", 9), true},
      {"either, neither", &either, MetaWith("v.updateSeq", 8), false},
  };
  for (const Case& c : cases) {
    std::unique_ptr<standin::ReadFilter> f;
    ASSERT_EQ(standin::MakeReadFilter(*c.filter, t, &f), 0) << c.name;
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Passes("k", c.row), c.passes) << c.name;
  }

  FilterMsg otherFamily;
  VardelClient::BuildFilterForLongValueMatch(&otherFamily, EQUAL, 9, StringRef("v.x", 3), 1,
                                             &arena);
  std::unique_ptr<standin::ReadFilter> f;
  EXPECT_EQ(standin::MakeReadFilter(otherFamily, t, &f), EINVAL);
  // The existence test is a row filter: it holds on a plain table too.
  t.json = false;
  ASSERT_EQ(standin::MakeReadFilter(absent, t, &f), 0);
  EXPECT_TRUE(f->Passes("k", none));
}

}  // namespace
}  // namespace tyrn::fs::testing
