// A connection and client on a table of families f1 and f2, with calls that
// send an operation and wait for its callback.
#pragma once

#include <string>
#include <vector>

#include "tests/libhbase/hbase_fixture.h"

namespace tyrn::fs::testing {

// What one callback reported.
struct Outcome {
  std::mutex mu;  // callbacks of several operations may share one
  Events done;
  int32_t err = -1;
  hb_result_t result = nullptr;
  int calls = 0;
};

class DataTest : public HBaseTest {
 protected:
  static constexpr const char* kTable = "/tables/d";

  void SetUp() override;
  void TearDown() override;

  // Destroys the client and waits for its callback.
  void DestroyClient();

  // Sends and waits: the callback's error; a result, when one came, is
  // handed to the caller through *result (else destroyed).
  int32_t Send(hb_mutation_t m, hb_result_t* result = nullptr);
  int32_t Put(const std::string& key, const std::string& family, const std::string& qual,
              const std::string& value);
  int32_t Flush();
  // The get's error; *result the row (null when none).
  int32_t Get(hb_get_t g, hb_result_t* result);
  // The whole row as a result that the caller destroys; null when the get
  // failed.
  hb_result_t Row(const std::string& key);
  // The value of one cell of a row, or "" when missing.
  std::string ValueOf(const std::string& key, const std::string& family, const std::string& qual);

  // Caller memory must outlive each operation: kept here.
  const char* Keep(const std::string& s);

  tydb_connection_t conn_ = nullptr;
  hb_client_t client_ = nullptr;
  std::vector<std::unique_ptr<std::string>> kept_;
};

// Callbacks that record into an Outcome.
void OnMutation(int32_t err, hb_client_t, hb_mutation_t, hb_result_t result, void* o);
void OnGet(int32_t err, hb_client_t, hb_get_t, hb_result_t result, void* o);

}  // namespace tyrn::fs::testing
