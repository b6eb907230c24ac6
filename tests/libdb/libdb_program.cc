// A program of our users that pushes rows it encoded itself: it links the
// shared library, holds a client made through the C file-system layer, and
// brings its own copy of the message schemas and of the row encoder. Eight
// writers put rows with PutRow and PutMultiRows, each flushes its stream,
// and every row is read back through the C table API. Exits 0, quietly,
// when all went well.
#include <pthread.h>
#include <sys/uio.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fs/client/fileclient/cc/libdb/libdb.h"
#include "fs/client/fileclient/cc/libhdfs/hdfs_handle.h"
#include "fs/client/fileclient/cc/support/inode_plus.h"
#include "fs/proto/table_admin.pb.h"
#include "fs/proto/table_rows.pb.h"
#include "tests/libdb/encoded_row.h"
#include "tyrn/hbase.h"
#include "tyrn/hdfs.h"

namespace {

using tyrn::fs::testing::EncodedRow;

constexpr char kTable[] = "/libdb_program";
constexpr char kFamily[] = "cf";
constexpr int kWriters = 8;
constexpr int kRows = 40;  // per writer: half one by one, half in lists of ten
constexpr auto kWait = std::chrono::seconds(30);

// Joins texts (operator+ on temporaries trips a false warning of g++ 12).
std::string Cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (std::string_view p : parts) out.append(p);
  return out;
}

int Fail(const char* step, int err) {
  std::fprintf(stderr, "libdb program: %s failed: %s (%d)\n", step,
               std::strerror(err < 0 ? -err : err), err);
  return 1;
}

// Counts completions of the C table API's asynchronous calls.
struct Waiter {
  std::mutex mu;
  std::condition_variable cv;
  int done = 0;
  int32_t err = 0;
  std::string value;

  void Note(int32_t e) {
    std::lock_guard<std::mutex> l(mu);
    done++;
    if (e != 0) err = e;
    cv.notify_all();
  }
  bool Wait(int n) {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, kWait, [&] { return done >= n; });
  }
};

void OnAdminGone(int32_t err, hb_admin_t, void* extra) { static_cast<Waiter*>(extra)->Note(err); }
void OnClientGone(int32_t err, hb_client_t, void* extra) { static_cast<Waiter*>(extra)->Note(err); }

void OnGet(int32_t err, hb_client_t, hb_get_t, hb_result_t result, void* extra) {
  auto* w = static_cast<Waiter*>(extra);
  if (err == 0 && result != nullptr) {
    const hb_cell_t* cell = nullptr;
    if (hb_result_get_cell(result, reinterpret_cast<const byte_t*>(kFamily), std::strlen(kFamily),
                           reinterpret_cast<const byte_t*>("q"), 1, &cell) == 0 &&
        cell != nullptr) {
      std::lock_guard<std::mutex> l(w->mu);
      w->value.assign(reinterpret_cast<const char*>(cell->value), cell->value_len);
    }
  }
  if (result != nullptr) hb_result_destroy(result);
  w->Note(err);
}

int MakeTable(hb_admin_t admin) {
  hb_columndesc family = nullptr;
  int err =
      hb_coldesc_create(reinterpret_cast<const byte_t*>(kFamily), std::strlen(kFamily), &family);
  if (err != 0) return err;
  err = hb_admin_table_create(admin, nullptr, kTable, &family, 1);
  hb_coldesc_destroy(family);
  return err;
}

// The stored value of row `key`, or "" when it cannot be read.
std::string ReadBack(hb_client_t client, const std::string& key) {
  hb_get_t get = nullptr;
  Waiter w;
  int err = hb_get_create(reinterpret_cast<const byte_t*>(key.data()), key.size(), &get);
  if (err == 0) err = hb_get_set_table(get, kTable, std::strlen(kTable));
  if (err == 0) err = hb_get_send(client, get, OnGet, &w);
  if (err == 0 && !w.Wait(1)) err = ETIMEDOUT;
  if (get != nullptr) hb_get_destroy(get);
  std::lock_guard<std::mutex> l(w.mu);
  return err == 0 && w.err == 0 ? w.value : "";
}

// One writer's rows, on its own stream: 0 or the first error.
int Write(tyrn::fs::FenClient* c, tyrn::fs::InodePlus* t, int writer,
          std::vector<std::unique_ptr<EncodedRow>>& rows) {
  const uint64_t stream = static_cast<uint64_t>(writer) + 1;
  for (int i = 0; i < kRows / 2; i++) {
    EncodedRow& r = *rows[i];
    const int err = tyrn::fs::PutRow(c, t, stream, &r.crow, r.iov, 2, false, EncodedRow::Done, &r);
    if (err != 0) return err;
  }
  for (int i = kRows / 2; i < kRows; i += 10) {
    tyrn::fs::MultiPutOne list[10];
    for (int j = 0; j < 10; j++) {
      EncodedRow& r = *rows[i + j];
      list[j] = {&r.crow, r.iov, 2, EncodedRow::Done, &r};
    }
    const int err = tyrn::fs::PutMultiRows(c, t, stream, list, 10, false);
    if (err != 0) return err;
  }
  return tyrn::fs::Flush(c, t, stream);
}

int PutAndCheck(tyrn::fs::FenClient* c, hb_client_t reader) {
  int err = 0;
  tyrn::fs::InodePlus* t = tyrn::fs::OpenTable(c, kTable, &err);
  if (t == nullptr) return Fail("OpenTable", err);
  int failed = 0;
  tyrn::fs::ColumnFamilyScanResponse families;
  if ((err = tyrn::fs::ListColumnFamily(c, t, &families)) != 0)
    failed = Fail("ListColumnFamily", err);
  std::vector<std::vector<std::unique_ptr<EncodedRow>>> rows(kWriters);
  for (int w = 0; w < kWriters; w++) {
    for (int i = 0; i < kRows; i++) {
      const std::string key = Cat({"w", std::to_string(w), "r", std::to_string(i)});
      rows[w].push_back(std::make_unique<EncodedRow>(key, Cat({"v", key}), 1));
    }
  }
  std::atomic<int> writeErr{0};
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; w++) {
    writers.emplace_back([&, w] {
      if (const int e = Write(c, t, w, rows[w]); e != 0) writeErr = e;
    });
  }
  for (std::thread& th : writers) th.join();
  if (writeErr != 0) failed = Fail("putting and flushing", writeErr);
  for (auto& mine : rows) {
    for (auto& r : mine) {
      if (r->calls != 1 || r->status != 0) {
        failed = Fail(Cat({"the completion of row ", r->key}).c_str(), r->status);
      } else if (ReadBack(reader, r->key) != Cat({"v", r->key})) {
        failed = Fail(Cat({"reading back row ", r->key}).c_str(), EIO);
      }
    }
  }
  if ((err = t->closeFile(t->client_, true)) != 0) failed = Fail("closing the table", err);
  delete t;
  return failed;
}

}  // namespace

int main() {
  hb_connection_t conn = nullptr;
  int err = hb_connection_create(nullptr, nullptr, &conn);
  if (err != 0) return Fail("hb_connection_create", err);
  hb_admin_t admin = nullptr;
  hb_client_t reader = nullptr;
  err = hb_admin_create(conn, &admin);
  if (err == 0) err = hb_client_create(conn, &reader);
  if (err != 0) return Fail("making the admin and the client", err);
  int failed = 0;
  if ((err = MakeTable(admin)) != 0) failed = Fail("making the table", err);
  hdfsFS fs = hdfsConnect("default", 0);
  if (fs == nullptr) {
    failed = Fail("hdfsConnect", errno);
  } else if (failed == 0) {
    failed = PutAndCheck(reinterpret_cast<hdfs_internal*>(fs)->clnt, reader);
  }
  if (fs != nullptr) hdfsDisconnect(fs);
  Waiter gone;
  hb_client_destroy(reader, OnClientGone, &gone);
  hb_admin_destroy(admin, OnAdminGone, &gone);
  if (!gone.Wait(2)) failed = Fail("waiting for the client and the admin", ETIMEDOUT);
  hb_connection_destroy(conn);
  return failed;
}
