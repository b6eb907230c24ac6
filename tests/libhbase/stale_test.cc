// A table handle that turns stale is reopened once; a second stale answer
// reaches the callback, which runs exactly once.
#include <cstring>

#include "fs/client/fileclient/cc/libhbase/get.h"
#include "fs/client/fileclient/cc/libhbase/mutation.h"
#include "fs/proto/table_rows.pb.h"
#include "standin/cluster/faults.h"
#include "standin/cluster/table_server.h"
#include "tests/libhbase/data_fixture.h"

namespace tyrn::fs::testing {
namespace {

const byte_t* B(const char* s) { return reinterpret_cast<const byte_t*>(s); }

class StaleTest : public DataTest {
 protected:
  // Every call of the procedure answers ESTALE.
  void StaleOnEveryCall(uint32_t proc) {
    for (int i = 0; i < c_->size(); i++) {
      c_->node(i).faults().Add(standin::kTableProgram, proc, 0, standin::Fault::Status(ESTALE),
                               1000);
    }
  }
  void ClearFaults() {
    for (int i = 0; i < c_->size(); i++) c_->node(i).faults().Clear();
  }
};

bool IsStale(int32_t err) { return err == ESTALE || err == -ESTALE; }

TEST_F(StaleTest, AGetIsRetriedOnceThenReportsTheSecondAnswer) {
  ASSERT_EQ(Put("k", "f1", "q", "v"), 0);
  StaleOnEveryCall(GetProc);
  hb_get_t g = nullptr;
  ASSERT_EQ(tydb_get_create(B("k"), 1, &g), 0);
  ASSERT_EQ(tydb_get_set_table(g, kTable, std::strlen(kTable)), 0);
  Outcome o;
  ASSERT_EQ(tydb_get_send(client_, g, OnGet, &o), 0);
  ASSERT_TRUE(o.done.WaitFor(1));
  EXPECT_TRUE(IsStale(o.err)) << o.err;
  EXPECT_EQ(o.result, nullptr);
  EXPECT_EQ(static_cast<db::TyrnDBGetHandle*>(g)->retryCount, 1);
  ClearFaults();
  // The handle is sent again; its one retry is spent, and it reads.
  Outcome again;
  ASSERT_EQ(tydb_get_send(client_, g, OnGet, &again), 0);
  ASSERT_TRUE(again.done.WaitFor(1));
  EXPECT_EQ(again.err, 0);
  if (again.result != nullptr) tydb_result_destroy(again.result);
  EXPECT_EQ(o.calls + again.calls, 2);
  tydb_get_destroy(g);
}

TEST_F(StaleTest, MutationsAreRetriedOnceAtHandOverAndInThePutCallback) {
  struct Case {
    const char* name;
    uint32_t proc;
    bool append;
  };
  for (const Case& k : {Case{"put callback", PutProc, false}, Case{"append", AppendProc, true}}) {
    SCOPED_TRACE(k.name);
    hb_mutation_t m = nullptr;
    if (k.append) {
      ASSERT_EQ(tydb_append_create(B("m"), 1, &m), 0);
      hb_cell_t cell{};
      cell.family = const_cast<byte_t*>(B("f1"));
      cell.family_len = 2;
      cell.qualifier = const_cast<byte_t*>(B("q"));
      cell.qualifier_len = 1;
      cell.value = const_cast<byte_t*>(B("x"));
      cell.value_len = 1;
      ASSERT_EQ(tydb_append_add_column(m, &cell), 0);
    } else {
      ASSERT_EQ(tydb_put_create(B("m"), 1, &m), 0);
      ASSERT_EQ(tydb_put_add_column(m, "f1", 2, B("q"), 1, B("v"), 1), 0);
      ASSERT_EQ(tydb_mutation_set_bufferable(m, false), 0);
    }
    ASSERT_EQ(tydb_mutation_set_table(m, kTable, std::strlen(kTable)), 0);
    StaleOnEveryCall(k.proc);
    Outcome o;
    ASSERT_EQ(tydb_mutation_send(client_, m, OnMutation, &o), 0);
    ASSERT_TRUE(o.done.WaitFor(1));
    ClearFaults();
    EXPECT_TRUE(IsStale(o.err)) << o.err;
    EXPECT_EQ(static_cast<db::TyrnDBMutationHandle*>(m)->retryCount, 1);
    ASSERT_EQ(Flush(), 0);
    EXPECT_EQ(o.calls, 1);
    tydb_mutation_destroy(m);
  }
}

}  // namespace
}  // namespace tyrn::fs::testing
