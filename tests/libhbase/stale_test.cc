// A table handle that turns stale is reopened once; a second stale answer
// reaches the callback, which runs exactly once.
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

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

TEST_P(StaleTest, AGetIsRetriedOnceThenReportsTheSecondAnswer) {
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

TEST_P(StaleTest, MutationsAreRetriedOnceAtHandOverAndInThePutCallback) {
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

TEST_P(StaleTest, HeldRepliesOutliveTheConnectionAndTheClientGoesAfterTheirCallbacks) {
  ASSERT_EQ(Put("h", "f1", "q", "v"), 0);
  for (int i = 0; i < c_->size(); i++) {
    c_->node(i).faults().Add(standin::kTableProgram, GetProc, 0, standin::Fault::Hold(), 1000);
  }
  constexpr int kGets = 3;
  std::vector<hb_get_t> gets(kGets);
  struct Order {
    std::mutex mu;
    std::vector<std::string> seen;
    Events done;
    void Add(const std::string& what) {
      {
        std::lock_guard<std::mutex> l(mu);
        seen.push_back(what);
      }
      done.Add();
    }
  } order;
  for (hb_get_t& g : gets) {
    ASSERT_EQ(tydb_get_create(B("h"), 1, &g), 0);
    ASSERT_EQ(tydb_get_set_table(g, kTable, std::strlen(kTable)), 0);
    ASSERT_EQ(tydb_get_send(
                  client_, g,
                  [](int32_t err, hb_client_t, hb_get_t get, hb_result_t r, void* o) {
                    EXPECT_EQ(err, 0);
                    if (r != nullptr) tydb_result_destroy(r);
                    tydb_get_destroy(get);
                    static_cast<Order*>(o)->Add("get");
                  },
                  &order),
              0);
  }
  ASSERT_TRUE(Eventually([&] {
    size_t held = 0;
    for (int i = 0; i < c_->size(); i++) held += c_->node(i).heldCount();
    return held >= 1;
  })) <<
      [&] {
        std::string out;
        for (int i = 0; i < c_->size(); i++) {
          out += std::to_string(c_->node(i).heldCount()) + "/" +
                 std::to_string(c_->node(i).log().CountOf(standin::kTableProgram, GetProc)) + " ";
        }
        return out;
      }();
  ASSERT_EQ(
      tydb_client_destroy(
          client_, [](int32_t, hb_client_t, void* o) { static_cast<Order*>(o)->Add("client"); },
          &order),
      0);
  client_ = nullptr;
  EXPECT_EQ(order.done.count(), 0);
  // The connection goes at once; its state stays for the operations.
  ASSERT_EQ(tydb_connection_destroy(conn_), 0);
  Forget(conn_);
  ClearFaults();
  ASSERT_TRUE(Eventually([&] {
    for (int i = 0; i < c_->size(); i++) c_->node(i).ReleaseHeld();
    return order.done.count() == kGets + 1;
  }));
  std::lock_guard<std::mutex> l(order.mu);
  EXPECT_EQ(order.seen.back(), "client");
}

INSTANTIATE_TEST_SUITE_P(Clusters, StaleTest, ::testing::ValuesIn(kHBaseSetups), HBaseSetupName);

}  // namespace
}  // namespace tyrn::fs::testing
