#include "tests/libhbase/data_fixture.h"

#include <cstring>

namespace tyrn::fs::testing {

namespace {

const byte_t* B(const char* s) { return reinterpret_cast<const byte_t*>(s); }

void Record(Outcome* o, int32_t err, hb_result_t result) {
  {
    std::lock_guard<std::mutex> l(o->mu);
    o->err = err;
    o->result = result;
    o->calls++;
  }
  o->done.Add();
}

}  // namespace

void OnMutation(int32_t err, hb_client_t, hb_mutation_t, hb_result_t result, void* o) {
  Record(static_cast<Outcome*>(o), err, result);
}

void OnGet(int32_t err, hb_client_t, hb_get_t, hb_result_t result, void* o) {
  Record(static_cast<Outcome*>(o), err, result);
}

void DataTest::SetUp() {
  HBaseTest::SetUp();
  if (HasFatalFailure()) return;
  MakeTable(kTable);
  conn_ = Connect();
  ASSERT_NE(conn_, nullptr);
  ASSERT_EQ(tydb_client_create(conn_, &client_), 0);
}

void DataTest::DestroyClient() {
  if (client_ == nullptr) return;
  Events gone;
  ASSERT_EQ(
      tydb_client_destroy(
          client_, [](int32_t, hb_client_t, void* e) { static_cast<Events*>(e)->Add(); }, &gone),
      0);
  EXPECT_TRUE(gone.WaitFor(1));
  client_ = nullptr;
}

void DataTest::TearDown() {
  DestroyClient();
  HBaseTest::TearDown();
}

const char* DataTest::Keep(const std::string& s) {
  kept_.push_back(std::make_unique<std::string>(s));
  return kept_.back()->c_str();
}

int32_t DataTest::Send(hb_mutation_t m, hb_result_t* result) {
  Outcome o;
  EXPECT_EQ(tydb_mutation_send(client_, m, OnMutation, &o), 0);
  EXPECT_TRUE(o.done.WaitFor(1));
  if (result != nullptr) {
    *result = o.result;
  } else if (o.result != nullptr) {
    tydb_result_destroy(o.result);
  }
  return o.err;
}

int32_t DataTest::Put(const std::string& key, const std::string& family, const std::string& qual,
                      const std::string& value) {
  const char* k = Keep(key);
  const char* f = Keep(family);
  const char* q = Keep(qual);
  const char* v = Keep(value);
  hb_put_t p = nullptr;
  EXPECT_EQ(tydb_put_create(B(k), key.size(), &p), 0);
  EXPECT_EQ(tydb_mutation_set_table(p, kTable, std::strlen(kTable)), 0);
  EXPECT_EQ(tydb_put_add_column(p, f, family.size(), B(q), qual.size(), B(v), value.size()), 0);
  EXPECT_EQ(tydb_mutation_set_bufferable(p, false), 0);
  int32_t err = Send(p);
  tydb_mutation_destroy(p);
  return err;
}

int32_t DataTest::Flush() {
  Outcome o;
  EXPECT_EQ(tydb_client_flush(
                client_,
                [](int32_t err, hb_client_t, void* x) {
                  auto* out = static_cast<Outcome*>(x);
                  out->err = err;
                  out->done.Add();
                },
                &o),
            0);
  EXPECT_TRUE(o.done.WaitFor(1));
  return o.err;
}

int32_t DataTest::Get(hb_get_t g, hb_result_t* result) {
  Outcome o;
  EXPECT_EQ(tydb_get_send(client_, g, OnGet, &o), 0);
  EXPECT_TRUE(o.done.WaitFor(1));
  *result = o.result;
  return o.err;
}

hb_result_t DataTest::Row(const std::string& key) {
  hb_get_t g = nullptr;
  const char* k = Keep(key);
  EXPECT_EQ(tydb_get_create(B(k), key.size(), &g), 0);
  EXPECT_EQ(tydb_get_set_table(g, kTable, std::strlen(kTable)), 0);
  hb_result_t r = nullptr;
  if (Get(g, &r) != 0 && r != nullptr) {
    tydb_result_destroy(r);
    r = nullptr;
  }
  tydb_get_destroy(g);  // the result keeps what it needs
  return r;
}

std::string DataTest::ValueOf(const std::string& key, const std::string& family,
                              const std::string& qual) {
  hb_result_t r = Row(key);
  std::string value;
  if (r != nullptr) {
    const hb_cell_t* cell = nullptr;
    if (tydb_result_get_cell(r, B(family.c_str()), family.size(), B(qual.c_str()), qual.size(),
                             &cell) == 0) {
      value.assign(reinterpret_cast<const char*>(cell->value), cell->value_len);
    }
    tydb_result_destroy(r);
  }
  return value;
}

}  // namespace tyrn::fs::testing
