// What a warm send allocates on the sending thread: the table path's array
// and nothing else; the key, names and values stay the caller's.
#include <cstring>
#include <functional>

#include "tests/libhbase/data_fixture.h"
#include "tests/support/alloc_counter.h"

namespace tyrn::fs::testing {
namespace {

const byte_t* B(const char* s) { return reinterpret_cast<const byte_t*>(s); }

TEST_P(DataTest, AWarmSendAllocatesOnlyTheTablePath) {
  hb_put_t put = nullptr;
  ASSERT_EQ(tydb_put_create(B("warm"), 4, &put), 0);
  ASSERT_EQ(tydb_mutation_set_table(put, kTable, std::strlen(kTable)), 0);
  ASSERT_EQ(tydb_put_add_column(put, "f1", 2, B("q"), 1, B("value"), 5), 0);
  ASSERT_EQ(tydb_mutation_set_bufferable(put, false), 0);
  hb_get_t get = nullptr;
  ASSERT_EQ(tydb_get_create(B("warm"), 4, &get), 0);
  ASSERT_EQ(tydb_get_set_table(get, kTable, std::strlen(kTable)), 0);
  ASSERT_EQ(tydb_get_add_column(get, "f1", 2, B("q"), 1), 0);

  struct Case {
    const char* what;
    std::function<int32_t(Outcome*)> send;
  };
  const Case cases[] = {
      {"put", [&](Outcome* o) { return tydb_mutation_send(client_, put, OnMutation, o); }},
      {"get", [&](Outcome* o) { return tydb_get_send(client_, get, OnGet, o); }},
  };
  for (const Case& c : cases) {
    // The first send opens the table and learns its families; the later
    // ones go round the pool's queue, which must not allocate either.
    for (int round = 0; round < 100; round++) {
      Outcome o;
      const long before = ThreadAllocations();
      ASSERT_EQ(c.send(&o), 0) << c.what;
      const long made = ThreadAllocations() - before;
      ASSERT_TRUE(o.done.WaitFor(1)) << c.what;
      EXPECT_EQ(o.err, 0) << c.what;
      if (o.result != nullptr) tydb_result_destroy(o.result);
      if (round > 0) {
        ASSERT_EQ(made, 1) << c.what << " round " << round;
      }
    }
  }
  tydb_get_destroy(get);
  tydb_mutation_destroy(put);
}

}  // namespace
}  // namespace tyrn::fs::testing
