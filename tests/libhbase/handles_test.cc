// Handles are checked by kind before anything of them is read: a handle
// destroyed already, one of another kind and a pointer that was never a
// handle are refused with 22, and a destroyed handle's address names no
// handle made after it.
#include <cerrno>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "tests/libhbase/data_fixture.h"

namespace tyrn::fs::testing {
namespace {

const byte_t* B(const char* s) { return reinterpret_cast<const byte_t*>(s); }

// What a callback of the asynchronous calls reported.
struct Called {
  Events done;
  int32_t err = -1;
  void* handle = reinterpret_cast<void*>(1);
};

void OnClientDone(int32_t err, hb_client_t c, void* ctx) {
  auto* k = static_cast<Called*>(ctx);
  k->err = err;
  k->handle = c;
  k->done.Add();
}
void OnAdminDone(int32_t err, hb_admin_t a, void* ctx) {
  auto* k = static_cast<Called*>(ctx);
  k->err = err;
  k->handle = a;
  k->done.Add();
}
void OnScannerDone(int32_t err, hb_scanner_t s, void* ctx) {
  auto* k = static_cast<Called*>(ctx);
  k->err = err;
  k->handle = s;
  k->done.Add();
}
void OnOp(int32_t err, hb_client_t, void* op, hb_result_t result, void* ctx) {
  auto* k = static_cast<Called*>(ctx);
  if (result != nullptr) {
    EXPECT_EQ(tydb_result_destroy(result), 0);
  }
  k->err = err;
  k->handle = op;
  k->done.Add();
}

class HandlesTest : public DataTest {
 public:
  std::string ClusterName() const { return c_->name(); }
  // A get and a put that a send takes.
  hb_get_t NewGet() {
    hb_get_t g = nullptr;
    EXPECT_EQ(tydb_get_create(B("row"), 3, &g), 0);
    EXPECT_EQ(tydb_get_set_table(g, kTable, std::strlen(kTable)), 0);
    return g;
  }
  hb_put_t NewPut() {
    hb_put_t p = nullptr;
    EXPECT_EQ(tydb_put_create(B("row"), 3, &p), 0);
    EXPECT_EQ(tydb_mutation_set_table(p, kTable, std::strlen(kTable)), 0);
    EXPECT_EQ(tydb_put_add_column(p, "f1", 2, B("q"), 1, B("v"), 1), 0);
    EXPECT_EQ(tydb_mutation_set_bufferable(p, false), 0);  // its send completes at once
    return p;
  }
  // The handle that a create call of the form (..., &handle) made.
  template <class Create>
  static void* Made(Create create) {
    void* h = nullptr;
    EXPECT_EQ(create(&h), 0);
    return h;
  }
  void* NewDesc() {
    return Made([](void** h) { return tydb_coldesc_create(B("f1"), 2, h); });
  }
  void* NewAdmin() {
    return Made([this](void** h) { return tydb_admin_create(conn_, h); });
  }
  void* NewClient() {
    return Made([this](void** h) { return tydb_client_create(conn_, h); });
  }
  void* NewScanner() {
    return Made([this](void** h) { return tydb_scanner_create(client_, h); });
  }
  hb_result_t NewResult() {
    EXPECT_EQ(Put("row", "f1", "q", "v"), 0);
    hb_get_t g = NewGet();
    hb_result_t r = nullptr;
    EXPECT_EQ(Get(g, &r), 0);
    EXPECT_EQ(tydb_get_destroy(g), 0);
    return r;
  }
  // The outcome of an asynchronous call on a client, admin or scanner, once
  // its callback came: 0, the refusal that came with no handle, or -1 for
  // any other outcome.
  template <class Call>
  static int32_t Await(Call call) {
    Called k;
    EXPECT_EQ(call(&k), 0);
    EXPECT_TRUE(k.done.WaitFor(1));
    if (k.handle == nullptr) return k.err;
    return k.err == 0 ? 0 : -1;
  }
  static int32_t DestroyClient(hb_client_t c) {
    return Await([&](Called* to) { return tydb_client_destroy(c, OnClientDone, to); });
  }
  static int32_t FlushClient(hb_client_t c) {
    return Await([&](Called* to) { return tydb_client_flush(c, OnClientDone, to); });
  }
  static int32_t DestroyAdmin(hb_admin_t a) {
    return Await([&](Called* to) { return tydb_admin_destroy(a, OnAdminDone, to); });
  }
  static int32_t DestroyScanner(hb_scanner_t s) {
    return Await([&](Called* to) { return tydb_scanner_destroy(s, OnScannerDone, to); });
  }
  // A call that uses a handle, by its result: the error given to the
  // callback for the sends.
  int32_t SendGet(hb_get_t g) {
    Called k;
    EXPECT_EQ(tydb_get_send(client_, g, OnOp, &k), 0);
    EXPECT_TRUE(k.done.WaitFor(1));
    return k.err;
  }
  int32_t SendMutation(hb_mutation_t m) {
    Called k;
    EXPECT_EQ(tydb_mutation_send(client_, m, OnOp, &k), 0);
    EXPECT_TRUE(k.done.WaitFor(1));
    return k.err;
  }
};

// One kind of handle: how to make one, destroy it, and use it.
struct Kind {
  const char* name;
  std::function<void*(HandlesTest*)> make;
  std::function<int32_t(HandlesTest*, void*)> destroy;
  std::function<int32_t(HandlesTest*, void*)> use;
};

std::vector<Kind> Kinds() {
  return {
      {"get", [](HandlesTest* t) -> void* { return t->NewGet(); },
       [](HandlesTest*, void* h) { return tydb_get_destroy(h); },
       [](HandlesTest* t, void* h) { return t->SendGet(h); }},
      {"put", [](HandlesTest* t) -> void* { return t->NewPut(); },
       [](HandlesTest*, void* h) { return tydb_mutation_destroy(h); },
       [](HandlesTest* t, void* h) { return t->SendMutation(h); }},
      {"column descriptor", [](HandlesTest* t) -> void* { return t->NewDesc(); },
       [](HandlesTest*, void* h) { return tydb_coldesc_destroy(h); },
       [](HandlesTest*, void* h) { return tydb_coldesc_set_maxversions(h, 3); }},
      {"result", [](HandlesTest* t) -> void* { return t->NewResult(); },
       [](HandlesTest*, void* h) { return tydb_result_destroy(h); },
       [](HandlesTest*, void* h) {
         size_t n = 0;
         return tydb_result_get_cell_count(h, &n);
       }},
      {"scanner", [](HandlesTest* t) -> void* { return t->NewScanner(); },
       [](HandlesTest*, void* h) { return HandlesTest::DestroyScanner(h); },
       [](HandlesTest*, void* h) { return tydb_scanner_set_num_versions(h, 2); }},
      {"admin", [](HandlesTest* t) -> void* { return t->NewAdmin(); },
       [](HandlesTest*, void* h) { return HandlesTest::DestroyAdmin(h); },
       [](HandlesTest*, void* h) { return tydb_admin_table_exists(h, nullptr, "/tables/d"); }},
      {"client", [](HandlesTest* t) -> void* { return t->NewClient(); },
       [](HandlesTest*, void* h) { return HandlesTest::DestroyClient(h); },
       [](HandlesTest*, void* h) { return HandlesTest::FlushClient(h); }},
      {"connection",
       [](HandlesTest* t) -> void* {
         tydb_connection_t c = nullptr;
         EXPECT_EQ(tydb_connection_create(t->ClusterName().c_str(), nullptr, &c, nullptr), 0);
         return c;
       },
       [](HandlesTest*, void* h) { return tydb_connection_destroy(h); },
       [](HandlesTest*, void* h) {
         hb_client_t c = nullptr;
         const int32_t err = tydb_client_create(h, &c);
         if (err == 0) {
           EXPECT_EQ(HandlesTest::DestroyClient(c), 0);
         }
         return err;
       }},
  };
}

TEST_P(HandlesTest, ADestroyedHandleIsRefusedByEveryCallAndItsDestroy) {
  for (const Kind& k : Kinds()) {
    SCOPED_TRACE(k.name);
    void* h = k.make(this);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(k.destroy(this, h), 0);
    EXPECT_EQ(k.use(this, h), EINVAL);
    EXPECT_EQ(k.destroy(this, h), EINVAL);
  }
}

TEST_P(HandlesTest, AHandleOfAnotherKindOrAJunkPointerIsRefusedAndLeftAlone) {
  std::vector<Kind> kinds = Kinds();
  std::vector<void*> made;
  for (const Kind& k : kinds) made.push_back(k.make(this));
  // Not the address of any handle, and memory that was never one.
  int onStack = 0;
  std::vector<char> onHeap(512, '\x5a');
  const std::vector<void*> junk = {&onStack, onHeap.data(), onHeap.data() + 64};
  for (size_t i = 0; i < kinds.size(); i++) {
    SCOPED_TRACE(kinds[i].name);
    for (size_t j = 0; j < kinds.size(); j++) {
      if (i == j) continue;
      EXPECT_EQ(kinds[i].use(this, made[j]), EINVAL) << kinds[j].name;
      EXPECT_EQ(kinds[i].destroy(this, made[j]), EINVAL) << kinds[j].name;
    }
    for (void* p : junk) {
      EXPECT_EQ(kinds[i].use(this, p), EINVAL);
      EXPECT_EQ(kinds[i].destroy(this, p), EINVAL);
    }
  }
  // Every handle was left as it was: each still works and goes once.
  for (size_t i = 0; i < kinds.size(); i++) {
    SCOPED_TRACE(kinds[i].name);
    EXPECT_NE(kinds[i].use(this, made[i]), EINVAL);
    EXPECT_EQ(kinds[i].destroy(this, made[i]), 0);
  }
}

TEST_P(HandlesTest, AStaleHandleNeverNamesAHandleMadeAfterIt) {
  constexpr int kRounds = 300;
  std::vector<void*> stale;
  std::set<void*> destroyed;
  for (int i = 0; i < kRounds; i++) {
    hb_get_t g = NewGet();
    hb_put_t p = NewPut();
    // A made handle never has the address of one destroyed before it.
    EXPECT_EQ(destroyed.count(g), 0u) << i;
    EXPECT_EQ(destroyed.count(p), 0u) << i;
    ASSERT_EQ(tydb_get_destroy(g), 0);
    ASSERT_EQ(tydb_mutation_destroy(p), 0);
    destroyed.insert(g);
    destroyed.insert(p);
    stale.push_back(g);
    stale.push_back(p);
  }
  std::vector<void*> live = {NewGet(), NewPut()};
  for (void* s : stale) {
    EXPECT_EQ(tydb_get_destroy(s), EINVAL);
    EXPECT_EQ(tydb_mutation_destroy(s), EINVAL);
  }
  EXPECT_EQ(tydb_get_destroy(live[0]), 0);
  EXPECT_EQ(tydb_mutation_destroy(live[1]), 0);
}

TEST_P(HandlesTest, HandlesDestroyedInTheirCallbacksGoOnce) {
  ASSERT_EQ(Put("row", "f1", "q", "v"), 0);
  struct Seen {
    Events done;
    int32_t getDestroy = -1, resultDestroy = -1, again = -1;
  } seen;
  hb_get_t g = NewGet();
  ASSERT_EQ(tydb_get_send(
                client_, g,
                [](int32_t, hb_client_t, hb_get_t get, hb_result_t r, void* ctx) {
                  auto* s = static_cast<Seen*>(ctx);
                  s->resultDestroy = tydb_result_destroy(r);
                  s->getDestroy = tydb_get_destroy(get);
                  s->again = tydb_get_destroy(get);
                  s->done.Add();
                },
                &seen),
            0);
  ASSERT_TRUE(seen.done.WaitFor(1));
  EXPECT_EQ(seen.resultDestroy, 0);
  EXPECT_EQ(seen.getDestroy, 0);
  EXPECT_EQ(seen.again, EINVAL);
}

INSTANTIATE_TEST_SUITE_P(Clusters, HandlesTest, ::testing::ValuesIn(kHBaseSetups), HBaseSetupName);

}  // namespace
}  // namespace tyrn::fs::testing
