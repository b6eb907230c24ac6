// jni_get: rows a second of GetRPC from Java in batches of 100 gets,
// against the same keys as C gets through apiCommonGet, on one client of
// the stand-in peer's table that keeps its rows, whose rows (one family, four cells of 64
// bytes) the set-up puts. The Java machine runs in this process.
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
#include "fs/client/fileclient/cc/table/api_get.h"
#include "fs/client/fileclient/cc/table/api_put.h"
#include "fs/client/fileclient/cc/tableapi/tyrn_c_cells.h"
#include "fs/client/fileclient/cc/tableapi/tyrn_c_ops.h"
#include "fs/client/fileclient/cc/tableapi/tyrn_c_put.h"
#include "fs/common/arena.h"
#include "fs/common/cluster/client_init_params.h"

namespace tyrn::bench {
namespace {

constexpr int kBatch = 100;
constexpr int kRows = 1000;
constexpr int kFamily = 1;

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "jni_get: %s\n", what);
  std::abort();
}

struct JniGetState {
  fs::FenClient* client = nullptr;
  fs::Inode* table = nullptr;
  JNIEnv* env = nullptr;
  jclass bench = nullptr;
  jmethodID get = nullptr;
  std::vector<std::string> keys;
  std::vector<std::unique_ptr<fs::TyrnCGet>> gets;
};

// Puts the rows that both sides read.
void PutRows(JniGetState* st) {
  const std::string value(64, 'v');
  static const char* kQuals[] = {"q0", "q1", "q2", "q3"};
  std::vector<std::unique_ptr<fs::TyrnCPut>> puts;
  std::vector<fs::ApiCommonPut*> list;
  for (const std::string& key : st->keys) {
    auto put = std::make_unique<fs::TyrnCPut>("t", 1, "", 0, 0);
    put->setRow(key.data(), key.size());
    for (const char* q : kQuals) put->addCell("f", 1, q, 2, value.data(), value.size(), 1, false);
    put->rc->columnFamilies[0]->id = kFamily;
    fs::SortAndMarkCells(put->rc.get());
    list.push_back(put.get());
    puts.push_back(std::move(put));
  }
  if (fs::apiCommonPutOrDelete(list, st->table, st->client, true, true, false) != 0 ||
      fs::apiCommonFlushPuts(st->client, st->table) != 0) {
    Fail("the rows could not be put");
  }
}

JniGetState& State() {
  static JniGetState* s = [] {
    auto* st = new JniGetState;  // lives for the program, as its client does
    int err = 0;
    fs::FenClientInitParams params;
    st->client = OpenPlainClient("standin", GetStandinPeer().locationServer, &params, &err);
    if (st->client == nullptr) Fail("no client");
    char* trail = nullptr;
    st->table = st->client->OpenTable("/readtable", &trail, &err);
    if (st->table == nullptr) Fail("no table");
    for (int i = 0; i < kRows; i++) {
      char k[17];
      std::snprintf(k, sizeof k, "g%015d", i * 7919);
      st->keys.emplace_back(k, 16);
    }
    PutRows(st);
    for (const std::string& key : st->keys) {
      st->gets.push_back(std::make_unique<fs::TyrnCGet>(key.data(), key.size()));
    }
    JNIEnv* env = BenchJvm();
    st->env = env;
    RegisterNativesOn(
        env, "com/tyrn/fs/jni/TyrnTableTools",
        {{const_cast<char*>("GetRPC"),
          const_cast<char*>("(JJ[Lcom/tyrn/fs/jni/TyrnGet;ZLcom/tyrn/fs/jni/TyrnUserInfo;)I"),
          reinterpret_cast<void*>(&Java_com_tyrn_fs_jni_TyrnTableTools_GetRPC)},
         {const_cast<char*>("FreeArena"), const_cast<char*>("(JJJ)I"),
          reinterpret_cast<void*>(&Java_com_tyrn_fs_jni_TyrnTableTools_FreeArena)}});
    jclass bench = env->FindClass("JniGetBench");
    if (bench == nullptr) Fail("no JniGetBench class");
    st->bench = static_cast<jclass>(env->NewGlobalRef(bench));
    st->get = env->GetStaticMethodID(bench, "get", "(JJJ)J");
    jmethodID make = env->GetStaticMethodID(bench, "make", "([[B)V");
    if (st->get == nullptr || make == nullptr) Fail("no bench methods");
    jclass bytes = env->FindClass("[B");
    jobjectArray keys = env->NewObjectArray(kRows, bytes, nullptr);
    for (int i = 0; i < kRows; i++) {
      jbyteArray k = env->NewByteArray(16);
      env->SetByteArrayRegion(k, 0, 16, reinterpret_cast<const jbyte*>(st->keys[i].data()));
      env->SetObjectArrayElement(keys, i, k);
      env->DeleteLocalRef(k);
    }
    env->CallStaticVoidMethod(bench, make, keys);
    if (env->ExceptionCheck()) Fail("no gets");
    return st;
  }();
  return *s;
}

uint64_t JavaGets(uint64_t n) {
  JniGetState& s = State();
  const uint64_t calls = (n + kBatch - 1) / kBatch;
  const jlong rows = s.env->CallStaticLongMethod(s.bench, s.get, fs::HandleOf(s.client),
                                                 fs::HandleOf(s.table), static_cast<jlong>(calls));
  if (rows != static_cast<jlong>(calls * kBatch) || s.env->ExceptionCheck()) {
    std::fprintf(stderr, "jni_get: %lld rows of %lld\n", static_cast<long long>(rows),
                 static_cast<long long>(calls * kBatch));
    Fail("a Java get failed");
  }
  return static_cast<uint64_t>(rows);
}

uint64_t CGets(uint64_t n) {
  JniGetState& s = State();
  const uint64_t calls = (n + kBatch - 1) / kBatch;
  std::vector<fs::ApiCommonGet*> batch;
  batch.reserve(kBatch);
  for (uint64_t c = 0; c < calls; c++) {
    batch.clear();
    const int first = static_cast<int>(c % (kRows / kBatch)) * kBatch;
    for (int i = 0; i < kBatch; i++) {
      fs::TyrnCGet* g = s.gets[first + i].get();
      g->setBatchOp(nullptr);
      g->setBatchIdx(-1);
      batch.push_back(g);
    }
    if (fs::apiCommonGet(batch, false, s.table, s.client, nullptr) != 0) Fail("a C get failed");
    fs::apiCommonFreeArenas(s.gets[first]->arena);
    s.gets[first]->arena = nullptr;
  }
  return calls * kBatch;
}

const bool kRegistered =
    Register({"jni_get", Unit::kOpsPerSecond, JavaGets, CGets, [] { State(); }});

}  // namespace
}  // namespace tyrn::bench
