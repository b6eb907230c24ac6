// jni_put: rows a second of PutOrDeleteRPC from Java in batches of 1000
// puts (one family, four cells of 64 bytes, the serialised cell layout) and
// a closing FlushPuts, against the same rows as C puts through
// apiCommonPutOrDelete and apiCommonFlushPuts, on one client of the
// stand-in peer's table. The Java machine runs in this process.
#include <jni.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_jvm.h"
#include "bench/harness.h"
#include "bench/plain_client.h"
#include "bench/standin_peer.h"
#include "com_tyrn_fs_jni_TyrnTableTools.h"
#include "fs/client/fileclient/cc/client/fen_client.h"
#include "fs/client/fileclient/cc/jni/jni_common.h"
#include "fs/client/fileclient/cc/table/api_common.h"
#include "fs/client/fileclient/cc/table/api_put.h"
#include "fs/client/fileclient/cc/tableapi/tyrn_c_cells.h"
#include "fs/client/fileclient/cc/tableapi/tyrn_c_put.h"
#include "fs/common/cluster/client_init_params.h"

namespace tyrn::bench {
namespace {

constexpr int kBatch = 1000;
constexpr int kBatches = 16;  // rows put again after each flush
constexpr int kFamily = 1;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "jni_put: %s\n", what);
  std::abort();
}

struct JniPutState {
  fs::FenClient* client = nullptr;
  fs::Inode* table = nullptr;
  JNIEnv* env = nullptr;
  jclass bench = nullptr;
  jmethodID put = nullptr;
  // The C rows: keys, values and puts, made once.
  std::vector<std::string> keys;
  std::string value = std::string(64, 'v');
  std::vector<std::unique_ptr<fs::TyrnCPut>> rows;
};

JniPutState& State() {
  static JniPutState* s = [] {
    auto* st = new JniPutState;  // lives for the program, as its client does
    int err = 0;
    fs::FenClientInitParams params;
    st->client = OpenPlainClient("standin", GetStandinPeer().locationServer, &params, &err);
    if (st->client == nullptr) Fail("no client");
    char* trail = nullptr;
    st->table = st->client->OpenTable("/table", &trail, &err);
    if (st->table == nullptr) Fail("no table");
    JNIEnv* env = BenchJvm();
    st->env = env;
    RegisterNativesOn(
        env, "com/tyrn/fs/jni/TyrnTableTools",
        {{const_cast<char*>("PutOrDeleteRPC"),
          const_cast<char*>("(JJ[Lcom/tyrn/fs/jni/TyrnPut;ZZZLcom/tyrn/fs/jni/TyrnUserInfo;)I"),
          reinterpret_cast<void*>(&Java_com_tyrn_fs_jni_TyrnTableTools_PutOrDeleteRPC)},
         {const_cast<char*>("FlushPuts"), const_cast<char*>("(JJ)I"),
          reinterpret_cast<void*>(&Java_com_tyrn_fs_jni_TyrnTableTools_FlushPuts)}});
    jclass bench = env->FindClass("JniPutBench");
    if (bench == nullptr) Fail("no JniPutBench class");
    st->bench = static_cast<jclass>(env->NewGlobalRef(bench));
    st->put = env->GetStaticMethodID(bench, "put", "(JJJ)I");
    jmethodID make = env->GetStaticMethodID(bench, "make", "(I)V");
    if (st->put == nullptr || make == nullptr) Fail("no bench methods");
    env->CallStaticVoidMethod(bench, make, static_cast<jint>(kFamily));
    if (env->ExceptionCheck()) Fail("no rows");
    for (int i = 0; i < kBatch * kBatches; i++) {
      char k[17];
      std::snprintf(k, sizeof k, "%016llx",
                    static_cast<unsigned long long>(i * 0x9E3779B97F4A7C15ull));
      st->keys.emplace_back(k, 16);
    }
    static const char* kQuals[] = {"q0", "q1", "q2", "q3"};
    for (const std::string& key : st->keys) {
      auto put = std::make_unique<fs::TyrnCPut>("t", 1, "", 0, 0);
      put->setRow(key.data(), key.size());
      for (const char* q : kQuals) {
        put->addCell("f", 1, q, 2, st->value.data(), st->value.size(), 1, false);
      }
      put->rc->columnFamilies[0]->id = kFamily;
      fs::SortAndMarkCells(put->rc.get());
      st->rows.push_back(std::move(put));
    }
    return st;
  }();
  return *s;
}

uint64_t JavaPuts(uint64_t n) {
  JniPutState& s = State();
  const uint64_t rows = (n + kBatch - 1) / kBatch * kBatch;
  const jint err = s.env->CallStaticIntMethod(s.bench, s.put, fs::HandleOf(s.client),
                                              fs::HandleOf(s.table), static_cast<jlong>(rows));
  if (err != 0 || s.env->ExceptionCheck()) Fail("a Java put failed");
  return rows;
}

uint64_t CPuts(uint64_t n) {
  JniPutState& s = State();
  const uint64_t rows = (n + kBatch - 1) / kBatch * kBatch;
  std::vector<fs::ApiCommonPut*> batch;
  batch.reserve(kBatch);
  int b = 0;
  for (uint64_t done = 0; done < rows; done += kBatch) {
    batch.clear();
    for (int i = 0; i < kBatch; i++) batch.push_back(s.rows[b * kBatch + i].get());
    if (fs::apiCommonPutOrDelete(batch, s.table, s.client, false, false, false) != 0) {
      Fail("a C put failed");
    }
    if (++b == kBatches) {
      if (fs::apiCommonFlushPuts(s.client, s.table) != 0) Fail("a C flush failed");
      b = 0;
    }
  }
  if (fs::apiCommonFlushPuts(s.client, s.table) != 0) Fail("a C flush failed");
  return rows;
}

const bool kRegistered =
    Register({"jni_put", Unit::kOpsPerSecond, JavaPuts, CPuts, [] { State(); }});

}  // namespace
}  // namespace tyrn::bench
