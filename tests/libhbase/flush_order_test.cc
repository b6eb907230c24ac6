// A client's flush against real put buffers: it answers once the mutations
// sent before it have called back, even when one buffer flush reports them
// together with later ones.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "tests/libhbase/data_fixture.h"

namespace tyrn::fs::testing {
namespace {

const byte_t* B(const char* s) { return reinterpret_cast<const byte_t*>(s); }

// The callbacks in the order they ran, on whatever threads.
class Timeline {
 public:
  void Add(const std::string& what) {
    std::lock_guard<std::mutex> l(mu_);
    events_.push_back(what);
    cv_.notify_all();
  }
  // Whether `what` has run, or runs within `limit`.
  bool WaitFor(const std::string& what, std::chrono::seconds limit) {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, limit, [&] { return Position(what) >= 0; });
  }
  // Where `what` ran, or -1.
  int PositionOf(const std::string& what) {
    std::lock_guard<std::mutex> l(mu_);
    return Position(what);
  }

 private:
  int Position(const std::string& what) {
    auto it = std::find(events_.begin(), events_.end(), what);
    return it == events_.end() ? -1 : static_cast<int>(it - events_.begin());
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> events_;
};

// A callback's context: its name on the timeline, and for a mutation
// whether its callback waits for a flush's before it returns.
struct Tag {
  Timeline* timeline;
  std::string name;
  const char* waitsFor = nullptr;
  bool sawIt = false;
  int32_t err = -1;
};

void OnTaggedMutation(int32_t err, hb_client_t, hb_mutation_t, hb_result_t result, void* ctx) {
  auto* tag = static_cast<Tag*>(ctx);
  tag->err = err;
  if (result != nullptr) tydb_result_destroy(result);
  if (tag->waitsFor != nullptr) {
    tag->sawIt = tag->timeline->WaitFor(tag->waitsFor, std::chrono::seconds(10));
  }
  tag->timeline->Add(tag->name);
}

void OnTaggedFlush(int32_t err, hb_client_t, void* ctx) {
  auto* tag = static_cast<Tag*>(ctx);
  tag->err = err;
  tag->timeline->Add(tag->name);
}

// m1 and m2, then flush F1, then m3, whose callback waits for F1's, then
// flush F2. The pool's workers are held until all are sent, so that one
// worker hands the three over together and one buffer flush reports them.
TEST_P(DataTest, AFlushFiresOnceEarlierMutationsCalledBackHoweverLongALaterOneTakes) {
  const char* keys[] = {"o1", "o2", "o3"};
  hb_put_t puts[3] = {};
  for (int i = 0; i < 3; i++) {
    ASSERT_EQ(tydb_put_create(B(keys[i]), 2, &puts[i]), 0);
    ASSERT_EQ(tydb_mutation_set_table(puts[i], kTable, std::strlen(kTable)), 0);
    ASSERT_EQ(tydb_put_add_column(puts[i], "f1", 2, B("q"), 1, B("v"), 1), 0);
  }
  Timeline t;
  Tag m[3] = {{&t, "m1"}, {&t, "m2"}, {&t, "m3", "F1"}};
  Tag f1{&t, "F1"}, f2{&t, "F2"};
  {
    FullPool held(kPoolThreads, 0);
    ASSERT_TRUE(held.ok());
    ASSERT_EQ(tydb_mutation_send(client_, puts[0], OnTaggedMutation, &m[0]), 0);
    ASSERT_EQ(tydb_mutation_send(client_, puts[1], OnTaggedMutation, &m[1]), 0);
    ASSERT_EQ(tydb_client_flush(client_, OnTaggedFlush, &f1), 0);
    ASSERT_EQ(tydb_mutation_send(client_, puts[2], OnTaggedMutation, &m[2]), 0);
    ASSERT_EQ(tydb_client_flush(client_, OnTaggedFlush, &f2), 0);
    EXPECT_EQ(t.PositionOf("F1"), -1);  // nothing handed over yet
  }
  ASSERT_TRUE(t.WaitFor("F2", std::chrono::seconds(20)));
  EXPECT_TRUE(m[2].sawIt) << "F1 waited for m3's callback";
  for (const Tag& tag : m) EXPECT_EQ(tag.err, 0) << tag.name;
  EXPECT_EQ(f1.err, 0);
  EXPECT_EQ(f2.err, 0);
  const int at1 = t.PositionOf("F1");
  EXPECT_GT(at1, t.PositionOf("m1"));
  EXPECT_GT(at1, t.PositionOf("m2"));
  EXPECT_LT(at1, t.PositionOf("m3"));
  EXPECT_GT(t.PositionOf("F2"), t.PositionOf("m3"));
  for (hb_put_t p : puts) tydb_mutation_destroy(p);
}

}  // namespace
}  // namespace tyrn::fs::testing
